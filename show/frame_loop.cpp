// Start-up around the open display, and the frame loop with the timeline: which effects run, in
// which order within a frame, and the song positions that switch them. Nothing here allocates.
#include "show/frame_loop.h"

#include "pelvoxa/default_player.h"
#include "show/effects.h"
#include "show/resources.h"
#include "show/show_state.h"

namespace {

constexpr int ScreenDepth = 32;
// Order positions of the song that the timeline turns on.
constexpr int LogoOrder = 2;
constexpr int StarsOrder = 5;
constexpr int TrailOrder = 10;
// The wobble ends once its clamped amplitude exceeds this many pixels.
constexpr float WobbleLimit = 240.0f;

void ReadSongPosition(SongPosition& position) {
  songOrder = static_cast<int8_t>(position.Order());
  songRow = static_cast<int8_t>(position.Row());
  songSeconds = static_cast<float>(position.TimeMilliseconds()) / 1000.0f;
}

// Each bit is tested when its step comes, so a change made by an earlier step already counts in
// the same frame; the drawing order, bottom to top, is the order of the steps.
void DrawEffects() {
  if (ShowState & StateLoading) {
    DrawLoadingScreen();
    if (songOrder == LogoOrder) ShowState = StateScroller | StateWobble;
  }
  if (ShowState & StateStars) {
    StepStars();
    // Toggles stars off and bouncers off, trail on; tested only here, so without stars order 10
    // changes nothing.
    if (songOrder == TrailOrder) ShowState ^= StateStars | StateBouncers | StateTrail;
  }
  if (ShowState & StateBouncers) {
    StepBouncers();
    if (songOrder == StarsOrder) ShowState |= StateStars;
    lastStepSeconds = songSeconds;
  }
  if (ShowState & StateTrail) StepTrail();
  if (ShowState & StateWobble) {
    StepLogoWobble();
    if (wobbleAmplitude > WobbleLimit) {
      ShowState = (ShowState & ~StateWobble) | StateBouncers;
      // The bouncers' first step then moves them by one frame's time, not by the time since start.
      lastStepSeconds = songSeconds;
    }
  }
  if (ShowState & StateScroller) DrawScrollText();
}

}  // namespace

int PlayerSongPosition::Order() { return GetSongOrder(song_); }
int PlayerSongPosition::Row() { return GetSongRow(song_); }
int32_t PlayerSongPosition::TimeMilliseconds() { return GetSongTime(song_); }

bool OpenShowDisplay(Presenter& presenter, Keyboard& keyboard) {
  ResetShowVariables();
  if (OpenFullScreen(presenter, ScreenWidth, ScreenHeight, ScreenDepth, WindowTitle) == 0) return false;
  OpenKeyboard(keyboard);
  return true;
}

void PrepareShow() {
  LoadShowImages();
  CutLogoLines();
  MakeScrollFont();
  // A fixed seed: every run starts its bouncers and stars at the same places.
  SeedRandom(ShowSeed);
  InitBouncers();
  InitStars();
  InitTrail();
}

bool RunFrame(SongPosition& position) {
  ReadSongPosition(position);
  FillScreen(0, 0, 0);
  DrawEffects();
  PresentFrame();
  SleepMilliseconds(1);
  PollKeyboard();
  return !IsKeyDown(EscapeKey) && songOrder != FinalOrder;
}

void BeginShow() { ShowState = StateLoading; }

void RunShow(SongPosition& position, const std::atomic<bool>* stopRequested) {
  BeginShow();
  while (RunFrame(position)) {
    if (stopRequested != nullptr && stopRequested->load()) break;
  }
}
