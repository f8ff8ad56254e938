// The star layers: two interleaved layers of 50 stars streaming left at their own speeds. A star
// that has left the screen is put back at the right until order position 9; after that the field
// empties before the timeline switches it off.
#include "show/display.h"
#include "show/effects.h"
#include "show/resources.h"
#include "show/show_state.h"

namespace {

// From this order position on, stars are no longer put back.
constexpr int LastRespawnOrder = 9;

float StarSpeed() { return -(static_cast<float>(RandomUpTo(200)) / 50.0f + 4.0f); }  // -8..-4
float StartX() { return static_cast<float>(RandomUpTo(640) + 640); }  // off the screen, to the right
float StartY() { return static_cast<float>(RandomUpTo(480)); }

void PutBackIfGone(float& x, float& y) {
  // x exactly 0 is still on screen; the star is drawn once clipped before it jumps back.
  if (x < 0.0f) {
    x = StartX();
    y = StartY();
  }
}

}  // namespace

void InitStars() {
  for (int i = 0; i < StarCount; ++i) {
    starASpeed[i] = StarSpeed();
    starAX[i] = StartX();
    starAY[i] = StartY();
    starBSpeed[i] = StarSpeed();
    starBX[i] = StartX();
    starBY[i] = StartY();
  }
}

void StepStars() {
  const float step = FrameStep();
  for (int i = 0; i < StarCount; ++i) {
    if (songOrder < LastRespawnOrder) {
      PutBackIfGone(starAX[i], starAY[i]);
      PutBackIfGone(starBX[i], starBY[i]);
    }
    starAX[i] += starASpeed[i] * step;
    starBX[i] += starBSpeed[i] * step;
    DrawSpriteKeyed(StarSpriteA, ScreenCoordinate(starAX[i]), ScreenCoordinate(starAY[i]));
    DrawSpriteKeyed(StarSpriteB, ScreenCoordinate(starBX[i]), ScreenCoordinate(starBY[i]));
  }
}
