// Loads an XM song from memory and plays it through the sound card for two seconds.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "pelvoxa/sdl_audio.h"
#include "pelvoxa/load_error.h"
#include "pelvoxa/memory_stream.h"
#include "pelvoxa/player.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

  // Any bytes in memory will do, an array built into the program as well.
  SetMemoryStreamSource(bytes.data(), bytes.size());
  InstallMemoryStreamReader();
  Song* song = LoadSong("", nullptr);
  if (song == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], LastLoadError());
    return 1;
  }
  SetAudioDeviceFactory(OpenSdlAudioOrClock);  // the sound card, or silence on the system clock
  if (!PlaySong(song)) return 1;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("order %d row %d time %d ms\n", GetSongOrder(song), GetSongRow(song), GetSongTime(song));
  }
  FreeSong(song);  // stops playback first
}
