// xmtool render: a song mixed offline on the player's own block path into a 16-bit stereo file at
// 44100 Hz, WAV or FLAC by the output's extension, through libsndfile. By default up to the frame
// where the song ends (the first return to an order position and row already played), or for as
// many seconds or passes through its loop as asked. The same song gives the same bytes every run.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "pelvoxa/pelvoxa.h"
#include "tools/xmtool_commands.h"

namespace {

struct RenderRequest {
  std::string songPath;
  std::string outputPath;
  double seconds = 0.0;  // 0: until the song ends
  int loops = 0;         // 0: one pass
};

constexpr double MaxSeconds = 24.0 * 3600.0;
constexpr int MaxLoops = 1000;
constexpr int ProgressWidth = 40;

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

bool EndsWith(std::string text, const std::string& suffix) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The frames to render: seconds asked, the passes asked, or up to the song's end; capped when the
// song does not come back to a played row within the render cap.
int64_t FramesToRender(const Song* song, const RenderRequest& request, bool& capped) {
  capped = false;
  if (request.seconds > 0.0) return std::llround(request.seconds * MixRate);
  const int passes = std::max(request.loops, 1);
  const int64_t frames = SongLengthFrames(song, passes);
  if (frames >= 0) return frames;
  capped = true;
  return RenderCapFrames * passes;
}

class ProgressBar {
 public:
  explicit ProgressBar(int64_t total) : total_(total), shown_(::isatty(STDERR_FILENO) && total > 0) {}
  void Update(int64_t done) {
    if (!shown_) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    const int filled = percent * ProgressWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(ProgressWidth - filled, '-').c_str(), percent);
  }
  void Finish() {
    if (shown_) std::fputs("\n", stderr);
  }

 private:
  int64_t total_;
  bool shown_;
  int lastPercent_ = -1;
};

int RunRender(const RenderRequest& request) {
  if (!(request.seconds >= 0.0) || request.seconds > MaxSeconds) {
    std::fprintf(stderr, "--seconds must lie between 0 and %.0f\n", MaxSeconds);
    return ExitBadUsage;
  }
  if (request.loops < 0 || request.loops > MaxLoops) {
    std::fprintf(stderr, "--loops must lie between 1 and %d\n", MaxLoops);
    return ExitBadUsage;
  }
  SongLoadReport report;
  Song* song = LoadSongFromFile(request.songPath, &report);
  if (song == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", request.songPath.c_str(), report.error.c_str());
    return ExitBadInput;
  }
  SF_INFO format{};
  format.samplerate = MixRate;
  format.channels = 2;
  format.format = (EndsWith(request.outputPath, ".flac") ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
  SoundFile file(sf_open(request.outputPath.c_str(), SFM_WRITE, &format));
  if (!file) {
    std::fprintf(stderr, "cannot write %s: %s\n", request.outputPath.c_str(), sf_strerror(nullptr));
    FreeSong(song);
    return ExitBadInput;
  }

  bool capped = false;
  const int64_t frames = FramesToRender(song, request, capped);
  ProgressBar progress(frames);
  int64_t written = 0;
  const RenderResult result = RenderSong(song, frames, [&](const int16_t* pcm, int32_t count) {
    if (sf_writef_short(file.get(), pcm, count) != count) return false;
    written += count;
    progress.Update(written);
    return true;
  });
  progress.Finish();
  FreeSong(song);
  const bool closed = result.end != RenderEnd::Stopped && sf_close(file.release()) == 0;
  if (!closed) {
    std::fprintf(stderr, "cannot write %s: the disk refused the audio\n", request.outputPath.c_str());
    return ExitBadInput;
  }
  if (capped) {
    std::fprintf(stderr, "%s never comes back to a row it played: stopped after %lld minutes\n",
                 request.songPath.c_str(), static_cast<long long>(RenderCapFrames / MixRate / 60));
  }
  std::printf("%s: %" PRId64 " frames (%.3f s)%s\n", request.outputPath.c_str(), result.frames,
              static_cast<double>(result.frames) / MixRate,
              request.seconds > 0.0 || capped ? "" : request.loops > 1 ? ", that many passes" : ", to the song's end");
  return ExitOk;
}

}  // namespace

void AddRenderCommand(CLI::App& app, int& exitCode) {
  CLI::App* render = app.add_subcommand(
      "render", "Mix a song offline into a 16-bit stereo file at 44100 Hz: FLAC for a .flac name, WAV otherwise");
  auto request = std::make_shared<RenderRequest>();
  render->add_option("SONG", request->songPath, "the XM song")->required();
  render->add_option("-o,--output", request->outputPath, "the WAV or FLAC file to write")->required();
  CLI::Option* seconds = render->add_option(
      "--seconds", request->seconds,
      "render this many seconds, playing on past the song's end (default: up to its end, at most 30 minutes)");
  render->add_option("--loops", request->loops,
                     "render this many passes: up to the song's end, then round its loop again (default 1)")
      ->excludes(seconds);
  render->callback([request, &exitCode] { exitCode = RunRender(*request); });
}
