// xmtool render: songs mixed offline on the player's own block path into 16-bit WAV, FLAC or raw
// PCM, through libsndfile where a file can be sought. One song into a file (its format by the
// extension) or onto standard output (-o -), or several into a folder, rendered side by side on
// --jobs threads with one Player each. Up to the frame where a song ends (the first return to an
// order position and row already played), or for the seconds or passes asked. The same song and
// options give the same bytes every run, on however many threads. Messages and progress go to
// stderr; standard output carries audio or nothing.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "tools/xmtool/commands.h"
#include "tools/xmtool/options.h"
#include "tools/xmtool/output.h"
#include "tools/xmtool/song.h"

namespace {

constexpr int MaxJobs = 64;
constexpr int ProgressWidth = 40;
constexpr auto ProgressInterval = std::chrono::milliseconds(100);

struct RenderRequest {
  std::vector<std::string> songs;
  std::string output;
  std::optional<AudioFormat> format;
  bool force = false;
  int jobs = 0;  // 0: one per core
  SharedOptions options;
};

// Set from SIGINT and SIGTERM: every render stops at its next block and removes its partial file.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
extern "C" void OnStopSignal(int signal) { stopSignal.store(signal); }

// One song's render: what it writes, and how it went.
struct SongRender {
  std::string song;
  AudioTarget target;
  std::atomic<int64_t> framesDone{0};
  std::atomic<int64_t> framesTotal{0};  // 0 until the song is loaded and measured
  // Written by the rendering thread before `done` is set (release), read after it (acquire).
  SongFailure failure;
  std::vector<std::string> lines;
  std::atomic<bool> done{false};
};

std::string ReportLine(const SongRender& render, const SpanFrames& span, int64_t frames, int32_t rate,
                       const SongSpan& asked, bool several) {
  std::string line = several ? render.song + " -> " : "";
  line += (render.target.path == "-" ? std::string("standard output") : render.target.path) + ": " +
          std::to_string(frames) + " frames (" + SecondsText(frames, rate) + " s)";
  if (span.capped) return line;
  if (span.toEnd) line += asked.loops > 1 ? ", " + std::to_string(asked.loops) + " passes" : ", to the song's end";
  return line;
}

void RenderOneSong(SongRender& render, const RenderRequest& request, bool several) {
  ToolSong loaded;
  if (SongFailure failure = LoadToolSong(render.song, loaded)) {
    render.failure = failure;
    return;
  }
  for (const std::string& warning : loaded.warnings) render.lines.push_back(render.song + ": repaired: " + warning);
  Player player;
  player.SetSettings(request.options.settings);
  const int32_t rate = player.Settings().rate;
  const int channels = player.Settings().channels;
  SpanFrames span;
  if (SongFailure failure = FramesOfSpan(player, loaded, request.options.span, span)) {
    render.failure = failure;
    return;
  }
  const int64_t frames = span.end - span.start;
  render.framesTotal.store(frames);
  std::string error;
  std::unique_ptr<AudioWriter> writer = OpenAudioWriter(render.target, rate, channels, frames, error);
  if (!writer) {
    render.failure = {ExitBadInput, error};
    return;
  }
  // Rendered from the song's start, handed over from the start frame on: a render from an order
  // position is the same audio as that stretch of the whole song, notes held across it included.
  int64_t position = 0;
  bool writeFailed = false;
  const RenderResult result = player.Render(loaded.song.get(), span.end, [&](const int16_t* pcm, int32_t count) {
    if (stopSignal.load() != 0) return false;
    const int64_t skip = std::clamp<int64_t>(span.start - position, 0, count);
    position += count;
    if (skip == count) return true;
    const auto handed = static_cast<int32_t>(count - skip);
    if (!writer->Write(pcm + skip * channels, handed)) {
      writeFailed = true;
      return false;
    }
    render.framesDone.fetch_add(handed, std::memory_order_relaxed);
    return true;
  });
  if (writeFailed) {
    render.failure = {ExitBadInput, writer->error()};
    return;
  }
  if (result.end == RenderEnd::Stopped) {
    render.failure = {ExitSignalBase + stopSignal.load(), "stopped: " + render.target.path + " not written"};
    return;
  }
  if (!writer->Finish()) {
    render.failure = {ExitBadInput, writer->error()};
    return;
  }
  if (span.capped) {
    render.lines.push_back(render.song + " never comes back to a row it played: stopped after " +
                           std::to_string(RenderCapFrames / MixRate / 60 * request.options.span.loops) + " minutes");
  }
  render.lines.push_back(ReportLine(render, span, frames, rate, request.options.span, several));
}

// One bar for all songs on a terminal, redrawn in place; nothing elsewhere.
class ProgressBar {
 public:
  ProgressBar() : shown_(::isatty(STDERR_FILENO) != 0) {}
  void Update(const std::vector<std::unique_ptr<SongRender>>& renders) {
    if (!shown_) return;
    int64_t done = 0, total = 0;
    int finished = 0;
    for (const auto& render : renders) {
      done += render->framesDone.load(std::memory_order_relaxed);
      total += render->framesTotal.load(std::memory_order_relaxed);
      finished += render->done.load(std::memory_order_acquire) ? 1 : 0;
    }
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    const int filled = percent * ProgressWidth / 100;
    std::string text = "\r[" + std::string(filled, '#') + std::string(ProgressWidth - filled, '-') + "] " +
                       std::to_string(percent) + "%";
    if (renders.size() > 1) text += "  " + std::to_string(finished) + "/" + std::to_string(renders.size()) + " songs";
    std::fputs(text.c_str(), stderr);
    drawn_ = true;
  }
  // Clears the bar so that a message starts on a clean line.
  void Clear() {
    if (!drawn_) return;
    std::fputs("\r\x1b[2K", stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  bool drawn_ = false;
};

// The targets of the songs: one file or standard output for one song, DIR/NAME.EXT for several (or
// for one song and an existing folder). A usage failure when they cannot be told apart.
SongFailure PlanTargets(const RenderRequest& request, std::vector<AudioTarget>& targets) {
  const std::string& output = request.output;
  std::error_code error;
  const bool folder = request.songs.size() > 1 || std::filesystem::is_directory(output, error) || output.ends_with('/');
  if (output == "-") {
    if (request.songs.size() > 1) return {ExitBadUsage, "-o - takes one song; several need -o FOLDER"};
    if (::isatty(STDOUT_FILENO)) return {ExitBadUsage, "-o - writes audio: send standard output to a pipe or a file"};
    targets.push_back({"-", request.format.value_or(AudioFormat::Wav)});
    return {};
  }
  if (!folder) {
    const std::optional<AudioFormat> named = AudioFormatOfName(output);
    if (!named && !request.format) {
      return {ExitBadUsage, "cannot tell the format of " + output +
                                ": name it .wav, .flac or .raw, or give --format wav, flac or raw"};
    }
    if (named && request.format && *named != *request.format) {
      return {ExitBadUsage, "--format " + std::string(AudioFormatName(*request.format)) + " does not match the name " +
                                output};
    }
    targets.push_back({output, request.format.value_or(named.value_or(AudioFormat::Wav))});
    return {};
  }
  if (std::filesystem::exists(output, error) && !std::filesystem::is_directory(output, error)) {
    return {ExitBadUsage, "several songs need -o FOLDER, and " + output + " is not a folder"};
  }
  const AudioFormat format = request.format.value_or(AudioFormat::Wav);
  std::map<std::string, std::string> songOfTarget;
  for (const std::string& song : request.songs) {
    const std::string name = std::filesystem::path(song).stem().string() + "." + AudioFormatName(format);
    const std::string path = (std::filesystem::path(output) / name).string();
    if (auto [at, fresh] = songOfTarget.emplace(path, song); !fresh) {
      return {ExitBadUsage, at->second + " and " + song + " would both be written to " + path};
    }
    targets.push_back({path, format});
  }
  std::filesystem::create_directories(output, error);
  if (error) return {ExitBadInput, "cannot make the folder " + output + ": " + error.message()};
  return {};
}

int RunRender(const RenderRequest& request) {
  std::vector<AudioTarget> targets;
  if (SongFailure failure = PlanTargets(request, targets)) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    return failure.exitCode;
  }
  const bool several = request.songs.size() > 1;
  std::vector<std::unique_ptr<SongRender>> renders;
  for (size_t i = 0; i < request.songs.size(); ++i) {
    auto render = std::make_unique<SongRender>();
    render->song = request.songs[i];
    render->target = targets[i];
    if (std::string refusal = RefuseTarget(targets[i], request.songs, request.force); !refusal.empty()) {
      render->failure = {ExitBadInput, refusal};
      render->done.store(true);
    }
    renders.push_back(std::move(render));
  }

  // A write to a closed pipe is a failed write with its message, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);

  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int jobs = std::min<int>(request.jobs > 0 ? request.jobs : cores, static_cast<int>(renders.size()));
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < renders.size();) {
        SongRender& render = *renders[i];
        if (render.done.load(std::memory_order_acquire)) {
        } else if (const int signal = stopSignal.load(); signal != 0) {
          // Stopped before this song began: nothing is loaded, walked or written for it.
          render.failure = {ExitSignalBase + signal, "stopped: " + render.target.path + " not written"};
        } else {
          RenderOneSong(render, request, several);
        }
        {
          const std::lock_guard lock(mutex);
          render.done.store(true, std::memory_order_release);
        }
        finished.notify_all();
      }
    });
  }

  // Reports come in the order the songs were given, each as soon as it and those before it are done.
  ProgressBar progress;
  int exitCode = ExitOk;
  for (const auto& render : renders) {
    {
      std::unique_lock lock(mutex);
      while (!render->done.load(std::memory_order_acquire)) {
        lock.unlock();
        progress.Update(renders);
        lock.lock();
        finished.wait_for(lock, ProgressInterval, [&] { return render->done.load(std::memory_order_acquire); });
      }
    }
    progress.Clear();
    for (const std::string& line : render->lines) std::fprintf(stderr, "%s\n", line.c_str());
    if (render->failure) std::fprintf(stderr, "%s\n", render->failure.message.c_str());
    exitCode = WorseExit(exitCode, render->failure.exitCode);
  }
  for (std::thread& worker : workers) worker.join();
  if (const int signal = stopSignal.load(); signal != 0) exitCode = ExitSignalBase + signal;
  return exitCode;
}

}  // namespace

void AddRenderCommand(CLI::App& app, int& exitCode) {
  CLI::App* render = app.add_subcommand(
      "render",
      "Mix songs offline into 16-bit WAV, FLAC or raw PCM: one song into -o FILE (the format by its extension: "
      ".wav, .flac, .raw) or onto standard output with -o - (WAV unless --format says otherwise), several "
      "into -o FOLDER as NAME.wav (or --format flac), --jobs at a time. An existing file is replaced only with "
      "--force, and never one of the songs");
  auto request = std::make_shared<RenderRequest>();
  AddSongArguments(*render, request->songs, true);
  render->add_option("-o,--output", request->output, "the file, - for standard output, or the folder to write")
      ->required();
  const std::map<std::string, AudioFormat> formats = {
      {"wav", AudioFormat::Wav}, {"flac", AudioFormat::Flac}, {"raw", AudioFormat::Raw}};
  auto format = std::make_shared<AudioFormat>(AudioFormat::Wav);
  CLI::Option* formatOption =
      render
          ->add_option("--format", *format,
                       "wav, flac or raw (16-bit little-endian PCM, no header): for -o - and -o FOLDER, or to "
                       "confirm a file's extension")
          ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case).description(""));
  render->add_flag("-f,--force", request->force, "replace an existing output file");
  render->add_option("-j,--jobs", request->jobs, "songs rendered at once (default: one per core)")
      ->check(CLI::Range(1, MaxJobs));
  AddSharedOptions(*render, request->options, StartOption | LengthOptions | MixOptions | ProfileOption);
  render->callback([request, format, formatOption, &exitCode] {
    if (formatOption->count() > 0) request->format = *format;
    exitCode = RunRender(*request);
  });
}
