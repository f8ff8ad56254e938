// Fuzz target: arbitrary bytes loaded as a song of any format (XM, MOD, S3M) and, when they load,
// played for a few seconds through the replayer and the mixer on the offline block path, by the
// format's own tracker's rules. Whatever the notes, effects,
// envelopes and samples say, playback stays inside its allocations and its arithmetic defined.
#include <cstdint>
#include <span>
#include <string>

#include "pelvoxa/default_player.h"
#include "pelvoxa/render.h"
#include "pelvoxa/load.h"

namespace {

constexpr int64_t RenderedFrames = int64_t{3} * MixRate;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SongLoadReport report;
  Song* song = LoadSongFromMemory(std::span<const uint8_t>(data, size), &report);
  if (song == nullptr) return 0;
  int64_t sum = 0;
  RenderSong(song, RenderedFrames, [&sum](const int16_t* pcm, int32_t frames) {
    for (int32_t i = 0; i < 2 * frames; ++i) sum += pcm[i];
    return true;
  });
  volatile int64_t sink = sum;
  (void)sink;
  FreeSong(song);
  return 0;
}
