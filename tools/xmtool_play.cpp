// xmtool play: a song through the sound card on the player's own ring and mixing thread, with a
// status block on the terminal (title, position, time, tempo, progress, channel levels) and keys to
// pause, move between order positions and quit. Everything shown comes from the stamp of the block
// being heard. Without a terminal it prints a plain status line now and then.
#include <chrono>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "pelvoxa/sdl_audio.h"
#include "tools/xmtool_commands.h"
#include "tools/xmtool_terminal.h"

namespace {

struct PlayRequest {
  std::string songPath;
  bool repeat = false;
  int startOrder = 0;
};

constexpr int ScreenRefreshMs = 40;
constexpr int PlainLineMs = 1000;
constexpr int ProgressWidth = 40;

// Why the SDL device did not open, for the message; written by the factory on this thread.
std::string deviceError;

std::unique_ptr<AudioDevice> OpenSdlForPlay(int32_t rate) { return OpenSdlAudioDevice(rate, deviceError); }

// The device play needs: the sound card, or the silent clock only when PELVOXA_AUDIO asks for it
// (tests). Unlike the intro, play does not fall back to silence. False with a message otherwise.
bool ChooseDevice(Player& player) {
  const char* chosen = std::getenv("PELVOXA_AUDIO");
  const std::string_view name = chosen != nullptr ? chosen : "";
  if (name == "clock") {
    player.SetAudioDeviceFactory(MakeClockDevice);
  } else if (name.empty() || name == "sdl") {
    player.SetAudioDeviceFactory(OpenSdlForPlay);
  } else {
    std::fprintf(stderr, "PELVOXA_AUDIO=%s cannot play in real time (sdl or clock)\n", chosen);
    return false;
  }
  return true;
}

std::string Clock(int64_t frames) {
  if (frames < 0) return "--:--.-";
  const int64_t tenths = frames * 10 / MixRate;
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ".%" PRId64, tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

struct Screen {
  std::string title;
  int channels = 0;
  int songLength = 0;
  int64_t lengthFrames = -1;
  bool utf8 = false;
  int linesDrawn = 0;
};

std::string ProgressBar(const Screen& screen, int64_t frame) {
  int filled = 0;
  if (screen.lengthFrames > 0) {
    filled = static_cast<int>(std::min<int64_t>(frame, screen.lengthFrames) * ProgressWidth / screen.lengthFrames);
  }
  std::string bar = "[";
  for (int i = 0; i < ProgressWidth; ++i) bar += i < filled ? (screen.utf8 ? "\u2588" : "#") : (screen.utf8 ? "\u00b7" : "-");
  return bar + "]";
}

std::string LevelMeters(const Screen& screen, const HeardBlock& heard) {
  static const char* const blocks[] = {" ", "\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
  static const char ascii[] = " .:-=+*#%@";
  std::string line;
  // On a square-root scale: a centred note at full volume has about a quarter of full gain per side,
  // and should fill half the meter, not a quarter.
  for (int c = 0; c < screen.channels; ++c) {
    const double level = std::sqrt(heard.levels[c] / 255.0);
    if (screen.utf8) {
      line += blocks[static_cast<int>(std::ceil(level * 8))];
    } else {
      line += ascii[static_cast<int>(std::ceil(level * 9))];
    }
  }
  return line;
}

std::string PositionLine(const Screen& screen, const HeardBlock& heard, const Song& song) {
  char text[160];
  const int pattern = song.orderTable[heard.order & 0xFF];
  const int rows = pattern < song.patternCount ? song.patterns[pattern].rowCount : 0;
  std::snprintf(text, sizeof text, "order %3d/%d  pattern %3d  row %3d/%d  speed %2d  BPM %3d", heard.order,
                screen.songLength, pattern, heard.row, rows, heard.speed, heard.bpm);
  return text;
}

void DrawScreen(Screen& screen, const HeardBlock& heard, const Song& song, bool paused, const std::string& note) {
  std::string out;
  // Back to the top of the block drawn last time; every line is cleared before it is written.
  if (screen.linesDrawn > 0) out += "\r\x1b[" + std::to_string(screen.linesDrawn) + "A";
  const std::vector<std::string> lines = {
      "xmtool play: " + screen.title,
      PositionLine(screen, heard, song),
      Clock(heard.frame) + " / " + Clock(screen.lengthFrames) + "  " + ProgressBar(screen, heard.frame) +
          (paused ? "  paused" : ""),
      "channels |" + LevelMeters(screen, heard) + "|",
      "space pause  \u2190/\u2192 order  q quit" + (note.empty() ? std::string() : "   " + note),
  };
  for (const std::string& line : lines) out += "\r\x1b[2K" + line + "\n";
  screen.linesDrawn = static_cast<int>(lines.size());
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

void PrintPlainLine(const Screen& screen, const HeardBlock& heard, const Song& song) {
  std::printf("%s  %s / %s\n", PositionLine(screen, heard, song).c_str(), Clock(heard.frame).c_str(),
              Clock(screen.lengthFrames).c_str());
  std::fflush(stdout);
}

// Restarts playback at an order position; the note says where and how long the restart took.
bool Seek(Player& player, const Song* song, int order, std::string& note) {
  const auto start = std::chrono::steady_clock::now();
  if (!player.Play(song, order)) return false;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  note = "to order " + std::to_string(order) + " in " + std::to_string(took.count()) + " ms";
  return true;
}

int RunPlay(const PlayRequest& request) {
  std::vector<uint8_t> bytes;
  SongLoadReport report;
  Song* song = nullptr;
  if (ReadFileBytes(request.songPath, bytes, &report.error)) song = LoadSongFromMemory(bytes, &report);
  if (song == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", request.songPath.c_str(), report.error.c_str());
    return ExitBadInput;
  }
  if (request.startOrder < 0 || request.startOrder >= song->songLength) {
    std::fprintf(stderr, "--order %d lies outside the order list (0..%d)\n", request.startOrder, song->songLength - 1);
    FreeSong(song);
    return ExitBadUsage;
  }
  Player player;
  if (!ChooseDevice(player)) {
    FreeSong(song);
    return ExitBadInput;
  }
  Screen screen;
  screen.title = ReadSongInfo(bytes).title;
  screen.channels = std::min<int>(song->channelCount, MaxChannels);
  screen.songLength = song->songLength;
  screen.lengthFrames = SongLengthFrames(song);
  screen.utf8 = TerminalSpeaksUtf8();

  std::string note;
  if (!Seek(player, song, request.startOrder, note)) {
    std::fprintf(stderr, "no sound device: %s\n", deviceError.empty() ? "it cannot be opened" : deviceError.c_str());
    FreeSong(song);
    return ExitBadInput;
  }
  note.clear();

  InstallQuitSignals();
  const bool interactive = HaveTerminal();
  std::optional<RawTerminal> terminal;
  if (interactive) terminal.emplace();
  bool paused = false;
  auto lastPlain = std::chrono::steady_clock::now() - std::chrono::milliseconds(PlainLineMs);
  int exitCode = ExitOk;
  while (!QuitSignalled.load()) {
    HeardBlock heard;
    if (!player.Heard(heard)) break;
    if (heard.ended && !request.repeat) break;
    if (interactive) {
      DrawScreen(screen, heard, *song, paused, note);
      const Key key = terminal->ReadKey(ScreenRefreshMs);
      if (key == Key::Quit) break;
      if (key == Key::Space && player.Pause(!paused)) paused = !paused;
      if (key == Key::Left || key == Key::Right) {
        const int target = heard.order + (key == Key::Left ? -1 : 1);
        if (target >= 0 && target < song->songLength) {
          if (!Seek(player, song, target, note)) {
            exitCode = ExitBadInput;
            break;
          }
          paused = false;
        }
      }
    } else {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastPlain >= std::chrono::milliseconds(PlainLineMs)) {
        PrintPlainLine(screen, heard, *song);
        lastPlain = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(ScreenRefreshMs));
    }
  }
  player.Stop();
  FreeSong(song);
  return exitCode;
}

}  // namespace

void AddPlayCommand(CLI::App& app, int& exitCode) {
  CLI::App* play = app.add_subcommand(
      "play",
      "Play a song through the sound card until its end (or q). Keys: space pauses and resumes, left and "
      "right go to the previous and next order position, q or Escape quits. PELVOXA_AUDIO=clock plays "
      "silently on the system clock instead");
  auto request = std::make_shared<PlayRequest>();
  play->add_option("SONG", request->songPath, "the XM song")->required();
  play->add_flag("-r,--repeat", request->repeat, "play on past the song's end, round its loop, until q");
  play->add_option("--order", request->startOrder, "start at this order position (default 0)");
  play->callback([request, &exitCode] { exitCode = RunPlay(*request); });
}
