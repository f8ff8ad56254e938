// xmtool play: a song through the sound card on the player's own ring and mixing thread. On a
// terminal it shows a full-screen view (title, position, time, tempo, progress, channel levels and
// the pattern being heard) and takes keys: pause, order positions, seeking by time, muting and
// soloing channels. Everything shown comes from the stamp of the block being heard. Without a
// terminal for its output it prints one line per order position as playback reaches it, taken from
// a walk of the song, so the lines are the same on a busy machine as on an idle one.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "pelvoxa/sdl_audio.h"
#include "tools/xmtool/commands.h"
#include "tools/xmtool/options.h"
#include "tools/xmtool/play_view.h"
#include "tools/xmtool/song.h"
#include "tools/xmtool/terminal.h"

namespace {

struct PlayRequest {
  std::vector<std::string> songs;  // exactly one
  bool repeat = false;
  SharedOptions options;
};

constexpr int ScreenRefreshMs = 40;
// Mixed this far ahead of what is heard, so that seeks and mutes are heard at once.
constexpr int32_t PlayBufferMilliseconds = 120;
constexpr int SeekStepSeconds = 5;
constexpr size_t MaxTypedDigits = 4;

// Why the SDL device did not open, for the message; written by the factory on this thread.
std::string deviceError;

// The sound card, with the audio library's own complaints (a missing card makes several lines of
// them) kept off stderr: the reason comes back in deviceError and is said once, in our words.
std::unique_ptr<AudioDevice> OpenSdlForPlay(int32_t rate) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && quiet >= 0) ::dup2(quiet, STDERR_FILENO);
  std::unique_ptr<AudioDevice> device = OpenSdlAudioDevice(rate, deviceError);
  if (saved >= 0) {
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
  }
  if (quiet >= 0) ::close(quiet);
  return device;
}

// The device play needs: the sound card, or the silent clock only when PELVOXA_AUDIO asks for it.
// Unlike the intro, play does not fall back to silence. Null, with a message, for another name.
AudioDeviceFactory ChooseDevice() {
  const char* chosen = std::getenv("PELVOXA_AUDIO");
  const std::string_view name = chosen != nullptr ? chosen : "";
  if (name == "clock") return MakeClockDevice;
  if (name.empty() || name == "sdl") return OpenSdlForPlay;
  std::fprintf(stderr, "PELVOXA_AUDIO=%s cannot play in real time (sdl or clock)\n", chosen);
  return nullptr;
}

// A row start where the order position changes, as the song reaches it from its start.
struct OrderEvent {
  int64_t frame;
  int order, row, speed, bpm;
};

// Walks the song once for where each order position is first reached (as playback's own seek finds
// it) and for the order changes the plain report prints.
class OrderWalker final : public SongWalker {
 public:
  explicit OrderWalker(int orders) : firstFrame(static_cast<size_t>(orders), -1) {}
  bool BeforeTick(const PlayState& state) override {
    rowStart_ = state.tick == 0;
    frame_ = state.framesMixed;
    if (rowStart_) {
      const int32_t next = state.nextOrderPosition >= 0 ? state.nextOrderPosition : state.orderPosition;
      if (next >= 0 && next < static_cast<int>(firstFrame.size()) && firstFrame[next] < 0) firstFrame[next] = frame_;
    }
    return true;
  }
  void AfterTick(const PlayState& state) override {
    if (!rowStart_ || (!events.empty() && events.back().order == state.orderPosition)) return;
    events.push_back({frame_, state.orderPosition, state.row, state.speed, state.bpm});
  }

  std::vector<int64_t> firstFrame;  // per order position; -1 when never reached
  std::vector<OrderEvent> events;

 private:
  bool rowStart_ = false;
  int64_t frame_ = 0;
};

class PlaySession {
 public:
  PlaySession(const ToolSong& loaded, const PlayRequest& request, AudioDeviceFactory device)
      : loaded_(loaded), song_(*loaded.song), request_(request) {
    player_.SetAudioDeviceFactory(device);
  }

  int Run();

 private:
  bool Start();
  bool SeekOrder(int order);
  bool SeekFrame(int64_t frame);
  bool Ended(const HeardBlock& heard) const;
  // Handles one key; false when it asks to quit.
  bool HandleKey(const KeyPress& key, const HeardBlock& heard);
  void ApplyMix() { player_.SetMutedChannels(view_.mix.SilencedMask(view_.channels)); }
  void Report(const std::string& line);
  void PrintEventsUpTo(int64_t frame);
  int TypedNumber();

  const ToolSong& loaded_;
  const Song& song_;
  const PlayRequest& request_;
  Player player_;
  ViewState view_;
  std::vector<int64_t> orderFirstFrame_;
  std::vector<OrderEvent> events_;
  size_t nextEvent_ = 0;
  // Frames count from the song's start (false after starting afresh at an order position the song
  // never reaches, where they count from there and the song's own end rule applies).
  bool absolute_ = true;
  int64_t endFrame_ = -1;        // where playback ends in song frames; -1: only where the song ends
  int64_t afreshEndFrame_ = -1;  // --seconds after a fresh start
  bool screen_ = false;
  int lastOrder_ = -1;
  bool failed_ = false;
  bool outputFailed_ = false;  // standard output could not be written: playback ends, exit 1
};

void PlaySession::Report(const std::string& line) {
  if (screen_) {
    view_.note = line;
    return;
  }
  std::printf("%s\n", line.c_str());
  if (!FlushStandardOutput()) outputFailed_ = true;
}

// Plain report: a line for each order change the walk found, once playback has gone past it.
void PlaySession::PrintEventsUpTo(int64_t frame) {
  for (; nextEvent_ < events_.size() && events_[nextEvent_].frame < frame; ++nextEvent_) {
    const OrderEvent& event = events_[nextEvent_];
    Report(PositionLine(view_, event.order, event.row, event.speed, event.bpm, event.frame, song_));
    lastOrder_ = event.order;
  }
}

bool PlaySession::Ended(const HeardBlock& heard) const {
  if (absolute_) return endFrame_ >= 0 && heard.frame >= endFrame_;
  if (request_.repeat) return false;
  return heard.ended || (afreshEndFrame_ >= 0 && heard.frame >= afreshEndFrame_);
}

bool PlaySession::SeekOrder(int order) {
  if (!player_.Play(&song_, order)) return false;
  absolute_ = orderFirstFrame_[order] >= 0;
  const int64_t from = absolute_ ? orderFirstFrame_[order] : 0;
  nextEvent_ = std::lower_bound(events_.begin(), events_.end(), from,
                                [](const OrderEvent& e, int64_t f) { return e.frame < f; }) - events_.begin();
  if (!absolute_) Report("order " + std::to_string(order) + ": never reached from the song's start; playing from there");
  return true;
}

bool PlaySession::SeekFrame(int64_t frame) {
  const int64_t limit = CapFramesAt(view_.rate);
  frame = std::clamp<int64_t>(frame, 0, limit);
  if (!player_.PlayAt(&song_, frame)) return false;
  absolute_ = true;
  nextEvent_ = std::lower_bound(events_.begin(), events_.end(), frame,
                                [](const OrderEvent& e, int64_t f) { return e.frame < f; }) - events_.begin();
  Report("to " + ClockText(frame, view_.rate));
  return true;
}

int PlaySession::TypedNumber() {
  const int number = view_.typed.empty() ? -1 : std::atoi(view_.typed.c_str());
  view_.typed.clear();
  return number;
}

bool PlaySession::HandleKey(const KeyPress& press, const HeardBlock& heard) {
  const int64_t here = heard.frame;
  switch (press.key) {
    case Key::None:
    case Key::Other: return true;
    case Key::Quit: return false;
    case Key::Escape:
      if (view_.typed.empty()) return false;
      view_.typed.clear();
      return true;
    case Key::Backspace:
      if (!view_.typed.empty()) view_.typed.pop_back();
      return true;
    case Key::Space:
      if (player_.Pause(!view_.paused)) {
        view_.paused = !view_.paused;
        Report(view_.paused ? "paused at " + ClockText(here, view_.rate) : "playing");
      }
      return true;
    case Key::Left:
    case Key::Right: {
      const int target = heard.order + (press.key == Key::Left ? -1 : 1);
      if (target >= 0 && target < song_.songLength) {
        if (!SeekOrder(target)) return failed_ = true, false;
        view_.paused = false;
        Report("to order " + std::to_string(target));
      }
      return true;
    }
    case Key::Character: break;
  }
  const char c = press.character;
  if (c >= '0' && c <= '9') {
    if (view_.typed.size() < MaxTypedDigits) view_.typed += c;
    return true;
  }
  const int number = TypedNumber();
  switch (c) {
    case ',':
    case '.': {
      const int64_t target = here + (c == ',' ? -1 : 1) * int64_t{SeekStepSeconds} * view_.rate;
      if (!absolute_ && target < 0) return true;
      if (endFrame_ >= 0 && absolute_ && target >= endFrame_) return false;  // past the end: done
      if (!SeekFrame(absolute_ ? target : std::max<int64_t>(target, 0))) return failed_ = true, false;
      view_.paused = false;
      return true;
    }
    case 't':
      if (number < 0) return true;
      if (endFrame_ >= 0 && int64_t{number} * view_.rate >= endFrame_) {
        Report("second " + std::to_string(number) + " lies past the end (" + ClockText(endFrame_, view_.rate) + ")");
        return true;
      }
      if (!SeekFrame(int64_t{number} * view_.rate)) return failed_ = true, false;
      view_.paused = false;
      return true;
    case 'o':
      if (number < 0 || number >= song_.songLength) {
        Report("no order position " + std::to_string(number) + " (0.." + std::to_string(song_.songLength - 1) + ")");
        return true;
      }
      if (!SeekOrder(number)) return failed_ = true, false;
      view_.paused = false;
      Report("to order " + std::to_string(number));
      return true;
    case 'm':
    case 's': {
      if (number < 1 || number > view_.channels) {
        Report("no channel " + std::to_string(number) + " (1.." + std::to_string(view_.channels) + ")");
        return true;
      }
      uint64_t& set = c == 'm' ? view_.mix.muted : view_.mix.soloed;
      set ^= uint64_t{1} << (number - 1);
      ApplyMix();
      Report(std::string(c == 'm' ? ((set >> (number - 1)) & 1 ? "muted" : "unmuted")
                                  : ((set >> (number - 1)) & 1 ? "solo" : "solo off")) +
             " channel " + std::to_string(number));
      return true;
    }
    case 'u':
      view_.mix = {};
      ApplyMix();
      Report("all channels on");
      return true;
    case '[': view_.firstChannel = std::max(0, view_.firstChannel - 1); return true;
    case ']': view_.firstChannel = std::min(view_.channels - 1, view_.firstChannel + 1); return true;
    default: return true;
  }
}

bool PlaySession::Start() {
  PlayerSettings settings = request_.options.settings;
  settings.bufferMilliseconds = std::max(PlayBufferMilliseconds, MinBufferMilliseconds);
  player_.SetSettings(settings);
  view_.rate = player_.Settings().rate;
  view_.title = loaded_.info.title.empty() ? loaded_.path : loaded_.info.title + "  (" + loaded_.path + ")";
  view_.channels = std::min<int>(song_.channelCount, MaxChannels);
  view_.songLength = song_.songLength;
  view_.utf8 = TerminalSpeaksUtf8();

  const SongSpan& span = request_.options.span;
  const int64_t cap = CapFramesAt(view_.rate);
  const int64_t length = player_.SongLengthFrames(&song_, span.loops);
  OrderWalker walker(song_.songLength);
  int64_t walkEnd = cap;
  if (!request_.repeat && span.seconds <= 0.0 && length >= 0) walkEnd = length;
  player_.Walk(&song_, walkEnd, walker);
  orderFirstFrame_ = std::move(walker.firstFrame);
  events_ = std::move(walker.events);

  const int64_t start = orderFirstFrame_[span.order];
  const int64_t asked = std::llround(span.seconds * view_.rate);
  if (request_.repeat) {
    endFrame_ = -1;
  } else if (span.seconds > 0.0) {
    endFrame_ = start >= 0 ? start + asked : -1;
    afreshEndFrame_ = asked;
  } else {
    endFrame_ = length >= 0 ? length : cap;
  }
  view_.endFrame = endFrame_ >= 0 ? endFrame_ : length;
  return SeekOrder(span.order);
}

int PlaySession::Run() {
  if (!Start()) {
    std::fprintf(stderr, "no sound device: %s; PELVOXA_AUDIO=clock plays silently on the system clock instead\n",
                 deviceError.empty() ? "it cannot be opened" : deviceError.c_str());
    return ExitBadInput;
  }
  InstallQuitSignals();
  // A closed pipe on standard output is a failed write with its message, not a death that leaves
  // the keyboard in raw mode.
  std::signal(SIGPIPE, SIG_IGN);
  screen_ = OutputIsTerminal();
  KeyboardTerminal keyboard;
  std::optional<ScreenTerminal> screen;
  if (screen_) {
    screen.emplace();
  } else if (!keyboard.active()) {
    std::fprintf(stderr, "xmtool play: keys cannot be read (%s); playing to the end, Ctrl-C stops\n",
                 keyboard.why().c_str());
  }
  bool quit = false;
  while (QuitSignal.load() == 0 && !quit && !failed_ && !outputFailed_) {
    HeardBlock heard;
    if (!player_.Heard(heard)) break;
    if (!screen_) {
      if (absolute_) {
        PrintEventsUpTo(Ended(heard) ? endFrame_ : heard.frame);
      } else if (heard.order != lastOrder_) {
        Report(PositionLine(view_, heard.order, heard.row, heard.speed, heard.bpm, heard.frame, song_));
        lastOrder_ = heard.order;
      }
    }
    if (Ended(heard)) break;
    if (screen_) {
      screen->TakeResize();
      const std::vector<std::string> lines = ScreenLines(view_, heard, song_, screen->columns(), screen->lines());
      std::string frame;
      for (size_t i = 0; i < lines.size(); ++i) frame += (i ? "\n" : "") + lines[i];
      screen->Draw(frame);
    }
    if (keyboard.active()) {
      quit = !HandleKey(keyboard.ReadKey(ScreenRefreshMs), heard);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ScreenRefreshMs));
    }
  }
  player_.Stop();
  if (failed_) {
    screen.reset();
    std::fprintf(stderr, "no sound device: %s\n", deviceError.empty() ? "it cannot be opened" : deviceError.c_str());
    return ExitBadInput;
  }
  if (outputFailed_) return ExitBadInput;  // the reason is on stderr already
  const int signal = QuitSignal.load();
  return signal != 0 ? ExitSignalBase + signal : ExitOk;
}

int RunPlay(const PlayRequest& request) {
  ToolSong loaded;
  if (SongFailure failure = LoadToolSong(request.songs.front(), loaded)) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    return failure.exitCode;
  }
  if (SongFailure failure = CheckOrderPosition(loaded, request.options.span.order)) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    return failure.exitCode;
  }
  for (const std::string& warning : loaded.warnings) std::fprintf(stderr, "%s: repaired: %s\n", loaded.path.c_str(), warning.c_str());
  const AudioDeviceFactory device = ChooseDevice();
  if (device == nullptr) return ExitBadInput;
  PlaySession session(loaded, request, device);
  return session.Run();
}

}  // namespace

void AddPlayCommand(CLI::App& app, int& exitCode) {
  CLI::App* play = app.add_subcommand(
      "play",
      "Play a song through the sound card until its end (or q), with a view of its position and pattern on a "
      "terminal. Keys: space pause, left/right previous/next order position, , and . back and on 5 seconds, "
      "a number then o (order position), t (second), m (mute channel) or s (solo channel), u all channels on, "
      "[ and ] move the pattern view, q or Escape quits. Keys are read from the terminal even when output is "
      "redirected. PELVOXA_AUDIO=clock plays silently on the system clock instead");
  auto request = std::make_shared<PlayRequest>();
  AddSongArguments(*play, request->songs, false);
  CLI::Option* repeat =
      play->add_flag("-r,--repeat", request->repeat, "play on past the song's end, round its loop, until q");
  AddSharedOptions(*play, request->options, StartOption | LengthOptions | MixOptions | ProfileOption);
  repeat->excludes(play->get_option("--seconds"))->excludes(play->get_option("--loops"));
  play->callback([request, &exitCode] { exitCode = RunPlay(*request); });
}
