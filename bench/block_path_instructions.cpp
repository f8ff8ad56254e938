// Renders one song to its end on a player with the given interpolation, for bench/instructions.sh to
// count the instructions of the block path under callgrind. Prints the frames and the rate rendered
// and the mixer's instruction set. With "sync" the song is read through pulled playback instead,
// in 16 bits as the render converts it, with every event kind and the channel states recorded:
// what the host's side costs the block path is the difference.
//   block_path_instructions SONG nearest|linear|cubic|sinc [SECONDS] [sync]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
  const bool sync = argc >= 4 && std::strcmp(argv[argc - 1], "sync") == 0;
  const int last = sync ? argc - 1 : argc;
  if (last < 3 || last > 4 || !ParseInterpolation(argv[2], interpolation)) {
    std::fprintf(stderr, "usage: block_path_instructions SONG nearest|linear|cubic|sinc [SECONDS] [sync]\n");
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
  const int64_t frames = last == 4 ? static_cast<int64_t>(std::atof(argv[3]) * settings.rate) : RenderUntilEnd;
  int64_t done = 0;
  if (sync) {
    // As a host would: reads of an audio callback's size, the events polled between them.
    if (!player.BeginReading(song.get(), 0, ReadEnd::Stop)) return 1;
    std::vector<int16_t> pcm(2 * 1024);
    std::vector<SongEvent> events(256);
    for (int32_t got = 1024; got == 1024 && (frames < 0 || done < frames);) {
      got = player.Read(pcm.data(), 1024);
      done += got;
      while (player.PollEvents(events.data(), 256) > 0) {
      }
    }
  } else {
    done = player.Render(song.get(), frames, [](const int16_t*, int32_t) { return true; }).frames;
  }
  std::printf("frames %lld rate %d kernels %s\n", static_cast<long long>(done), settings.rate,
              player.state().output.mixing.options.kernels.name);
  return 0;
}
