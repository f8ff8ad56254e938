// xmtool play: a list of songs (files, the songs in folders, or one from standard input) through the
// sound card on the player's own ring and mixing thread, one after another, shuffled or repeated if
// asked; a song that does not load is skipped with its reason. On a terminal it shows a full-screen
// view (title, position, time, tempo, progress, channel levels and the pattern being heard, or a
// page with the song's message and instruments, or the list) and takes keys: pause, order
// positions, seeking by time, songs, muting and soloing channels, gain and stereo separation.
// Everything shown comes from the stamp of the block being heard. Without a terminal for its
// output it prints one line per order position as playback reaches it, taken from a walk of the
// song, so the lines are the same on a busy machine as on an idle one; notices go to stderr.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "tools/xmtool/commands.h"
#include "tools/xmtool/options.h"
#include "tools/xmtool/play_view.h"
#include "tools/xmtool/signals.h"
#include "tools/xmtool/song.h"
#include "tools/xmtool/sound.h"
#include "tools/xmtool/terminal.h"

namespace {

struct PlayRequest {
  std::vector<std::string> songs;  // files, folders, "-"
  bool repeat = false;
  bool shuffle = false;
  std::string device;
  SharedOptions options;
};

constexpr int ScreenRefreshMs = 40;
// Mixed this far ahead of what is heard, so that seeks, mutes and gain changes are heard at once.
constexpr int32_t PlayBufferMilliseconds = 120;
constexpr int SeekStepSeconds = 5;
constexpr size_t MaxTypedDigits = 4;
constexpr double GainStepDb = 1.0;
constexpr int SeparationStep = 10;
// The files of a folder that are played: those with a module's extension, any case. One that does
// not load is skipped with its reason like any other.
constexpr const char* SongExtensions[] = {".xm", ".mod", ".s3m", ".it"};

bool HasSongExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(SongExtensions), std::end(SongExtensions), extension) != std::end(SongExtensions);
}

// The list as given, each folder replaced by the songs in it and its subfolders, in name order.
std::vector<std::string> ExpandSongs(const std::vector<std::string>& given, std::vector<std::string>& problems) {
  std::vector<std::string> songs;
  for (const std::string& path : given) {
    std::error_code error;
    if (path == "-" || !std::filesystem::is_directory(path, error)) {
      songs.push_back(path);
      continue;
    }
    std::vector<std::string> found;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator(path, options, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file(error) && HasSongExtension(it->path())) found.push_back(it->path().string());
    }
    if (error) problems.push_back("cannot read the folder " + path + ": " + error.message());
    if (found.empty() && !error) {
      const std::vector<std::string> extensions(std::begin(SongExtensions), std::end(SongExtensions));
      problems.push_back(path + " holds no songs (" + ListOf(extensions, " or ") + " files)");
    }
    std::sort(found.begin(), found.end());
    songs.insert(songs.end(), found.begin(), found.end());
  }
  return songs;
}

// A row start where the order position changes, as the song reaches it from its start.
struct OrderEvent {
  int64_t frame;
  int order, row, speed, bpm;
};

uint32_t RowKey(int order, int row) { return static_cast<uint32_t>(order) << 16 | static_cast<uint32_t>(row & 0xFFFF); }

// Walks the song once for where each order position is first reached (as playback's own seek finds
// it), for the order changes the plain report prints, and for where each row of the first pass
// starts, which the clock shows on later passes.
class OrderWalker final : public SongWalker {
 public:
  OrderWalker(int orders, int64_t firstPassEnd)
      : firstFrame(static_cast<size_t>(orders), -1), firstPassEnd_(firstPassEnd) {}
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
    if (!rowStart_) return;
    if (frame_ < firstPassEnd_) rowFirstFrame.emplace(RowKey(state.orderPosition, state.row), frame_);
    if (!events.empty() && events.back().order == state.orderPosition) return;
    events.push_back({frame_, state.orderPosition, state.row, state.speed, state.bpm});
  }

  std::vector<int64_t> firstFrame;  // per order position; -1 when never reached
  std::vector<OrderEvent> events;
  std::map<uint32_t, int64_t> rowFirstFrame;  // RowKey -> where the first pass starts that row

 private:
  int64_t firstPassEnd_;
  bool rowStart_ = false;
  int64_t frame_ = 0;
};

// How one song's playback ended.
enum class Outcome { Ended, Next, Previous, Quit, DeviceFailed, OutputFailed, Stopped };

// What the songs of a list share: the terminal, the view's lasting parts, the mix settings the keys
// change, and the messages that wait for the screen to close.
struct PlayContext {
  explicit PlayContext(const PlayRequest& asked) : request(asked) {}
  const PlayRequest& request;
  AudioDeviceFactory device = nullptr;
  bool screen = false;
  KeyboardTerminal* keyboard = nullptr;
  ScreenTerminal* display = nullptr;
  ViewState view;
  PlayerSettings settings;
  bool repeatSong = false;  // --repeat with one song: on round its loop; with several the list repeats
  std::vector<std::string> queueLines;
  std::vector<std::string> deferred;  // for stderr once the screen is gone
  bool outputFailed = false;
  bool keysNoticed = false;  // that keys cannot be read is said once, when the first song starts

  // A notice: on the screen's status line, else on stderr (never on stdout, which carries the
  // position lines).
  void Notice(const std::string& line) {
    if (screen) {
      view.note = line;
    } else if (request.options.verbosity != Verbosity::Quiet) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  // A failure's message: at once without a screen, after it with one (the note says it meanwhile).
  void Failure(const std::string& line) {
    if (screen) {
      view.note = line;
      deferred.push_back(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  // A line of the plain report on stdout.
  void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    if (!FlushStandardOutput()) outputFailed = true;
  }
};

class PlaySession {
 public:
  PlaySession(PlayContext& context, const ToolSong& loaded)
      : context_(context), view_(context.view), loaded_(loaded), song_(*loaded.song) {
    player_.SetAudioDeviceFactory(context.device);
  }
  // Plays the song; failure says why it could not start (a usage failure such as an --order outside
  // the song), the outcome how it ended otherwise.
  Outcome Run(SongFailure& failure);

 private:
  enum class Action { Continue, Quit, Next, Previous, Fail };

  SongFailure Start(bool& started);
  bool SeekOrder(int order);
  bool SeekFrame(int64_t frame);
  bool Seeked(bool ok);
  bool Ended(const HeardBlock& heard) const;
  int64_t ClockFrame(const HeardBlock& heard);
  Action HandleKey(const KeyPress& key, const HeardBlock& heard);
  Action HandleCharacter(char c, int number, int64_t here);
  void ApplyMix() { player_.SetMutedChannels(view_.mix.SilencedMask(view_.channels)); }
  void ChangeGainAndSeparation(double gainDb, int separation);
  void TogglePage(Page page);
  void PrintEventsUpTo(int64_t frame);
  int TypedNumber();

  PlayContext& context_;
  ViewState& view_;
  const ToolSong& loaded_;
  const Song& song_;
  Player player_;
  std::vector<int64_t> orderFirstFrame_;
  std::vector<OrderEvent> events_;
  std::map<uint32_t, int64_t> rowFirstFrame_;
  size_t nextEvent_ = 0;
  // Frames count from the song's start (false after starting afresh at an order position the song
  // never reaches, where they count from there and the song's own end rule applies).
  bool absolute_ = true;
  int64_t length_ = -1;          // the song's first pass; -1 when it does not end
  int64_t endFrame_ = -1;        // where playback ends in song frames; -1: only where the song ends
  int64_t afreshEndFrame_ = -1;  // --seconds after a fresh start
  int lastOrder_ = -1;
  uint32_t lastRow_ = UINT32_MAX;  // the row heard last, and the frame it was first heard at
  int64_t lastRowFrame_ = 0;
  std::vector<std::string> infoLines_;
};

// Plain report: a line for each order change the walk found, once playback has gone past it; past
// the first pass with --repeat, at the time the first pass reached that row.
void PlaySession::PrintEventsUpTo(int64_t frame) {
  for (; nextEvent_ < events_.size() && events_[nextEvent_].frame < frame; ++nextEvent_) {
    const OrderEvent& event = events_[nextEvent_];
    int64_t clock = event.frame;
    if (context_.repeatSong && length_ >= 0 && event.frame >= length_) {
      const auto first = rowFirstFrame_.find(RowKey(event.order, event.row));
      if (first != rowFirstFrame_.end()) clock = first->second;
    }
    context_.Print(PositionLine(view_, event.order, event.row, event.speed, event.bpm, clock, song_));
    lastOrder_ = event.order;
  }
}

// The frame the clock shows: the one heard, or, past the first pass of a repeated song, where the
// first pass was at that point of the row being heard, so the time stays within the song's length.
int64_t PlaySession::ClockFrame(const HeardBlock& heard) {
  const uint32_t row = RowKey(heard.order, heard.row);
  if (row != lastRow_) {
    lastRow_ = row;
    lastRowFrame_ = heard.frame;
  }
  if (!context_.repeatSong || !absolute_ || length_ < 0 || heard.frame < length_) return heard.frame;
  const auto first = rowFirstFrame_.find(row);
  return first == rowFirstFrame_.end() ? heard.frame : first->second + (heard.frame - lastRowFrame_);
}

bool PlaySession::Ended(const HeardBlock& heard) const {
  if (absolute_) return endFrame_ >= 0 && heard.frame >= endFrame_;
  if (context_.repeatSong) return false;
  return heard.ended || (afreshEndFrame_ >= 0 && heard.frame >= afreshEndFrame_);
}

// A seek while paused stays paused: the new playback holds at once.
bool PlaySession::Seeked(bool ok) {
  if (ok && view_.paused) player_.Pause(true);
  return ok;
}

bool PlaySession::SeekOrder(int order) {
  if (!Seeked(player_.Play(&song_, order))) return false;
  absolute_ = orderFirstFrame_[order] >= 0;
  const int64_t from = absolute_ ? orderFirstFrame_[order] : 0;
  nextEvent_ = std::lower_bound(events_.begin(), events_.end(), from,
                                [](const OrderEvent& e, int64_t f) { return e.frame < f; }) - events_.begin();
  if (!absolute_) {
    context_.Notice("order " + std::to_string(order) + ": never reached from the song's start; playing from there");
  }
  return true;
}

bool PlaySession::SeekFrame(int64_t frame) {
  const int64_t limit = CapFramesAt(view_.rate);
  frame = std::clamp<int64_t>(frame, 0, limit);
  if (!Seeked(player_.PlayAt(&song_, frame))) return false;
  absolute_ = true;
  nextEvent_ = std::lower_bound(events_.begin(), events_.end(), frame,
                                [](const OrderEvent& e, int64_t f) { return e.frame < f; }) - events_.begin();
  context_.Notice("to " + ClockText(frame, view_.rate));
  return true;
}

int PlaySession::TypedNumber() {
  const int number = view_.typed.empty() ? -1 : std::atoi(view_.typed.c_str());
  view_.typed.clear();
  return number;
}

void PlaySession::ChangeGainAndSeparation(double gainDb, int separation) {
  gainDb = std::clamp(gainDb, MinGainDb, MaxGainDb);
  separation = std::clamp(separation, 0, MaxStereoSeparation);
  if (!player_.SetGainAndSeparation(gainDb, separation)) return;
  view_.gainDb = context_.settings.gainDb = gainDb;
  view_.stereoSeparation = context_.settings.stereoSeparation = separation;
  char text[64];
  std::snprintf(text, sizeof text, "gain %+.0f dB, separation %d %%", gainDb, separation);
  context_.Notice(text);
}

void PlaySession::TogglePage(Page page) {
  if (!context_.screen) return;
  view_.page = view_.page == page ? Page::Pattern : page;
  view_.pageScroll = 0;
  if (view_.page == Page::Info) {
    const std::string name = loaded_.info.title.empty() ? SongName(loaded_.path) : loaded_.info.title;
    view_.pageTitle = "message and instruments of " + name;
    view_.pageLines = infoLines_;
  } else if (view_.page == Page::Queue) {
    view_.pageTitle = "the list: " + Count(static_cast<int64_t>(context_.queueLines.size()), "song");
    view_.pageLines = context_.queueLines;
    view_.pageScroll = std::max(0, view_.song - 3);
  }
}

PlaySession::Action PlaySession::HandleKey(const KeyPress& press, const HeardBlock& heard) {
  switch (press.key) {
    case Key::None:
    case Key::Other: return Action::Continue;
    case Key::Quit: return Action::Quit;
    case Key::Escape:
      if (!view_.typed.empty()) {
        view_.typed.clear();
        return Action::Continue;
      }
      if (view_.page != Page::Pattern) {
        view_.page = Page::Pattern;
        return Action::Continue;
      }
      return Action::Quit;
    case Key::Backspace:
      if (!view_.typed.empty()) view_.typed.pop_back();
      return Action::Continue;
    case Key::Up:
    case Key::Down:
      view_.pageScroll = std::max(0, view_.pageScroll + (press.key == Key::Up ? -1 : 1));
      view_.pageScroll = std::min(view_.pageScroll, std::max(0, static_cast<int>(view_.pageLines.size()) - 1));
      return Action::Continue;
    case Key::Space:
      if (player_.Pause(!view_.paused)) {
        view_.paused = !view_.paused;
        context_.Notice(view_.paused ? "paused at " + ClockText(ClockFrame(heard), view_.rate) : "playing");
      }
      return Action::Continue;
    case Key::Left:
    case Key::Right: {
      const int target = heard.order + (press.key == Key::Left ? -1 : 1);
      if (target >= 0 && target < song_.songLength) {
        if (!SeekOrder(target)) return Action::Fail;
        context_.Notice("to order " + std::to_string(target));
      }
      return Action::Continue;
    }
    case Key::Character: break;
  }
  const char c = press.character;
  if (c >= '0' && c <= '9') {
    if (view_.typed.size() < MaxTypedDigits) view_.typed += c;
    return Action::Continue;
  }
  return HandleCharacter(c, TypedNumber(), heard.frame);
}

PlaySession::Action PlaySession::HandleCharacter(char c, int number, int64_t here) {
  switch (c) {
    case ',':
    case '.': {
      const int64_t target = here + (c == ',' ? -1 : 1) * int64_t{SeekStepSeconds} * view_.rate;
      if (!absolute_ && target < 0) return Action::Continue;
      if (endFrame_ >= 0 && absolute_ && target >= endFrame_) return Action::Next;  // past the end: done
      return SeekFrame(absolute_ ? target : std::max<int64_t>(target, 0)) ? Action::Continue : Action::Fail;
    }
    case 't':
      if (number < 0) return Action::Continue;
      if (endFrame_ >= 0 && int64_t{number} * view_.rate >= endFrame_) {
        context_.Notice("second " + std::to_string(number) + " lies past the end (" +
                        ClockText(endFrame_, view_.rate) + ")");
        return Action::Continue;
      }
      return SeekFrame(StartFrameAt(number, view_.rate)) ? Action::Continue : Action::Fail;
    case 'o':
      if (number < 0 || number >= song_.songLength) {
        context_.Notice("no order position " + std::to_string(number) + " (0.." +
                        std::to_string(song_.songLength - 1) + ")");
        return Action::Continue;
      }
      if (!SeekOrder(number)) return Action::Fail;
      context_.Notice("to order " + std::to_string(number));
      return Action::Continue;
    case 'm':
    case 's': {
      if (number < 1 || number > view_.channels) {
        context_.Notice("no channel " + std::to_string(number) + " (1.." + std::to_string(view_.channels) + ")");
        return Action::Continue;
      }
      uint32_t& set = c == 'm' ? view_.mix.muted : view_.mix.soloed;
      set ^= 1u << (number - 1);
      ApplyMix();
      const bool on = (set >> (number - 1)) & 1;
      context_.Notice(std::string(c == 'm' ? (on ? "muted" : "unmuted") : (on ? "solo" : "solo off")) + " channel " +
                      std::to_string(number));
      return Action::Continue;
    }
    case 'u':
      view_.mix = {};
      ApplyMix();
      context_.Notice("all channels on");
      return Action::Continue;
    case '[': view_.firstChannel = std::max(0, view_.firstChannel - 1); return Action::Continue;
    case ']': view_.firstChannel = std::min(view_.channels - 1, view_.firstChannel + 1); return Action::Continue;
    case 'n': return Action::Next;
    case 'p': return Action::Previous;
    case '-':
    case '+':
    case '=':
      ChangeGainAndSeparation(context_.settings.gainDb + (c == '-' ? -GainStepDb : GainStepDb),
                              context_.settings.stereoSeparation);
      return Action::Continue;
    case '<':
    case '>':
      ChangeGainAndSeparation(context_.settings.gainDb,
                              context_.settings.stereoSeparation + (c == '<' ? -SeparationStep : SeparationStep));
      return Action::Continue;
    case 'i': TogglePage(Page::Info); return Action::Continue;
    case 'l': TogglePage(Page::Queue); return Action::Continue;
    default: return Action::Continue;
  }
}

SongFailure PlaySession::Start(bool& started) {
  started = false;
  if (SongFailure failure = CheckOrderPosition(loaded_, context_.request.options.span.order)) return failure;
  PlayerSettings settings = context_.settings;
  settings.bufferMilliseconds = std::max(PlayBufferMilliseconds, MinBufferMilliseconds);
  player_.SetSettings(settings);
  view_.rate = player_.Settings().rate;
  view_.title = loaded_.info.title.empty() ? SongName(loaded_.path)
                                           : loaded_.info.title + "  (" + SongName(loaded_.path) + ")";
  view_.channels = std::min<int>(song_.channelCount, MaxChannels);
  view_.songLength = song_.songLength;
  view_.mix = {};
  view_.firstChannel = 0;
  view_.typed.clear();
  view_.gainDb = context_.settings.gainDb;
  view_.stereoSeparation = context_.settings.stereoSeparation;
  infoLines_ = InfoPageLines(loaded_.info, song_);
  if (view_.page == Page::Info) view_.pageLines = infoLines_;

  const SongSpan& span = context_.request.options.span;
  const int64_t cap = CapFramesAt(view_.rate);
  length_ = player_.SongLengthFrames(&song_, span.loops);
  const int64_t firstPass = span.loops == 1 ? length_ : player_.SongLengthFrames(&song_, 1);
  OrderWalker walker(song_.songLength, firstPass >= 0 ? firstPass : cap);
  int64_t walkEnd = cap;
  if (!context_.repeatSong && span.seconds <= 0.0 && length_ >= 0) walkEnd = length_;
  player_.Walk(&song_, walkEnd, walker);
  orderFirstFrame_ = std::move(walker.firstFrame);
  events_ = std::move(walker.events);
  rowFirstFrame_ = std::move(walker.rowFirstFrame);

  const int64_t asked = std::llround(span.seconds * view_.rate);
  const int64_t start = span.start ? StartFrameAt(*span.start, view_.rate) : orderFirstFrame_[span.order];
  const bool toEnd = !context_.repeatSong && span.seconds <= 0.0 && length_ >= 0;
  if (span.start && (start > cap || (toEnd && start >= length_))) {
    return {ExitBadUsage, "--start " + ClockText(start, view_.rate) + " lies past the end of " + SongName(loaded_.path) +
                              " (" + ClockText(length_ >= 0 ? length_ : cap, view_.rate) + ")"};
  }
  if (context_.repeatSong) {
    endFrame_ = -1;
  } else if (span.seconds > 0.0) {
    endFrame_ = start >= 0 ? start + asked : -1;
    afreshEndFrame_ = asked;
  } else {
    endFrame_ = length_ >= 0 ? length_ : cap;
  }
  view_.endFrame = endFrame_ >= 0 ? endFrame_ : afreshEndFrame_ >= 0 && start < 0 ? afreshEndFrame_ : length_;
  started = span.start ? SeekFrame(start) : SeekOrder(span.order);
  return {};
}

Outcome PlaySession::Run(SongFailure& failure) {
  bool started = false;
  failure = Start(started);
  if (failure) return Outcome::Ended;
  if (!started) return Outcome::DeviceFailed;
  if (!context_.keyboard->active() && !context_.keysNoticed) {
    context_.keysNoticed = true;
    context_.Notice("xmtool play: keys cannot be read (" + context_.keyboard->why() +
                    "); playing to the end, Ctrl-C stops");
  }
  if (!context_.screen && context_.view.songs > 1) {
    context_.Print("song " + std::to_string(view_.song) + "/" + std::to_string(view_.songs) + ": " +
                   SongName(loaded_.path) + (loaded_.info.title.empty() ? "" : "  " + loaded_.info.title));
  }
  Outcome outcome = Outcome::Ended;
  for (;;) {
    if (StopSignal.load() != 0) {
      outcome = Outcome::Stopped;
      break;
    }
    if (context_.outputFailed) {
      outcome = Outcome::OutputFailed;
      break;
    }
    HeardBlock heard;
    if (!player_.Heard(heard)) break;
    if (!context_.screen) {
      if (absolute_) {
        PrintEventsUpTo(Ended(heard) ? endFrame_ : heard.frame);
      } else if (heard.order != lastOrder_) {
        context_.Print(PositionLine(view_, heard.order, heard.row, heard.speed, heard.bpm, heard.frame, song_));
        lastOrder_ = heard.order;
      }
      if (context_.outputFailed) continue;
    }
    if (Ended(heard)) break;
    HeardBlock shown = heard;
    shown.frame = ClockFrame(heard);
    if (context_.screen) {
      context_.display->TakeResize();
      const std::vector<std::string> lines =
          ScreenLines(view_, shown, song_, context_.display->columns(), context_.display->lines());
      std::string frame;
      for (size_t i = 0; i < lines.size(); ++i) frame += (i ? "\n" : "") + lines[i];
      context_.display->Draw(frame);
    }
    Action action = Action::Continue;
    if (context_.keyboard->active()) {
      action = HandleKey(context_.keyboard->ReadKey(ScreenRefreshMs), heard);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ScreenRefreshMs));
    }
    if (action == Action::Continue) continue;
    outcome = action == Action::Quit ? Outcome::Quit
              : action == Action::Next ? Outcome::Next
              : action == Action::Previous ? Outcome::Previous
                                           : Outcome::DeviceFailed;
    break;
  }
  player_.Stop();
  return outcome;
}

// The list page's lines: each song's place and name, the one playing marked, those skipped with why.
std::vector<std::string> QueueLines(const std::vector<std::string>& songs, const std::vector<std::string>& skipped,
                                    size_t playing) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < songs.size(); ++i) {
    std::string line = (i == playing ? "> " : "  ") + std::to_string(i + 1) + ". " + SongName(songs[i]);
    if (!skipped[i].empty()) line += "  (skipped: " + skipped[i] + ")";
    lines.push_back(std::move(line));
  }
  return lines;
}

int RunPlay(PlayRequest& request) {
  std::string error;
  const AudioDeviceFactory device = ChooseSoundDevice(request.device, error);
  if (device == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return ExitBadInput;
  }
  std::vector<std::string> problems;
  std::vector<std::string> songs = ExpandSongs(request.songs, problems);
  int exitCode = ExitOk;
  for (const std::string& problem : problems) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    exitCode = ExitBadInput;
  }
  if (songs.empty()) return ExitBadInput;
  if (std::count(songs.begin(), songs.end(), "-") > 1) {
    std::fprintf(stderr, "standard input holds one song: - is given more than once\n");
    return ExitBadUsage;
  }
  if (request.shuffle) std::shuffle(songs.begin(), songs.end(), std::mt19937_64{std::random_device{}()});

  PlayContext context{request};
  context.device = device;
  context.settings = request.options.settings;
  context.repeatSong = request.repeat && songs.size() == 1;
  context.view.songs = static_cast<int>(songs.size());
  context.view.utf8 = TerminalSpeaksUtf8();
  if (request.options.verbosity == Verbosity::Verbose) {
    static const char* const interpolations[] = {"nearest", "linear", "cubic", "sinc"};
    const PlayerSettings& s = context.settings;
    std::fprintf(stderr, "xmtool play: %s, %d Hz, %s, %s, separation %d %%, gain %+.1f dB, profile %s, %s\n",
                 Count(static_cast<int64_t>(songs.size()), "song").c_str(), s.rate, s.channels == 1 ? "mono" : "stereo",
                 interpolations[static_cast<int>(s.interpolation)], s.stereoSeparation, s.gainDb,
                 s.profile ? ProfileName(*s.profile) : "each song's own",
                 request.device.empty() ? "the default sound device" : ("sound device " + request.device).c_str());
  }

  CatchStopSignals();
  context.screen = OutputIsTerminal();
  KeyboardTerminal keyboard;
  context.keyboard = &keyboard;
  std::optional<ScreenTerminal> screen;
  if (context.screen) {
    screen.emplace();
    context.display = &*screen;
  }

  // A song read from standard input is read once and kept: the list may come back to it.
  std::optional<ToolSong> standardInput;
  std::vector<std::string> skipped(songs.size());
  size_t failedInARow = 0;
  bool deviceFailed = false;
  for (size_t index = 0; index < songs.size();) {
    const std::string& path = songs[index];
    ToolSong fresh;
    const ToolSong* loaded = &fresh;
    SongFailure failure;
    if (path == "-" && standardInput) {
      loaded = &*standardInput;
    } else {
      failure = LoadToolSong(path, fresh);
      if (!failure && path == "-") loaded = &standardInput.emplace(std::move(fresh));
    }
    Outcome outcome = Outcome::Ended;
    if (!failure) {
      if (request.options.verbosity != Verbosity::Quiet && !context.screen) {
        for (const std::string& warning : loaded->warnings)
          std::fprintf(stderr, "%s: repaired: %s\n", SongName(path).c_str(), warning.c_str());
      }
      context.view.song = static_cast<int>(index) + 1;
      context.queueLines = QueueLines(songs, skipped, index);
      if (context.view.page == Page::Queue) context.view.pageLines = context.queueLines;
      PlaySession session(context, *loaded);
      outcome = session.Run(failure);
    }
    if (failure) {
      context.Failure(failure.message);
      skipped[index] = failure.message;
      exitCode = WorseExit(exitCode, failure.exitCode);
      // A list whose every song fails once round ends there, --repeat or not.
      if (++failedInARow >= songs.size()) break;
    } else {
      failedInARow = 0;
    }
    if (outcome == Outcome::Quit || outcome == Outcome::Stopped || outcome == Outcome::OutputFailed) break;
    if (outcome == Outcome::DeviceFailed) {
      deviceFailed = true;
      break;
    }
    if (outcome == Outcome::Previous) {
      index = index > 0 ? index - 1 : 0;
      continue;
    }
    ++index;
    if (index == songs.size() && request.repeat && !context.repeatSong) index = 0;
  }
  screen.reset();
  for (const std::string& line : context.deferred) std::fprintf(stderr, "%s\n", line.c_str());
  if (deviceFailed) {
    std::fprintf(stderr, "no sound device: %s; PELVOXA_AUDIO=clock plays silently on the system clock instead\n",
                 SoundDeviceError().empty() ? "it cannot be opened" : SoundDeviceError().c_str());
    return ExitBadInput;
  }
  if (context.outputFailed) return ExitBadInput;  // the reason is on stderr already
  if (const int signal = StopSignal.load(); signal != 0) return ExitSignalBase + signal;
  return exitCode;
}

}  // namespace

void AddPlayCommand(CLI::App& app, int& exitCode) {
  CLI::App* play = app.add_subcommand(
      "play",
      "Play songs through the sound card, one after another, with a view of the position and the pattern on "
      "a terminal");
  play->footer(
      "SONG is a file, a folder (its songs, through its subfolders, in name order) or - (standard input); a "
      "song that does not load is skipped with its reason.\n"
      "Keys: space pause; left/right previous/next order position; , and . back and on 5 seconds; n and p next "
      "and previous song; a number then o (order position), t (second), m (mute channel) or s (solo channel); u "
      "all channels on; [ and ] move the pattern view; - and + gain; < and > stereo separation; i the song's "
      "message and instruments; l the list; q or Escape quits. Keys are read from the terminal even when output "
      "is redirected.\n"
      "PELVOXA_AUDIO=clock plays silently on the system clock instead of the sound card.");
  auto request = std::make_shared<PlayRequest>();
  AddSongArguments(*play, request->songs, true, "the songs: files, folders, or - for one from standard input");
  CLI::Option* repeat = play->add_flag(
      "-r,--repeat", request->repeat,
      "one song: play on past its end, round its loop, until q; several: start the list again after its last");
  play->add_flag("--shuffle", request->shuffle, "play the list in a random order");
  play->add_option("--device", request->device, "the sound device to play through, by name (xmtool devices)")
      ->type_name("NAME");
  AddSharedOptions(*play, request->options,
                   StartOptions | LengthOptions | MixOptions | ProfileOption | VerbosityOptions);
  repeat->excludes(play->get_option("--seconds"))->excludes(play->get_option("--loops"));
  play->callback([request, &exitCode] { exitCode = RunPlay(*request); });
}
