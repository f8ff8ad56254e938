// Songs built directly as Song records, for replayer tests that need no loader.
#include "tests/support/tiny_song.h"

#include "player/replay/sequencer.h"

namespace {
// The replayer of the latest Start, for Started(); as it is shared by the whole program, only the
// last started TinySong is reached.
Replayer* started = nullptr;
}  // namespace

// Dereferenced as is, so Start must have run on a TinySong that still exists.
Replayer& Started() { return *started; }

// One pattern of rows rows exists from construction, with speed 6, 125 BPM, global volume 64 and a
// song length of 1.
TinySong::TinySong(int channelCount, int rows, bool linear) : channels(channelCount) {
  song.channelCount = static_cast<int16_t>(channelCount);
  song.flags = linear ? SongFlagLinear : 0;
  song.defaultSpeed = 6;
  song.defaultBpm = 125;
  song.initialGlobalVolume = 64;
  song.songLength = 1;
  AddPattern(rows);
}

int TinySong::AddPattern(int rows) {
  // Cells are row-major, channels cells a row, all NoteCell{}.
  cells_.emplace_back(static_cast<size_t>(rows) * channels, NoteCell{});
  rowCounts_.push_back(rows);
  return static_cast<int>(cells_.size()) - 1;
}

void TinySong::SetOrders(const std::vector<uint8_t>& orders) {
  song.songLength = static_cast<int16_t>(orders.size());
  for (size_t i = 0; i < orders.size(); ++i) song.orderTable[i] = orders[i];
}

NoteCell& TinySong::Cell(int row, int channel, int pattern) {
  // Row-major index row * channels + channel; at() throws for a pattern or index out of range.
  return cells_.at(pattern).at(static_cast<size_t>(row) * channels + channel);
}

int TinySong::AddInstrument(uint32_t length, bool looped) {
  Instrument instrument{};
  auto sample = std::make_unique<Sample>();
  std::vector<int16_t> data(length + 8, 0);
  // A square wave: indices 0 to 15 are -8000, 16 to 31 are +8000, and so on; the 8 extra values
  // past length stay zero.
  for (uint32_t i = 0; i < length; ++i) data[i] = (i / 16) % 2 ? 8000 : -8000;
  sample->length = length;
  sample->loopStart = 0;
  sample->loopLength = length;
  sample->loopMode = looped ? LoopForward : LoopNone;
  // A looped sample repeats its first value one past the end, so a read there sees the loop's
  // start.
  if (looped) data[length] = data[0];
  sample->volume = 64;
  sample->panning = 128;
  sample->bits = 16;
  // index is the sample's place among all samples, as each instrument owns exactly one.
  sample->index = static_cast<int32_t>(samples_.size());
  instrument.sampleCount = 1;
  instruments_.push_back(instrument);
  sampleData_.push_back(std::move(data));
  samples_.push_back(std::move(sample));
  // Instrument numbers start at 1, as InstrumentAt and SampleOf expect.
  return static_cast<int>(instruments_.size());
}

Instrument& TinySong::InstrumentAt(int number) { return instruments_.at(number - 1); }

// Sample number n belongs to instrument n, since each instrument has one sample.
Sample& TinySong::SampleOf(int number) { return *samples_.at(number - 1); }

void TinySong::SetEnvelope(int number, bool volume, const std::vector<EnvelopePoint>& points, uint8_t flags,
                           uint8_t sustain, uint8_t loopStart, uint8_t loopEnd) {
  Instrument& instrument = InstrumentAt(number);
  InstrumentEnvelope& envelope = volume ? instrument.volumeEnvelope : instrument.panningEnvelope;
  // Points past MaxEnvelopePoints are dropped.
  for (size_t i = 0; i < points.size() && i < MaxEnvelopePoints; ++i) envelope.points[i] = points[i];
  envelope.pointCount = static_cast<uint8_t>(points.size());
  envelope.flags = flags;
  envelope.sustainStart = sustain;
  // The sustain is one point: its start and end are the same.
  envelope.sustainEnd = sustain;
  envelope.loopStart = loopStart;
  envelope.loopEnd = loopEnd;
}

// Start points the song into the vectors, so it must run again after any AddPattern or
// AddInstrument that may reallocate them, and before any tick.
Song* TinySong::Start() {
  patterns_.clear();
  // Pattern cell pointers point into cells_ and stay valid only while cells_ is not resized.
  for (size_t i = 0; i < cells_.size(); ++i) patterns_.push_back({rowCounts_[i], cells_[i].data()});
  song.patterns = patterns_.data();
  song.patternCount = static_cast<int32_t>(patterns_.size());
  song.usedPatternCount = song.patternCount;
  sampleSlots_.clear();
  for (size_t i = 0; i < samples_.size(); ++i) {
    // Sample data is pointed at only here.
    samples_[i]->data = sampleData_[i].data();
    sampleSlots_.push_back(samples_[i].get());
  }
  // Instrument i's sample list points at slot i, one sample each.
  for (size_t i = 0; i < instruments_.size(); ++i) instruments_[i].samples = &sampleSlots_[i];
  song.instruments = instruments_.data();
  song.instrumentCount = static_cast<int16_t>(instruments_.size());
  song.sampleCount = static_cast<int32_t>(samples_.size());
  // The replayer is reset only after the song is wired, then recorded for Started().
  ResetReplayer(replayer, &song);
  started = &replayer;
  // RunTicks counts from here, so RunTicks(n) brings the total since Start to n, not n more.
  ticksRun_ = 0;
  return &song;
}

void TinySong::Tick() {
  SongTick(replayer);
  ++ticksRun_;
}

// Runs only the ticks still needed to reach count since Start; a count already reached runs none.
void TinySong::RunTicks(int count) {
  while (ticksRun_ < count) Tick();
}
