// The trail: 30 sprites following a head that runs on a closed curve of song time. The body is the
// head's history, shifted one place per frame, so its spacing follows the frame rate.
#include <cmath>

#include "show/display.h"
#include "show/effects.h"
#include "show/resources.h"
#include "show/show_state.h"

namespace {

// Far enough off the screen that a 32 x 32 element without a position yet is not seen.
constexpr float Unplaced = -100.0f;

}  // namespace

void InitTrail() {
  for (int i = 0; i < TrailLength; ++i) {
    trailX[i] = Unplaced;
    trailY[i] = Unplaced;
  }
}

void StepTrail() {
  // Tail first: each element takes its predecessor's place of the previous frame, and the head,
  // drawn last, lies on top.
  for (int i = TrailLength - 1; i >= 0; --i) {
    if (i > 0) {
      trailX[i] = trailX[i - 1];
      trailY[i] = trailY[i - 1];
    } else {
      const float t = songSeconds;
      // 1.3 is held as a 32-bit float; that rounding is part of the curve.
      const double fast = static_cast<double>(t * 1.3f * 5.0f);
      const double slow = static_cast<double>(t * 5.0f);
      const double wide = static_cast<double>(t * 1.5f * 5.0f);
      trailX[0] = static_cast<float>(100.0 * std::sin(slow) + 100.0 * std::cos(fast) + 320.0);
      trailY[0] = static_cast<float>(100.0 * std::cos(slow) + 100.0 * std::sin(wide) + 210.0);
    }
    DrawSpriteKeyed(TrailSprite, ScreenCoordinate(trailX[i]), ScreenCoordinate(trailY[i]));
  }
}
