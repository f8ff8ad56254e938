// What a frame of each phase of the show costs on the offline presenter, with the show's own images,
// font and message: the effects in their drawing order, the clear and the present (the frame loop's
// 1 ms sleep left out); and a whole capture of the intro against the 71.68 s it lasts.
#include <benchmark/benchmark.h>

#include "show/capture.h"
#include "show/display.h"
#include "show/effects.h"
#include "show/frame_loop.h"
#include "show/offline_presenter.h"
#include "show/show_state.h"

namespace {

constexpr float FrameSeconds = 1.0f / 60.0f;

// The show prepared on the offline presenter, as at the song's start.
struct PreparedShow {
  OfflinePresenter presenter{OfflinePresenter::Keep::None};
  ScriptedKeyboard keyboard;
  PreparedShow() {
    OpenShowDisplay(presenter, keyboard);
    PrepareShow();
  }
  ~PreparedShow() { CloseDisplay(); }
};

// Moves the song time on by a frame, back to from after to, so the effects keep moving.
void NextFrameTime(float from, float to) {
  songSeconds += FrameSeconds;
  if (songSeconds > to) {
    songSeconds = from;
    lastStepSeconds = from;
  }
}

void BM_LoadingFrame(benchmark::State& state) {
  PreparedShow show;
  songOrder = 1;
  songRow = 32;
  for (auto _ : state) {
    FillScreen(0, 0, 0);
    DrawLoadingScreen();
    PresentFrame();
  }
}
BENCHMARK(BM_LoadingFrame)->Unit(benchmark::kMillisecond);

// 480 line sprites and the 655-character message, the wave at its widest.
void BM_WobbleFrame(benchmark::State& state) {
  PreparedShow show;
  songOrder = 2;
  songSeconds = 9.7f;
  for (auto _ : state) {
    FillScreen(0, 0, 0);
    StepLogoWobble();
    DrawScrollText();
    PresentFrame();
    NextFrameTime(9.7f, 16.2f);
  }
}
BENCHMARK(BM_WobbleFrame)->Unit(benchmark::kMillisecond);

void BM_BouncersAndStarsFrame(benchmark::State& state) {
  PreparedShow show;
  songOrder = 6;
  songSeconds = lastStepSeconds = 24.4f;
  for (auto _ : state) {
    FillScreen(0, 0, 0);
    StepStars();
    StepBouncers();
    lastStepSeconds = songSeconds;
    DrawScrollText();
    PresentFrame();
    NextFrameTime(24.4f, 43.7f);
  }
}
BENCHMARK(BM_BouncersAndStarsFrame)->Unit(benchmark::kMillisecond);

void BM_TrailFrame(benchmark::State& state) {
  PreparedShow show;
  songOrder = 11;
  songSeconds = 48.7f;
  for (auto _ : state) {
    FillScreen(0, 0, 0);
    StepTrail();
    DrawScrollText();
    PresentFrame();
    NextFrameTime(48.7f, 68.1f);
  }
}
BENCHMARK(BM_TrailFrame)->Unit(benchmark::kMillisecond);

class DiscardingSink final : public CaptureSink {
 public:
  void Start(int64_t, int64_t) override {}
  bool WriteFrame(const CapturedFrame&) override { return true; }
  bool WriteAudio(const int16_t*, int32_t) override { return true; }
};

// The whole intro at 60 fps, without encoding: real_time_factor is the intro's length over the
// capture's wall time (above 1: faster than real time).
void BM_WholeCapture(benchmark::State& state) {
  DiscardingSink sink;
  int64_t audioFrames = 0;
  for (auto _ : state) audioFrames += CaptureIntro(CaptureSettings{}, sink).audioFrames;
  const double audioSeconds = static_cast<double>(audioFrames) / 44100.0;
  state.counters["real_time_factor"] =
      benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeCapture)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
