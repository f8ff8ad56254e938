// Loads an XM song from memory and plays it through the sound card for two seconds.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <pelvoxa/pelvoxa.h>
#include <pelvoxa/sdl_audio.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

  // Any bytes in memory will do, an array built into the program as well.
  SongLoadReport report;
  const SongPtr song(LoadSongFromMemory(bytes, &report));
  if (!song) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], report.error.c_str());
    return 1;
  }
  Player player;
  player.SetAudioDeviceFactory(OpenSdlAudioOrClock);  // the sound card, or silence on the system clock
  if (!player.Play(song.get())) return 1;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("order %d row %d time %lld ms\n", player.Order(), player.Row(),
                static_cast<long long>(player.TimeMs()));
  }
  player.Stop();  // the player's destructor would stop it too, before the song is freed
}
