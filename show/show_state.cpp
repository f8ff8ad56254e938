// The show's variables and the two small rules every motion step shares: the song time elapsed since
// the last step, and how a float position becomes a pixel position.
#include "show/show_state.h"

#include <algorithm>
#include <cmath>

int32_t ShowState = 0;
int8_t songOrder = 0;
int8_t songRow = 0;
float songSeconds = 0.0f;
float lastStepSeconds = 0.0f;
float wobbleAmplitude = 0.0f;

float bouncerX[BouncerCount];
float bouncerY[BouncerCount];
float bouncerVelocityX[BouncerCount];
float bouncerVelocityY[BouncerCount];
float starAX[StarCount];
float starAY[StarCount];
float starASpeed[StarCount];
float starBX[StarCount];
float starBY[StarCount];
float starBSpeed[StarCount];
float trailX[TrailLength];
float trailY[TrailLength];

void ResetShowVariables() {
  ShowState = 0;
  songOrder = 0;
  songRow = 0;
  songSeconds = 0.0f;
  lastStepSeconds = 0.0f;
  wobbleAmplitude = 0.0f;
  for (float* array : {bouncerX, bouncerY, bouncerVelocityX, bouncerVelocityY}) {
    std::fill(array, array + BouncerCount, 0.0f);
  }
  for (float* array : {starAX, starAY, starASpeed, starBX, starBY, starBSpeed}) {
    std::fill(array, array + StarCount, 0.0f);
  }
  for (float* array : {trailX, trailY}) std::fill(array, array + TrailLength, 0.0f);
}

float FrameStep() { return (songSeconds - lastStepSeconds) * 100.0f; }

int ScreenCoordinate(float value) {
  // Any sprite this far outside draws nothing, and the clamp keeps lrintf inside int's range
  // (a star that is no longer put back flies on to the left for the rest of the show).
  constexpr float Far = 1.0e6f;
  if (!(value > -Far)) return -static_cast<int>(Far);  // also catches NaN
  if (value > Far) return static_cast<int>(Far);
  return static_cast<int>(std::lrintf(value));
}
