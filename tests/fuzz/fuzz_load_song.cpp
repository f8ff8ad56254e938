// Fuzz target: arbitrary bytes as a song of any format the player reads (XM, MOD, S3M), loaded
// through the memory stream exactly as the show loads its own. A load either fails with a reason or yields a tree whose every cell and frame the
// replayer may read is inside its allocation; the metadata walk must stay inside the bytes too.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "pelvoxa/default_player.h"
#include "pelvoxa/song_info.h"
#include "pelvoxa/load.h"

namespace {

// Reads what the replayer and the mixer may read, so that the sanitizer sees any short allocation.
int TouchSong(const Song& song) {
  int sum = 0;
  for (int p = 0; p < song.patternCount; ++p) {
    const Pattern& pattern = song.patterns[p];
    if (pattern.rowCount < 1 || pattern.cells == nullptr) std::abort();
    const int64_t cells = int64_t{pattern.rowCount} * song.channelCount;
    sum += pattern.cells[0].note + pattern.cells[cells - 1].param;
  }
  for (int i = 0; i < song.instrumentCount; ++i) {
    const Instrument& instrument = song.instruments[i];
    if (instrument.sampleCount < 0 || instrument.sampleCount > MaxSamplesPerInstrument) std::abort();
    if (instrument.sampleCount > 0 && instrument.samples == nullptr) std::abort();
    for (int n = 0; n < NoteCount; ++n) sum += SampleInSlot(instrument, instrument.sampleForNote[n]).volume;
    for (int j = 0; j < instrument.sampleCount; ++j) {
      const Sample* sample = instrument.samples[j];
      if (sample == nullptr || sample->bits != 16) std::abort();
      if (sample->index < 0 || sample->index >= song.sampleCount) std::abort();
      if (uint64_t{sample->loopStart} + sample->loopLength > sample->length) std::abort();
      if (sample->length > 0 && sample->data == nullptr) std::abort();
      // The last extra frame and the loop end are the furthest the mixer reads.
      if (sample->data)
        sum += sample->data[sample->length + 7] + sample->data[sample->loopStart + sample->loopLength];
    }
    if (instrument.volumeEnvelope.pointCount > MaxEnvelopePoints || instrument.panningEnvelope.pointCount > MaxEnvelopePoints)
      std::abort();
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  SongLoadReport report;
  Song* song = LoadSongFromMemory(bytes, &report);
  if (song == nullptr && report.error.empty()) std::abort();  // every failure has a reason
  if (song != nullptr) {
    volatile int sink = TouchSong(*song);
    (void)sink;
    FreeSong(song);
  }
  const SongInfo info = ReadSongInfo(bytes);
  volatile size_t names = info.title.size() + info.instruments.size();
  (void)names;
  return 0;
}
