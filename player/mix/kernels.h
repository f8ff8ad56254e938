// The mixer's inner loops, one table per instruction set: resampling one voice over a run of frames
// at constant or ramping gains, with or without its resonant filter, or into a buffer of values for
// the resonant filters of several voices to run side by side; clearing a block and converting it to
// 16-bit PCM. Every table gives the same results bit for bit; the portable one is the
// reference. The voice loop, segments, loops and ramp planning live in mixer.cpp; the coefficient
// tables of cubic and sinc in fir_tables.h.
#pragma once

#include <cstdint>
#include <optional>

#include "player/mix/output_shape.h"

// One frame in 32.32 units.
constexpr int64_t FrameUnit = int64_t{1} << 32;
// Scale of the linear weight: the top 31 fraction bits to [0, 1).
constexpr float InterpolationScale = 1.0f / 2147483648.0f;
// Coefficients of the filter kernels are fixed point with this value standing for 1.
constexpr int32_t FirUnity = 1 << 14;
constexpr float FirScale = 1.0f / FirUnity;
constexpr int32_t MaxFirTaps = 64;

// The tap counts the kernels are built for (cubic has 4, the sinc tables 16 to 64).
enum FirVariant : uint8_t { Fir4, Fir16, Fir24, Fir32, Fir40, Fir48, Fir64, FirVariantCount };

// A filter kernel tabulated by phase: the value at a position with integer part i and phase p is
// sum over t of coefficients[p * taps + t] * frames[i + t] / FirUnity, so position i stands for
// the first tap; the caller shifts positions so that the taps centre on the frame played.
struct FirTable {
  int32_t taps = 0;        // even; the kernels read frames i .. i + taps - 1
  int32_t phaseShift = 0;  // phase = positionFraction >> phaseShift
  FirVariant variant = Fir4;
  const int16_t* coefficients = nullptr;  // (1 << (32 - phaseShift)) rows of taps
};

// Where a kernel reads: frames[i] for a position whose integer part is i (never negative), and the
// filter for the cubic and sinc kernels.
struct KernelSource {
  const int16_t* frames;
  const FirTable* fir;
};

// Frames at constant gains: each frame adds v * left and v * right.
using SteadyKernel = void (*)(const KernelSource& source, int64_t position, int64_t step, float* out,
                              int32_t frames, float left, float right);
// Frames of a ramp: frame k adds v * gains after k additions of steps; gains (left, right) come back
// advanced past the last frame.
using RampKernel = void (*)(const KernelSource& source, int64_t position, int64_t step, float* out,
                            int32_t frames, float* gains, const float* steps);

// A voice's resonant two-pole low-pass, run over its resampled frames before the gains: each frame's
// value x gives y = a * x + b * y1 + c * y2 (in that order of operations), held within
// +-ResonantFilterReach, and y1, y2 move on. The history carries on from call to call.
struct ResonantFilter {
  float a;
  float b;
  float c;
  float y1;  // the last output
  float y2;  // the one before it
};
// A resonant filter thrown from wide open to shut rings on far beyond any sample's range: its output
// is held within twice full scale, so that such a note stays a note and does not swamp the mix
// (extreme-filter-test-1).
constexpr float ResonantFilterReach = 65536.0f;

// The same, with each frame's value through the filter first.
using FilteredSteadyKernel = void (*)(const KernelSource& source, int64_t position, int64_t step, float* out,
                                      int32_t frames, float left, float right, ResonantFilter& filter);
using FilteredRampKernel = void (*)(const KernelSource& source, int64_t position, int64_t step, float* out,
                                    int32_t frames, float* gains, const float* steps, ResonantFilter& filter);

// Each frame's value as it is, one float a frame: a filtered voice's frames before its filter runs
// (FilterLanesKernel). Null, with the filter lanes, in a table without them.
using ValuesKernel = void (*)(const KernelSource& source, int64_t position, int64_t step, float* values,
                              int32_t frames);

struct SegmentKernels {
  SteadyKernel steady;
  RampKernel ramp;
  FilteredSteadyKernel filteredSteady;
  FilteredRampKernel filteredRamp;
  ValuesKernel values;
};

// The resonant filters of up to FilterLaneCount voices, run side by side over frames each voice's
// frames were resampled into beforehand (ValuesKernel), and added into a mix at each frame's gains:
// for each voice in turn, frame k adds y * gains[2k] on the left and y * gains[2k + 1] on the right,
// y being the frame's value through the voice's filter (as the filter kernels compute it). After
// frame k, where forget[8k + voice] is set, a history that has died away (both values below
// FilterSilence in magnitude) is set to 0. Every frame's sum takes the voices' terms in their order,
// so the mix is the one the voices' filter kernels, called one voice after the other, give.
constexpr int32_t FilterLaneCount = 8;
constexpr float FilterSilence = 1e-20f;
struct FilterLanes {
  int32_t voices = 0;
  int32_t frames = 0;  // the mix's frames: the most any voice has
  int32_t length[FilterLaneCount] = {};  // each voice's frames, from the mix's first
  // Each voice's values and gains (2 a frame), 0 from its length up to frames rounded up to a
  // multiple of FilterLaneCount; the lanes past the voices point to as many 0s, and add nothing.
  const float* values[FilterLaneCount] = {};
  const float* gains[FilterLaneCount] = {};
  // FilterLaneCount marks a frame, 0 or 1, up to frames rounded up; all 0 when the kernel returns.
  uint8_t* forget = nullptr;
  ResonantFilter filter[FilterLaneCount] = {};  // the history carries on
};
using FilterLanesKernel = void (*)(FilterLanes& lanes, float* mix);
// The gains of frames at constant gains, and of a ramp (as RampKernel advances them): 2 a frame.
using SteadyGainsKernel = void (*)(float* out, int32_t frames, float left, float right);
using RampGainsKernel = void (*)(float* out, int32_t frames, float* gains, const float* steps);

struct KernelTable {
  const char* name;
  SegmentKernels nearest;
  SegmentKernels linear;
  SegmentKernels fir[FirVariantCount];
  void (*clear)(float* mix, int32_t frames);
  void (*convert)(int16_t* pcm, const float* mix, int32_t frames);
  void (*convertShaped)(int16_t* pcm, const float* mix, int32_t frames, const OutputShape& shape);
  // Null where the set has no filter lanes (portable, SSE2): their mixer filters voice by voice
  // with the filtered kernels, which their processors run faster than lanes filled one at a time.
  FilterLanesKernel filterLanes;
  SteadyGainsKernel steadyGains;
  RampGainsKernel rampGains;
};

// The table of each instruction set, made afresh by each call: a table is a handful of function
// pointers, kept by whoever mixes with it. Empty where this build has no such kernels (a processor
// other than x86-64); Avx2Kernels does not ask whether this processor runs them.
KernelTable PortableKernels();
std::optional<KernelTable> Sse2Kernels();
std::optional<KernelTable> Avx2Kernels();
