// Plays an XM song through the sound card and prints each channel's note and level 25 times a
// second, in time with what is heard; a star marks a note that started since the last line.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <pelvoxa/pelvoxa.h>
#include <pelvoxa/sdl_audio.h>

namespace {

std::string NoteName(int note) {  // 1..96, C-0 is 1; 0 for none
  static const char* const names[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  if (note < 1) return "...";
  return names[(note - 1) % 12] + std::to_string((note - 1) / 12);
}

// A meter of 8 steps from -60 dB to full scale.
std::string Meter(float level) {
  const double db = level > 0.0f ? 20.0 * std::log10(level) : -100.0;
  const int steps = std::clamp(static_cast<int>(std::lround((db + 60.0) / 7.5)), 0, 8);
  return std::string(static_cast<size_t>(steps), '#') + std::string(static_cast<size_t>(8 - steps), ' ');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: visualiser SONG.xm [SECONDS]\n");
    return 2;
  }
  const double seconds = argc == 3 ? std::atof(argv[2]) : 10.0;
  SongLoadReport report;
  const SongPtr song(LoadSongFromFile(argv[1], &report));
  if (!song) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], report.error.c_str());
    return 1;
  }
  Player player;
  player.SetAudioDeviceFactory(OpenSdlAudioOrClock);
  player.SetEventKinds(EventKindBit(SongEventKind::NoteOn));
  if (!player.Play(song.get())) return 1;
  const auto start = std::chrono::steady_clock::now();
  for (int line = 0; line < seconds * 25; ++line) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * line));
    RowClock clock;
    ChannelStates states;
    if (!player.CopyRowClock(clock) || !player.CopyChannelStates(states)) break;
    bool started[MaxChannels] = {};
    SongEvent events[64];
    for (int32_t n = 0; (n = player.PollEvents(events, 64)) > 0;) {
      for (int32_t i = 0; i < n; ++i) started[events[i].channel] = true;
    }
    std::printf("%02d:%02d.%02d", clock.order, clock.row, static_cast<int>(clock.rowFraction * 100));
    for (int c = 0; c < states.channels; ++c) {
      const ChannelState& channel = states.channel[c];
      std::printf(" |%c%s %s", started[c] ? '*' : ' ', NoteName(channel.note).c_str(),
                  Meter(std::max(channel.levelLeft, channel.levelRight)).c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  player.Stop();
}
