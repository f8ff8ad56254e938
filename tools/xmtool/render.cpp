// xmtool render: songs mixed offline on the player's own block path into WAV, FLAC or raw PCM of
// 16 or 24 bits or 32-bit floats. One song into a file (its format by the extension) or onto
// standard output (-o -), or several into a folder, rendered side by side on --jobs threads with one
// Player each. Up to the frame where a song ends (the first return to an order position and row
// already played), or for the seconds or passes asked; from the song's start, an order position, or
// the frame --start names. The same song and options give the same bytes every run, on however many
// threads. Messages and progress go to stderr; standard output carries audio or nothing.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "tools/xmtool/commands.h"
#include "tools/xmtool/options.h"
#include "tools/xmtool/output.h"
#include "tools/xmtool/signals.h"
#include "tools/xmtool/song.h"

#ifndef PELVOXA_VERSION
#define PELVOXA_VERSION "unknown"
#endif

namespace {

constexpr int MaxJobs = 64;
constexpr int ProgressWidth = 40;
constexpr auto ProgressInterval = std::chrono::milliseconds(100);
// The folder name a song read from standard input is rendered under.
constexpr const char* StandardInputStem = "stdin";

struct RenderRequest {
  std::vector<std::string> songs;
  std::string output;
  std::optional<AudioFormat> format;
  SampleFormat sample = SampleFormat::Int16;
  bool force = false;
  int jobs = 0;  // 0: one per core
  SharedOptions options;
};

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

std::string TargetName(const AudioTarget& target) { return target.path == "-" ? "standard output" : target.path; }

std::string ReportLine(const SongRender& render, const SpanFrames& span, int64_t frames, int32_t rate,
                       const SongSpan& asked, bool several) {
  std::string line = several ? SongName(render.song) + " -> " : "";
  line += TargetName(render.target) + ": " + std::to_string(frames) + " frames (" + SecondsText(frames, rate) + " s)";
  if (span.capped) return line;
  if (span.toEnd) line += asked.loops > 1 ? ", " + std::to_string(asked.loops) + " passes" : ", to the song's end";
  return line;
}

// What -v says about a render: the settings it mixed with and how fast it went.
std::string SettingsLine(const SongRender& render, const Player& player, const Song& song, SampleFormat sample) {
  static const char* const interpolations[] = {"nearest", "linear", "cubic", "sinc"};
  const PlayerSettings& s = player.Settings();
  char gain[32];
  std::snprintf(gain, sizeof gain, "%+.1f dB", s.gainDb);
  return SongName(render.song) + ": " + AudioFormatName(render.target.format) + ", " + SampleFormatName(sample) +
         " bits, " + std::to_string(s.rate) + " Hz, " + (s.channels == 1 ? "mono" : "stereo") + ", " +
         interpolations[static_cast<int>(s.interpolation)] + ", separation " + std::to_string(s.stereoSeparation) +
         " %, gain " + gain + ", profile " + ProfileName(player.ProfileFor(song));
}

AudioTags TagsOf(const ToolSong& loaded) {
  return {loaded.info.title, loaded.info.message, loaded.info.tracker, "xmtool " PELVOXA_VERSION};
}

void RenderOneSong(SongRender& render, const RenderRequest& request, bool several) {
  const Verbosity verbosity = request.options.verbosity;
  ToolSong loaded;
  if (SongFailure failure = LoadToolSong(render.song, loaded)) {
    render.failure = failure;
    return;
  }
  if (verbosity != Verbosity::Quiet) {
    for (const std::string& warning : loaded.warnings)
      render.lines.push_back(SongName(render.song) + ": repaired: " + warning);
  }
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
  const AudioShape shape{rate, channels, request.sample, frames};
  std::unique_ptr<AudioWriter> writer = OpenAudioWriter(render.target, shape, TagsOf(loaded), request.force, error);
  if (!writer) {
    render.failure = {ExitBadInput, error};
    return;
  }
  if (verbosity == Verbosity::Verbose) {
    render.lines.push_back(SettingsLine(render, player, *loaded.song, request.sample));
  }

  // From an order position: rendered from the song's start, handed over from the start frame on, so
  // that it is the same audio as that stretch of the whole song, notes held across it included.
  // From --start: rendered from that frame as a seek reaches it, the audio play gives after a seek.
  const int64_t skipTo = span.seeked ? 0 : span.start;
  int64_t position = 0;
  bool writeFailed = false;
  const auto deliver = [&](const auto* pcm, int32_t count) {
    if (StopSignal.load() != 0) return false;
    const int64_t skip = std::clamp<int64_t>(skipTo - position, 0, count);
    position += count;
    if (skip == count) return true;
    const auto handed = static_cast<int32_t>(count - skip);
    if (!writer->Write(pcm + skip * channels, handed)) {
      writeFailed = true;
      return false;
    }
    render.framesDone.fetch_add(handed, std::memory_order_relaxed);
    return true;
  };
  const auto started = std::chrono::steady_clock::now();
  const Song* song = loaded.song.get();
  RenderResult result;
  if (request.sample == SampleFormat::Int16) {
    const PcmSink sink = [&](const int16_t* pcm, int32_t count) { return deliver(pcm, count); };
    result = span.seeked ? player.RenderAt(song, span.start, frames, sink) : player.Render(song, span.end, sink);
  } else {
    const FloatPcmSink sink = [&](const float* pcm, int32_t count) { return deliver(pcm, count); };
    result = span.seeked ? player.RenderAt(song, span.start, frames, sink) : player.Render(song, span.end, sink);
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (writeFailed) {
    render.failure = {ExitBadInput, writer->error()};
    return;
  }
  if (result.end == RenderEnd::Stopped) {
    const int signal = StopSignal.load();
    render.failure = {ExitSignalBase + signal, "stopped: " + TargetName(render.target) + " not written"};
    return;
  }
  if (!writer->Finish()) {
    render.failure = {ExitBadInput, writer->error()};
    return;
  }
  if (verbosity == Verbosity::Quiet) return;
  if (span.capped) render.lines.push_back(SongName(render.song) + ": " + CapNote(request.options.span) + "; stopped there");
  std::string line = ReportLine(render, span, frames, rate, request.options.span, several);
  if (verbosity == Verbosity::Verbose && took > 0.0) {
    char speed[64];
    std::snprintf(speed, sizeof speed, "; rendered in %.2f s, %.0fx real time", took,
                  static_cast<double>(frames) / rate / took);
    line += speed;
  }
  render.lines.push_back(line);
}

// One bar for all songs on a terminal, redrawn in place; nothing elsewhere, nor with -q.
class ProgressBar {
 public:
  explicit ProgressBar(bool wanted) : shown_(wanted && ::isatty(STDERR_FILENO) != 0) {}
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
// for one song and an existing folder), NAME keeping the song's extension where another song's name
// differs from it only there. A usage failure when they cannot be told apart.
SongFailure PlanTargets(const RenderRequest& request, std::vector<AudioTarget>& targets) {
  const std::string& output = request.output;
  std::error_code error;
  if (std::count(request.songs.begin(), request.songs.end(), "-") > 1) {
    return {ExitBadUsage, "standard input holds one song: - is given more than once"};
  }
  const bool isFolder = std::filesystem::is_directory(output, error);
  const bool folder = request.songs.size() > 1 || isFolder || output.ends_with('/');
  if (output == "-") {
    if (request.songs.size() > 1) return {ExitBadUsage, "-o - takes one song; several need -o FOLDER"};
    if (::isatty(STDOUT_FILENO)) return {ExitBadUsage, "-o - writes audio: send standard output to a pipe or a file"};
    targets.push_back({"-", request.format.value_or(AudioFormat::Wav)});
  } else if (!folder) {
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
  } else {
    if (std::filesystem::exists(output, error) && !isFolder) {
      return {ExitBadUsage, "several songs need -o FOLDER, and " + output + " is not a folder"};
    }
    // A name with an audio extension is a file meant for one song, not a folder to make.
    if (!isFolder && !output.ends_with('/') && AudioFormatOfName(output)) {
      return {ExitBadUsage, "several songs need -o FOLDER, and " + output + " names a file; one song at a time "
                                "goes into a file"};
    }
    const AudioFormat format = request.format.value_or(AudioFormat::Wav);
    // Songs whose names differ only in their extension (a tune as tune.mod and tune.xm) keep it:
    // tune.mod.wav and tune.xm.wav.
    std::map<std::string, std::set<std::string>> namesOfStem;
    for (const std::string& song : request.songs) {
      if (song == "-") continue;
      const std::filesystem::path path(song);
      namesOfStem[path.stem().string()].insert(path.filename().string());
    }
    std::map<std::string, std::string> songOfTarget;
    for (const std::string& song : request.songs) {
      const std::filesystem::path songPath(song);
      const bool keepExtension = song != "-" && namesOfStem[songPath.stem().string()].size() > 1;
      const std::string stem = song == "-"      ? std::string(StandardInputStem)
                               : keepExtension ? songPath.filename().string()
                                               : songPath.stem().string();
      const std::string path = (std::filesystem::path(output) / (stem + "." + AudioFormatName(format))).string();
      if (auto [at, fresh] = songOfTarget.emplace(path, song); !fresh) {
        return {ExitBadUsage, SongName(at->second) + " and " + SongName(song) + " would both be written to " + path};
      }
      targets.push_back({path, format});
    }
  }
  for (const AudioTarget& target : targets) {
    if (target.format == AudioFormat::Flac && request.sample == SampleFormat::Float32) {
      return {ExitBadUsage, "FLAC holds integer samples: --bits 16 or 24 (32f goes into WAV or raw)"};
    }
  }
  if (folder && output != "-") {
    std::filesystem::create_directories(output, error);
    if (error) return {ExitBadInput, "cannot make the folder " + output + ": " + error.message()};
  }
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

  CatchStopSignals();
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
        } else if (const int signal = StopSignal.load(); signal != 0) {
          // Stopped before this song began: nothing is loaded, walked or written for it.
          render.failure = {ExitSignalBase + signal, "stopped: " + TargetName(render.target) + " not written"};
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
  ProgressBar progress(request.options.verbosity != Verbosity::Quiet);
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
  if (const int signal = StopSignal.load(); signal != 0) exitCode = ExitSignalBase + signal;
  return exitCode;
}

}  // namespace

void AddRenderCommand(CLI::App& app, int& exitCode) {
  CLI::App* render = app.add_subcommand(
      "render", "Mix songs offline into WAV, FLAC or raw PCM: a file, standard output, or a folder of files");
  render->footer(
      "One song goes into -o FILE, in the format its extension names (.wav, .flac, .raw), or onto standard "
      "output with -o - (WAV unless --format says otherwise); several go into -o FOLDER as NAME.wav (or "
      "--format flac or raw), --jobs at a time. An existing file is replaced only with --force, and never one "
      "of the songs. FLAC keeps the song's title, message and tracker as tags; WAV its title and message.");
  auto request = std::make_shared<RenderRequest>();
  AddSongArguments(*render, request->songs, true);
  render->add_option("-o,--output", request->output, "the file, - for standard output, or the folder to write")
      ->required();
  auto format = std::make_shared<AudioFormat>(AudioFormat::Wav);
  CLI::Option* formatOption = AddChoiceOption<AudioFormat>(
      *render, "--format", *format,
      {{"wav", AudioFormat::Wav}, {"flac", AudioFormat::Flac}, {"raw", AudioFormat::Raw}},
      "raw is PCM without a header, little-endian: for -o - and -o FOLDER, or to confirm a file's extension");
  AddChoiceOption<SampleFormat>(*render, "--bits", request->sample,
                                {{"16", SampleFormat::Int16}, {"24", SampleFormat::Int24}, {"32f", SampleFormat::Float32}},
                                "16- or 24-bit integers, or 32-bit floats (WAV and raw; 1.0 is full scale, not "
                                "clipped) (default 16)");
  render->add_flag("-f,--force", request->force, "replace an existing output file, keeping its permissions");
  AddIntegerOption(*render, "-j,--jobs", request->jobs, 1, MaxJobs, "songs rendered at once (default: one per core)");
  AddSharedOptions(*render, request->options,
                   StartOptions | LengthOptions | MixOptions | ProfileOption | VerbosityOptions);
  render->callback([request, format, formatOption, &exitCode] {
    if (formatOption->count() > 0) request->format = *format;
    exitCode = RunRender(*request);
  });
}
