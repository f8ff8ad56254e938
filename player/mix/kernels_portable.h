// The portable inner loops, one frame at a time in plain C++: the reference the vector kernels are
// tested against bit for bit, the portable table, and the vector kernels' tails (the last frames of
// a run that do not fill a vector). Everything here has internal linkage, so that each file that
// includes it compiles its own copy with its own instruction set: a copy built for AVX2 must never
// stand in for the portable table's.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "player/mix/kernels.h"

namespace {
namespace portable {

struct NearestFrame {
  static float Value(const KernelSource& source, int64_t position) { return source.frames[position >> 32]; }
};

struct LinearFrame {
  static float Value(const KernelSource& source, int64_t position) {
    const int64_t i = position >> 32;
    const float s0 = source.frames[i];
    const float s1 = source.frames[i + 1];
    const float t = static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(position) >> 1)) *
                    InterpolationScale;
    return s0 + t * (s1 - s0);
  }
};

// The sum is exact in 32 bits: coefficients of a row add up in magnitude to less than 4 x FirUnity.
template <int Taps>
struct FirFrame {
  static float Value(const KernelSource& source, int64_t position) {
    const int16_t* frames = source.frames + (position >> 32);
    const auto phase = static_cast<size_t>(static_cast<uint32_t>(position) >> source.fir->phaseShift);
    const int16_t* row = source.fir->coefficients + phase * Taps;
    int32_t sum = 0;
    for (int t = 0; t < Taps; ++t) sum += int32_t{row[t]} * frames[t];
    return static_cast<float>(sum) * FirScale;
  }
};

template <class Frame>
void Steady(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames, float left,
            float right) {
  for (int32_t k = 0; k < frames; ++k) {
    const float v = Frame::Value(source, position);
    out[2 * k] += v * left;
    out[2 * k + 1] += v * right;
    position += step;
  }
}

template <class Frame>
void Ramp(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames, float* gains,
          const float* steps) {
  float left = gains[0];
  float right = gains[1];
  for (int32_t k = 0; k < frames; ++k) {
    const float v = Frame::Value(source, position);
    out[2 * k] += v * left;
    out[2 * k + 1] += v * right;
    position += step;
    left += steps[0];
    right += steps[1];
  }
  gains[0] = left;
  gains[1] = right;
}

// One frame through the resonant filter, from the product a * x on: the vector kernels form the
// products of several frames at once and go on from here frame by frame.
inline float FilterProduct(float ax, float b, float c, float& y1, float& y2) {
  float y = ax + b * y1 + c * y2;
  y = y < -ResonantFilterReach ? -ResonantFilterReach : y;
  y = y > ResonantFilterReach ? ResonantFilterReach : y;
  y2 = y1;
  y1 = y;
  return y;
}

inline float Filter(float x, float a, float b, float c, float& y1, float& y2) {
  return FilterProduct(a * x, b, c, y1, y2);
}

template <class Frame>
void FilteredSteady(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames,
                    float left, float right, ResonantFilter& filter) {
  float y1 = filter.y1;
  float y2 = filter.y2;
  for (int32_t k = 0; k < frames; ++k) {
    const float y = Filter(Frame::Value(source, position), filter.a, filter.b, filter.c, y1, y2);
    out[2 * k] += y * left;
    out[2 * k + 1] += y * right;
    position += step;
  }
  filter.y1 = y1;
  filter.y2 = y2;
}

template <class Frame>
void FilteredRamp(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames,
                  float* gains, const float* steps, ResonantFilter& filter) {
  float y1 = filter.y1;
  float y2 = filter.y2;
  float left = gains[0];
  float right = gains[1];
  for (int32_t k = 0; k < frames; ++k) {
    const float y = Filter(Frame::Value(source, position), filter.a, filter.b, filter.c, y1, y2);
    out[2 * k] += y * left;
    out[2 * k + 1] += y * right;
    position += step;
    left += steps[0];
    right += steps[1];
  }
  gains[0] = left;
  gains[1] = right;
  filter.y1 = y1;
  filter.y2 = y2;
}

template <class Frame>
void Values(const KernelSource& source, int64_t position, int64_t step, float* values, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    values[k] = Frame::Value(source, position);
    position += step;
  }
}

inline void ForgetFaintHistory(float& y1, float& y2) {
  if (std::fabs(y1) < FilterSilence && std::fabs(y2) < FilterSilence) y1 = y2 = 0.0f;
}

inline void SteadyGains(float* out, int32_t frames, float left, float right) {
  for (int32_t k = 0; k < frames; ++k) {
    out[2 * k] = left;
    out[2 * k + 1] = right;
  }
}

inline void RampGains(float* out, int32_t frames, float* gains, const float* steps) {
  float left = gains[0];
  float right = gains[1];
  for (int32_t k = 0; k < frames; ++k) {
    out[2 * k] = left;
    out[2 * k + 1] = right;
    left += steps[0];
    right += steps[1];
  }
  gains[0] = left;
  gains[1] = right;
}

inline void Clear(float* mix, int32_t frames) {
  for (int64_t i = 0; i < int64_t{frames} * 2; ++i) mix[i] = 0.0f;
}

// Clipping first keeps the conversion in range; a NaN, which no mix produces, ends up at -32768.
inline int16_t PcmValue(float v) {
  if (!(v >= -32768.0f)) v = -32768.0f;
  if (v > 32767.0f) v = 32767.0f;
  return static_cast<int16_t>(std::lrintf(v));  // the default rounding mode: halves to even
}

inline void Convert(int16_t* pcm, const float* mix, int32_t frames) {
  for (int64_t i = 0; i < int64_t{frames} * 2; ++i) pcm[i] = PcmValue(mix[i]);
}

inline void ConvertShaped(int16_t* pcm, const float* mix, int32_t frames, const OutputShape& shape) {
  for (int64_t k = 0; k < frames; ++k) {
    const float left = mix[2 * k];
    const float right = mix[2 * k + 1];
    if (shape.mono) {
      pcm[k] = PcmValue(left * shape.direct + right * shape.cross);
    } else {
      pcm[2 * k] = PcmValue(left * shape.direct + right * shape.cross);
      pcm[2 * k + 1] = PcmValue(right * shape.direct + left * shape.cross);
    }
  }
}

}  // namespace portable
}  // namespace
