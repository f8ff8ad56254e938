// The wobbling logo: 480 one-line sprites, each shifted sideways by a sine wave whose amplitude
// follows song time, dies down to rest and grows again until the timeline switches it off.
#include <cmath>

#include "show/display.h"
#include "show/effects.h"
#include "show/resources.h"
#include "show/show_state.h"

float WobbleAmplitudeAt(float seconds) {
  // 25.4 as a 32-bit float: the raw value is exactly 0 at 12.7 s.
  float amplitude = (seconds * 2.0f - 25.4f) * 40.0f;
  // A dead zone of 40 pixels holds the logo still from 12.7 s to 13.2 s. Negative values stay as
  // they are: they draw the same wave upside down while it dies away.
  if (amplitude > 0.0f) amplitude = amplitude < 40.0f ? 0.0f : amplitude - 40.0f;
  return amplitude;
}

void StepLogoWobble() {
  wobbleAmplitude = WobbleAmplitudeAt(songSeconds);
  const float phase = songSeconds * 15.0f;
  for (int y = 0; y < LogoLineCount; ++y) {
    const float angle = static_cast<float>(y) / 20.0f + phase;
    const auto offset = static_cast<float>(std::sin(static_cast<double>(angle)) * wobbleAmplitude);
    DrawSpriteOpaque(LogoLineSprites + y, ScreenCoordinate(offset), y);
  }
}
