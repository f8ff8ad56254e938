// The bouncers: five sprites flying at constant speed that rebound from the screen's edges. They
// move by song time, so their path does not depend on the frame rate.
#include "show/display.h"
#include "show/effects.h"
#include "show/resources.h"
#include "show/show_state.h"

namespace {

// The 90 x 101 sprite touches the right edge at 550 and sinks 11 rows below the bottom at 390.
constexpr float RightBound = 550.0f;
constexpr float BottomBound = 390.0f;

}  // namespace

void InitBouncers() {
  for (int i = 0; i < BouncerCount; ++i) {
    bouncerVelocityX[i] = static_cast<float>(100 - RandomUpTo(200)) / 50.0f;  // -2..2
    bouncerVelocityY[i] = static_cast<float>(100 - RandomUpTo(200)) / 50.0f;
    bouncerX[i] = static_cast<float>(RandomUpTo(550));
    bouncerY[i] = static_cast<float>(RandomUpTo(380));  // not 390: they start wholly on screen
  }
}

void StepBouncers() {
  const float step = FrameStep();
  for (int i = 0; i < BouncerCount; ++i) {
    bouncerX[i] += bouncerVelocityX[i] * step;
    bouncerY[i] += bouncerVelocityY[i] * step;
    // A crossing is set onto the bound, not reflected; a value exactly on a bound is no crossing.
    if (bouncerX[i] < 0.0f) {
      bouncerX[i] = 0.0f;
      bouncerVelocityX[i] = -bouncerVelocityX[i];
    }
    if (bouncerX[i] > RightBound) {
      bouncerX[i] = RightBound;
      bouncerVelocityX[i] = -bouncerVelocityX[i];
    }
    if (bouncerY[i] < 0.0f) {
      bouncerY[i] = 0.0f;
      bouncerVelocityY[i] = -bouncerVelocityY[i];
    }
    if (bouncerY[i] > BottomBound) {
      bouncerY[i] = BottomBound;
      bouncerVelocityY[i] = -bouncerVelocityY[i];
    }
    DrawSpriteKeyed(BouncerSprite, ScreenCoordinate(bouncerX[i]), ScreenCoordinate(bouncerY[i]));
  }
}
