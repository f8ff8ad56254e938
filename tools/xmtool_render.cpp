// xmtool render: a song mixed offline to a 16-bit stereo WAV file at 44100 Hz, on the player's own
// block path. By default up to the frame where the song ends (the first return to an order position
// and row already played), or for as many seconds as asked.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "player/player.h"
#include "player/render.h"
#include "player/settings.h"
#include "player/song_source.h"
#include "tools/xmtool_commands.h"

namespace {

struct RenderRequest {
  std::string songPath;
  std::string outputPath;
  double seconds = 0.0;  // 0: until the song ends
};

constexpr double MaxSeconds = 24.0 * 3600.0;

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

int RunRender(const RenderRequest& request) {
  if (!(request.seconds >= 0.0) || request.seconds > MaxSeconds) {
    std::fprintf(stderr, "--seconds must lie between 0 and %.0f\n", MaxSeconds);
    return ExitBadUsage;
  }
  std::string why;
  Song* song = LoadSongFromFile(request.songPath, &why);
  if (song == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", request.songPath.c_str(), why.c_str());
    return ExitBadInput;
  }
  SF_INFO format{};
  format.samplerate = MixRate;
  format.channels = 2;
  format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SoundFile file(sf_open(request.outputPath.c_str(), SFM_WRITE, &format));
  if (!file) {
    std::fprintf(stderr, "cannot write %s: %s\n", request.outputPath.c_str(), sf_strerror(nullptr));
    FreeSong(song);
    return ExitBadInput;
  }

  const int64_t frames =
      request.seconds > 0.0 ? std::llround(request.seconds * MixRate) : RenderUntilEnd;
  const RenderResult result = RenderSong(song, frames, [&](const int16_t* pcm, int32_t count) {
    return sf_writef_short(file.get(), pcm, count) == count;
  });
  FreeSong(song);
  const bool written = result.end != RenderEnd::Stopped && sf_close(file.release()) == 0;
  if (!written) {
    std::fprintf(stderr, "cannot write %s: the disk refused the audio\n", request.outputPath.c_str());
    return ExitBadInput;
  }
  if (result.end == RenderEnd::Cap) {
    std::fprintf(stderr, "%s never comes back to a row it played: stopped after %lld minutes\n",
                 request.songPath.c_str(), static_cast<long long>(RenderCapFrames / MixRate / 60));
  }
  std::printf("%s: %lld frames (%.3f s)%s\n", request.outputPath.c_str(), static_cast<long long>(result.frames),
              static_cast<double>(result.frames) / MixRate, result.end == RenderEnd::SongEnd ? ", to the song's end" : "");
  return ExitOk;
}

}  // namespace

void AddRenderCommand(CLI::App& app, int& exitCode) {
  CLI::App* render = app.add_subcommand("render", "Mix a song offline into a 16-bit stereo WAV file at 44100 Hz");
  auto request = std::make_shared<RenderRequest>();
  render->add_option("SONG", request->songPath, "the XM song")->required();
  render->add_option("-o,--output", request->outputPath, "the WAV file to write")->required();
  render->add_option("--seconds", request->seconds,
                     "render this many seconds, playing on past the song's end (default: up to its end, "
                     "at most 30 minutes)");
  render->callback([request, &exitCode] { exitCode = RunRender(*request); });
}
