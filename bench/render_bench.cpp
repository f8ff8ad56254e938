// Offline render of whole songs, to where each ends, as a multiple of real time (counter
// "x_realtime": seconds of audio per second of rendering, on one core).
#include <benchmark/benchmark.h>

#include <string>

#include "pelvoxa/default_player.h"
#include "pelvoxa/render.h"
#include "pelvoxa/settings.h"
#include "pelvoxa/load.h"

namespace {

// Loads the song once, outside the timed loop, so each iteration times only a render of the whole
// song; the song is freed after the last iteration.
void RenderWhole(benchmark::State& state, const std::string& path) {
  SongLoadReport report;
  Song* song = LoadSongFromFile(path, &report);
  if (song == nullptr) {
    state.SkipWithError(("cannot load " + path + ": " + report.error).c_str());
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    // The sink keeps the PCM pointer observed so the mix is not optimised away, and returns true
    // so the render runs on to the song's end.
    const RenderResult result = RenderSong(song, RenderUntilEnd, [](const int16_t* pcm, int32_t) {
      benchmark::DoNotOptimize(pcm);
      return true;
    });
    frames += result.frames;
  }
  FreeSong(song);
  // kIsRate divides the audio seconds by the timed seconds: 10 s of audio rendered in 0.5 s gives
  // 20.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / MixRate, benchmark::Counter::kIsRate);
  // Audio seconds per iteration, which is the length of one render.
  state.counters["song_seconds"] = static_cast<double>(frames) / MixRate / static_cast<double>(state.iterations());
}

void BM_RenderOurSong(benchmark::State& state) {
  RenderWhole(state, std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm");
}

void BM_RenderCorpusSong(benchmark::State& state, const char* name) {
  RenderWhole(state, std::string(PELVOXA_CORPUS_DIR) + "/songs/" + name);
}

}  // namespace

BENCHMARK(BM_RenderOurSong)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderCorpusSong, JUHO_Ihana_paiva, "JUHO_-_Ihana_paiva.xm")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderCorpusSong, dontyou, "dontyou.xm")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderCorpusSong, roadblas, "roadblas.xm")->Unit(benchmark::kMillisecond);
