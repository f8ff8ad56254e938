// intro-capture: the intro rendered to a video file (H.264 and AAC through ffmpeg) or to a folder of
// PNG frames with the audio as WAV, frame by frame against its own audio, faster than real time and
// without a screen or a sound card. Exit 0 ok, 1 failure (with a message), 2 bad usage.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "pelvoxa/pelvoxa.h"
#include "show/capture.h"
#include "show/display.h"
#include "show/embedded_song.h"
#include "show/frame_loop.h"
#include "show/png_writer.h"
#include "tools/intro-capture/video.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitBadUsage = 2;

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
extern "C" void Interrupt(int) { interrupted.store(true); }

struct Options {
  std::string output = "intro.mp4";
  std::string pngFolder;
  int fps = 60;
  double start = 0.0;
  double end = -1.0;
  bool quiet = false;
};

// A bar on stderr, redrawn in place on a terminal at most ten times a second; elsewhere (a log) one
// line per tenth of the way.
class ProgressBar {
 public:
  explicit ProgressBar(bool quiet) : quiet_(quiet), terminal_(isatty(STDERR_FILENO) != 0) {}

  // The bar measures the frames handed over, from the range's first to its end; the frames the show
  // runs before the range (it always runs from its start) are not counted.
  void Start(int64_t first, int64_t end, int fps) {
    first_ = first;
    total_ = std::max<int64_t>(end - first, 1);
    fps_ = fps;
    begun_ = Clock::now();
  }

  void Update(int64_t index, bool final = false) {
    if (quiet_ || index == lastIndex_) return;
    const int64_t done = std::max<int64_t>(index + 1 - first_, 0);
    const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
    const auto now = Clock::now();
    const int tenth = static_cast<int>(fraction * 10);
    if (terminal_ ? !final && now - lastDrawn_ < std::chrono::milliseconds(100) : !final && tenth == lastTenth_) return;
    lastDrawn_ = now;
    lastTenth_ = tenth;
    lastIndex_ = index;
    const double wall = std::chrono::duration<double>(now - begun_).count();
    const double audio = static_cast<double>(done) / fps_;
    constexpr int Width = 30;
    const int filled = static_cast<int>(fraction * Width);
    std::fprintf(stderr, "%scapturing [%s%s] %3d%%  %6.2f s of audio  %4.1fx real time%s", terminal_ ? "\r" : "",
                 std::string(filled, '#').c_str(), std::string(Width - filled, '.').c_str(),
                 static_cast<int>(fraction * 100), audio, wall > 0 ? audio / wall : 0.0, terminal_ && !final ? "" : "\n");
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool quiet_;
  bool terminal_;
  int64_t first_ = 0;
  int64_t total_ = 1;
  int64_t lastIndex_ = -1;
  int fps_ = 60;
  int lastTenth_ = -1;
  Clock::time_point begun_{};
  Clock::time_point lastDrawn_{};
};

// Frames piped to ffmpeg, audio to the encoder's WAV.
class VideoSink final : public CaptureSink {
 public:
  VideoSink(VideoEncoder& encoder, ProgressBar& progress, int fps) : encoder_(encoder), progress_(progress), fps_(fps) {}
  void Start(int64_t first, int64_t end) override { progress_.Start(first, end, fps_); }
  bool WriteFrame(const CapturedFrame& frame) override {
    if (interrupted.load() || !encoder_.WriteFrame(frame.pixels)) return false;
    progress_.Update(frame.index);
    lastIndex = frame.index;
    return true;
  }
  bool WriteAudio(const int16_t* pcm, int32_t frames) override { return encoder_.WriteAudio(pcm, frames); }

  int64_t lastIndex = -1;

 private:
  VideoEncoder& encoder_;
  ProgressBar& progress_;
  int fps_;
};

// One PNG file per frame, named by its frame number, and the audio as audio.wav beside them.
class PngSink final : public CaptureSink {
 public:
  PngSink(std::string folder, WavWriter& audio, ProgressBar& progress, int fps)
      : folder_(std::move(folder)), audio_(audio), progress_(progress), fps_(fps) {}
  void Start(int64_t first, int64_t end) override { progress_.Start(first, end, fps_); }
  bool WriteFrame(const CapturedFrame& frame) override {
    if (interrupted.load()) return false;
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%06lld.png", static_cast<long long>(frame.index));
    if (!WritePngRgb(folder_ + name, frame.pixels, ScreenWidth, ScreenHeight)) {
      failure = "cannot write " + folder_ + name;
      return false;
    }
    progress_.Update(frame.index);
    lastIndex = frame.index;
    return true;
  }
  bool WriteAudio(const int16_t* pcm, int32_t frames) override {
    if (audio_.Write(pcm, frames)) return true;
    failure = "cannot write " + folder_ + "/audio.wav";
    return false;
  }

  int64_t lastIndex = -1;
  std::string failure;

 private:
  std::string folder_;
  WavWriter& audio_;
  ProgressBar& progress_;
  int fps_;
};

// Where the intro ends in its audio: the show stops on the first frame that hears the final order
// position, which starts here; the block that brings it (about 20 ms) and one frame more may pass
// before a frame sees it. CaptureLimitSeconds when the song never gets there.
double IntroEndSeconds(int fps) {
  const SongPtr song(LoadEmbeddedSong());
  if (!song) return CaptureLimitSeconds;
  Player player;
  const int64_t finalOrderStart = player.OrderStartFrame(song.get(), FinalOrder);
  if (finalOrderStart < 0) return CaptureLimitSeconds;
  return static_cast<double>(finalOrderStart + BlockFrames) / MixRate + 1.0 / fps;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "intro-capture: %s\n", message.c_str());
  return ExitFailure;
}

// What a capture that did not reach its end means for the user; empty when it did.
std::string CaptureFailure(const CaptureResult& result, const std::string& sinkFailure) {
  switch (result.end) {
    case CaptureEnd::ShowEnded:
    case CaptureEnd::RangeEnd:
      return result.frames > 0 ? std::string() : "no frame of the intro lies inside the time range";
    case CaptureEnd::Limit:
      return "the intro did not end within " + std::to_string(static_cast<int>(CaptureLimitSeconds)) +
             " s of audio; capture stopped there";
    case CaptureEnd::SinkFailed:
      if (interrupted.load()) return "interrupted";
      return sinkFailure.empty() ? "ffmpeg stopped taking frames" : sinkFailure;
    case CaptureEnd::Failed: return result.message;
  }
  return "unknown capture result";
}

CaptureSettings SettingsOf(const Options& options) {
  return CaptureSettings{options.fps, options.start, options.end};
}

void Report(const std::string& where, const CaptureResult& result, int fps, double wallSeconds) {
  std::printf("intro-capture: wrote %s: %lld frames at %d fps, %.2f s of audio, captured in %.1f s\n", where.c_str(),
              static_cast<long long>(result.frames), fps, static_cast<double>(result.audioFrames) / MixRate,
              wallSeconds);
}

int CaptureToVideo(const Options& options) {
  const std::string ffmpeg = FindFfmpeg();
  if (ffmpeg.empty()) {
    return Fail("ffmpeg is not installed (no ffmpeg on PATH); install the Debian package ffmpeg "
                "(scripts/install-deps.sh does), or capture PNG frames with --png DIR");
  }
  // Checked before the capture, not after half a minute of it.
  const std::filesystem::path output(options.output);
  const std::filesystem::path folder = output.has_parent_path() ? output.parent_path() : ".";
  std::error_code code;
  if (!std::filesystem::is_directory(folder, code) || access(folder.c_str(), W_OK) != 0) {
    return Fail("cannot write " + options.output + ": " + folder.string() + " is not a writable folder");
  }
  if (std::filesystem::is_directory(output, code)) return Fail("cannot write " + options.output + ": it is a folder");
  VideoEncoder encoder;
  std::string error;
  if (!encoder.Begin(ffmpeg, ScreenWidth, ScreenHeight, options.fps, &error)) return Fail(error);
  ProgressBar progress(options.quiet);
  VideoSink sink(encoder, progress, options.fps);
  const auto begun = std::chrono::steady_clock::now();
  const CaptureResult result = CaptureIntro(SettingsOf(options), sink);
  if (sink.lastIndex >= 0) progress.Update(sink.lastIndex, true);
  if (std::string failure = CaptureFailure(result, {}); !failure.empty()) return Fail(failure);
  if (!encoder.Finish(options.output, &error)) return Fail(error);
  Report(options.output, result, options.fps,
         std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
  return ExitOk;
}

int CaptureToPng(const Options& options) {
  std::error_code code;
  std::filesystem::create_directories(options.pngFolder, code);
  if (code) return Fail("cannot make the folder " + options.pngFolder + ": " + code.message());
  WavWriter audio;
  std::string error;
  if (!audio.Open(options.pngFolder + "/audio.wav", &error)) return Fail(error);
  ProgressBar progress(options.quiet);
  PngSink sink(options.pngFolder, audio, progress, options.fps);
  const auto begun = std::chrono::steady_clock::now();
  const CaptureResult result = CaptureIntro(SettingsOf(options), sink);
  audio.Close();
  if (sink.lastIndex >= 0) progress.Update(sink.lastIndex, true);
  if (std::string failure = CaptureFailure(result, sink.failure); !failure.empty()) return Fail(failure);
  Report(options.pngFolder + "/", result, options.fps,
         std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
  return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"intro-capture: renders the intro, from start-up to its last frame, to a video file "
               "(H.264 and AAC, through ffmpeg) or to PNG frames, without a screen or a sound card"};
  Options options;
  auto* output = app.add_option("-o,--output", options.output, "video file to write")->capture_default_str();
  auto* png = app.add_option("--png", options.pngFolder, "write PNG frames and audio.wav to this folder instead");
  output->excludes(png);
  app.add_option("-r,--fps", options.fps, "frames per second")
      ->capture_default_str()
      ->check(CLI::Range(MinCaptureFramesPerSecond, MaxCaptureFramesPerSecond));
  app.add_option("--start", options.start, "first second of audio to capture")
      ->capture_default_str()
      ->check(CLI::Range(0.0, CaptureLimitSeconds));
  auto* end = app.add_option("--end", options.end, "second of audio to stop at (default: the intro's end)")
                  ->check(CLI::Range(0.0, CaptureLimitSeconds));
  app.add_flag("-q,--quiet", options.quiet, "no progress bar");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return ExitBadUsage;
  }
  if (end->count() > 0 && options.end <= options.start) {
    std::fprintf(stderr, "intro-capture: --end (%g) must come after --start (%g)\n", options.end, options.start);
    return ExitBadUsage;
  }

  // A range that starts after the intro has ended holds no frame: said now, not after the whole run.
  if (const double introEnd = IntroEndSeconds(options.fps); options.start >= introEnd) {
    std::fprintf(stderr, "intro-capture: --start %g lies past the intro's end (%.2f s of audio)\n", options.start,
                 introEnd);
    return ExitBadUsage;
  }

  // Ctrl+C ends the capture after the frame in progress, so that ffmpeg and the temporary files
  // are cleaned up; a dead ffmpeg shows as a failed write, not as SIGPIPE.
  struct sigaction action = {};
  action.sa_handler = Interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  return options.pngFolder.empty() ? CaptureToVideo(options) : CaptureToPng(options);
}
