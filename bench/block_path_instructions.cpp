// Renders one song to its end on a player with the given interpolation, for bench/instructions.sh to
// count the instructions of the block path under callgrind. Prints the frames and the rate rendered
// and the mixer's instruction set.
//   block_path_instructions SONG nearest|linear|cubic|sinc [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pelvoxa/load.h"
#include "pelvoxa/player.h"
#include "player/output/output.h"

namespace {

bool ParseInterpolation(const char* name, Interpolation& interpolation) {
  const struct {
    const char* name;
    Interpolation value;
  } names[] = {{"nearest", Interpolation::Nearest},
               {"linear", Interpolation::Linear},
               {"cubic", Interpolation::Cubic},
               {"sinc", Interpolation::Sinc}};
  for (const auto& entry : names) {
    if (std::strcmp(name, entry.name) == 0) {
      interpolation = entry.value;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Interpolation interpolation{};
  if (argc < 3 || argc > 4 || !ParseInterpolation(argv[2], interpolation)) {
    std::fprintf(stderr, "usage: block_path_instructions SONG nearest|linear|cubic|sinc [SECONDS]\n");
    return 2;
  }
  SongLoadReport report;
  const SongPtr song(LoadSongFromFile(argv[1], &report));
  if (!song) {
    std::fprintf(stderr, "not loaded: %s\n", report.error.c_str());
    return 1;
  }
  Player player;
  PlayerSettings settings;
  settings.interpolation = interpolation;
  if (!player.SetSettings(settings)) return 2;
  const int64_t frames = argc == 4 ? static_cast<int64_t>(std::atof(argv[3]) * settings.rate) : RenderUntilEnd;
  const RenderResult result = player.Render(song.get(), frames, [](const int16_t*, int32_t) { return true; });
  std::printf("frames %lld rate %d kernels %s\n", static_cast<long long>(result.frames), settings.rate,
              player.state().output.mixing.options.kernels.name);
  return 0;
}
