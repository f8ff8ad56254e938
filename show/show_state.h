// The show's state machine and variables: the ShowState effect bits, the song position read at the
// top of every frame, and the arrays of the sprite swarms. Process-wide, main thread only; every
// effect step reads and writes them here, and ResetShowVariables puts them back to their start.
#pragma once

#include <cstdint>

// ShowState bits: the effects that run in the current frame.
constexpr int32_t StateLoading = 0x01;   // loading picture and progress bar
constexpr int32_t StateScroller = 0x02;  // scroll text
constexpr int32_t StateWobble = 0x04;    // wobbling logo
constexpr int32_t StateBouncers = 0x08;  // five bouncing sprites
constexpr int32_t StateStars = 0x10;     // two layers of 50 stars
constexpr int32_t StateTrail = 0x20;     // trail of 30 sprites

constexpr int BouncerCount = 5;
constexpr int StarCount = 50;  // per layer
constexpr int TrailLength = 30;

extern int32_t ShowState;
extern int8_t songOrder;        // order position of the audible block, read at the top of each frame
extern int8_t songRow;          // row of the audible block
extern float songSeconds;       // song time of the audible block
extern float lastStepSeconds;   // songSeconds at the last bouncer step or at the end of the wobble
extern float wobbleAmplitude;   // pixels; negative turns the wave upside down

extern float bouncerX[BouncerCount];
extern float bouncerY[BouncerCount];
extern float bouncerVelocityX[BouncerCount];  // pixels per hundredth of a second of song time
extern float bouncerVelocityY[BouncerCount];
extern float starAX[StarCount];
extern float starAY[StarCount];
extern float starASpeed[StarCount];  // negative: stars stream to the left
extern float starBX[StarCount];
extern float starBY[StarCount];
extern float starBSpeed[StarCount];
extern float trailX[TrailLength];  // element 0 is the head
extern float trailY[TrailLength];

// Zeroes ShowState, the position, the amplitude and every effect array.
void ResetShowVariables();
// Song time since the last motion step, in hundredths of a second.
float FrameStep();
// A float coordinate as a drawing position: nearest integer, halves to even. Values far off the
// screen are held at a distance that still draws nothing, so the conversion never overflows.
int ScreenCoordinate(float value);
