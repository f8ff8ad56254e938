// The song events of MOD, S3M and IT songs, written here with the writers: the sync command (E8x in
// a MOD, S0x in an S3M or an IT) with its value, a note on and a pattern loop going back (E6x, SBx,
// whose counters the ProTracker, Scream Tracker and Impulse Tracker rules keep in places of their
// own), each on the row it belongs to and at that row's first frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "tools/writers/it_writer.h"
#include "tools/writers/mod_writer.h"
#include "tools/writers/s3m_writer.h"

namespace {

// Each song: a note on channel 0 at row 0, the sync command with value 5 on channel 1 at row 1, a
// loop of rows 2..3 on channel 1 played twice, then rows 4.. to the pattern's end.
std::vector<uint8_t> ModWithMarks() {
  mod::Song song;
  mod::Sample square;
  for (int i = 0; i < 64; ++i) square.data.push_back(static_cast<int8_t>(i % 16 < 8 ? 60 : -60));
  square.loopLength = 64;
  song.samples.push_back(square);
  song.patterns.resize(1);
  mod::Pattern& pattern = song.patterns[0];
  pattern.at(0, 0, 4) = mod::Cell{mod::PeriodOf(12), 1, 0, 0};
  pattern.at(1, 1, 4) = mod::Cell{0, 0, 0xE, 0x85};
  pattern.at(2, 1, 4) = mod::Cell{0, 0, 0xE, 0x60};
  pattern.at(3, 1, 4) = mod::Cell{0, 0, 0xE, 0x61};
  return mod::Write(song);
}

std::vector<uint8_t> S3mWithMarks() {
  s3m::Song song;
  s3m::Sample square;
  for (int i = 0; i < 64; ++i) square.frames.push_back(i % 16 < 8 ? 60 : -60);
  square.looped = true;
  square.loopEnd = 64;
  song.samples.push_back(square);
  song.patterns.resize(1);
  s3m::Pattern& pattern = song.patterns[0];
  s3m::Cell& note = pattern.at(0, 0, 4);
  note.note = s3m::Note(4, 0);
  note.instrument = 1;
  note.volume = 48;
  const auto command = [&](int row, uint8_t info) {
    s3m::Cell& cell = pattern.at(row, 1, 4);
    cell.command = 'S';
    cell.info = info;
  };
  command(1, 0x05);
  command(2, 0xB0);
  command(3, 0xB1);
  return s3m::Write(song);
}

// In instrument mode, so that the note goes through an instrument's note map as most IT songs' do.
std::vector<uint8_t> ItWithMarks() {
  it::Song song;
  song.flags |= it::FlagInstruments;
  it::Sample square;
  for (int i = 0; i < 64; ++i) square.frames.push_back(static_cast<int16_t>(i % 16 < 8 ? 60 : -60));
  square.loop = true;
  square.loopEnd = 64;
  song.samples.push_back(square);
  song.instruments.emplace_back();
  song.patterns.resize(1);
  it::Pattern& pattern = song.patterns[0];
  it::Cell& note = pattern.at(0, 0, 4);
  note.note = 48;
  note.instrument = 1;
  const auto command = [&](int row, uint8_t param) {
    it::Cell& cell = pattern.at(row, 1, 4);
    cell.command = 'S';
    cell.param = param;
  };
  command(1, 0x05);
  command(2, 0xB0);
  command(3, 0xB1);
  return it::Write(song);
}

struct FormatCase {
  const char* name;
  std::vector<uint8_t> (*write)();
};

class SyncFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(SyncFormats, SyncMarkNoteAndLoopOnTheirRows) {
  const std::vector<uint8_t> bytes = GetParam().write();
  SongLoadReport report;
  const SongPtr song(LoadSongFromMemory(bytes, &report));
  ASSERT_TRUE(song) << report.error;
  Player player;
  ASSERT_TRUE(player.BeginReading(song.get(), 0, ReadEnd::Stop));
  std::vector<int16_t> pcm(2 * 1000);
  while (player.Read(pcm.data(), 1000) == 1000) {
  }
  std::vector<SongEvent> events(512);
  events.resize(static_cast<size_t>(player.PollEvents(events.data(), 512)));
  ASSERT_EQ(player.DroppedEvents(), 0);

  // The first frame of each row played, by its index among the rows played.
  std::vector<int64_t> rowFrames;
  for (const SongEvent& e : events) {
    if (e.kind == SongEventKind::RowStart) rowFrames.push_back(e.frame);
  }
  ASSERT_GE(rowFrames.size(), 7u);
  // What each kind below says, where: kind, channel, value, row, rowIndex.
  struct Expected {
    SongEventKind kind;
    int channel, value, row, rowIndex;
  };
  const Expected expected[] = {
      {SongEventKind::NoteOn, 0, 0, 0, 0},
      {SongEventKind::Sync, 1, 5, 1, 1},
      {SongEventKind::PatternLoop, 1, 1, 2, 4},  // rows 2 and 3, then 2 again as the 5th row played
  };
  for (const Expected& want : expected) {
    SCOPED_TRACE(static_cast<int>(want.kind));
    int seen = 0;
    for (const SongEvent& e : events) {
      if (e.kind != want.kind) continue;
      ++seen;
      EXPECT_EQ(e.channel, want.channel);
      EXPECT_EQ(e.value, want.value);
      EXPECT_EQ(e.row, want.row);
      EXPECT_EQ(e.rowIndex, want.rowIndex);
      EXPECT_EQ(e.frame, rowFrames[static_cast<size_t>(want.rowIndex)]);
    }
    EXPECT_EQ(seen, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(ModS3mAndIt, SyncFormats,
                         testing::Values(FormatCase{"mod", ModWithMarks}, FormatCase{"s3m", S3mWithMarks},
                                         FormatCase{"it", ItWithMarks}),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace

// An IT channel's note sounds on whichever pool voice the rules gave it, and an older note goes on
// in the background when a new one starts (new-note action continue): the channel states follow
// the channel's own notes, and its note off is a key-off event on its row.
TEST(SyncFormatsIt, ChannelStatesAndKeyOffFollowTheChannelsNotes) {
  it::Song song;
  song.flags |= it::FlagInstruments;
  it::Sample square;
  for (int i = 0; i < 64; ++i) square.frames.push_back(static_cast<int16_t>(i % 16 < 8 ? 60 : -60));
  square.loop = true;
  square.loopEnd = 64;
  song.samples.push_back(square);
  it::Instrument instrument;
  instrument.newNoteAction = 1;  // continue
  song.instruments.push_back(instrument);
  song.patterns.resize(1);
  it::Pattern& pattern = song.patterns[0];
  pattern.at(0, 2, 4) = it::Cell{60, 1, it::NoVolume, 0, 0};
  pattern.at(4, 2, 4) = it::Cell{62, 1, 40, 0, 0};
  pattern.at(8, 2, 4) = it::Cell{it::NoteOff, 0, it::NoVolume, 0, 0};
  const std::vector<uint8_t> bytes = it::Write(song);
  SongLoadReport report;
  const SongPtr loaded(LoadSongFromMemory(bytes, &report));
  ASSERT_TRUE(loaded) << report.error;

  constexpr int32_t RowFrames = 6 * 882;  // speed 6 at 125 BPM
  Player player;
  ASSERT_TRUE(player.BeginReading(loaded.get(), 0, ReadEnd::Stop));
  std::vector<int16_t> pcm(2 * RowFrames);
  const auto statesAfterRows = [&](int rows) {
    for (int r = 0; r < rows; ++r) EXPECT_EQ(player.Read(pcm.data(), RowFrames), RowFrames);
    ChannelStates states;
    EXPECT_TRUE(player.CopyChannelStates(states));
    return states;
  };
  struct Expected {
    int rows;  // read so far
    int note, instrument, volume;
  };
  int read = 0;
  for (const Expected& want : {Expected{2, 61, 1, 64}, Expected{4, 63, 1, 40}}) {
    const ChannelStates states = statesAfterRows(want.rows - read);
    read = want.rows;
    SCOPED_TRACE(want.rows);
    const ChannelState& playing = states.channel[2];
    EXPECT_EQ(playing.note, want.note);
    EXPECT_EQ(playing.instrument, want.instrument);
    EXPECT_EQ(playing.volume, want.volume);
    EXPECT_GT(playing.levelLeft + playing.levelRight, 0.0f);
    for (const int quiet : {0, 1, 3}) {
      EXPECT_EQ(states.channel[quiet].note, 0) << quiet;
      EXPECT_EQ(states.channel[quiet].levelLeft + states.channel[quiet].levelRight, 0.0f) << quiet;
    }
  }
  while (player.Read(pcm.data(), RowFrames) == RowFrames) {
  }
  std::vector<SongEvent> events(512);
  events.resize(static_cast<size_t>(player.PollEvents(events.data(), 512)));
  int keyOffs = 0;
  for (const SongEvent& e : events) {
    if (e.kind != SongEventKind::KeyOff) continue;
    ++keyOffs;
    EXPECT_EQ(e.channel, 2);
    EXPECT_EQ(e.row, 8);
    EXPECT_EQ(e.frame, 8 * RowFrames);
  }
  EXPECT_EQ(keyOffs, 1);
}
