// Renders an XM song to a buffer in memory, up to where the song ends.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <pelvoxa/pelvoxa.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  SongLoadReport report;
  const SongPtr song(LoadSongFromFile(argv[1], &report));
  if (!song) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], report.error.c_str());
    return 1;
  }
  std::vector<int16_t> pcm;  // 44100 Hz, stereo, left first
  Player player;             // one per thread: several players may render at once
  const RenderResult result = player.Render(song.get(), RenderUntilEnd, [&](const int16_t* frames, int32_t count) {
    pcm.insert(pcm.end(), frames, frames + 2 * count);
    return true;
  });
  int peak = 0;
  for (int16_t value : pcm) peak = std::max(peak, std::abs(static_cast<int>(value)));
  std::printf("%lld frames, peak %d\n", static_cast<long long>(result.frames), peak);
}
