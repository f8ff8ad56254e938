// The voice mixer: resamples voices 0..63 of a replayer's pool into a float stereo block, advancing
// their play positions through forward and ping-pong loops and ramping every gain change, and
// converts finished blocks to 16-bit PCM with the output's gain, stereo separation and channels.
// Runs only on the thread that fills the player's blocks.
#pragma once

#include <cstdint>

#include "pelvoxa/player.h"
#include "player/mix/output_shape.h"

struct Voice;

// The instruction sets the inner loops are written for. All give the same results bit for bit.
enum class MixKernelSet : uint8_t {
  Fastest,   // the best this processor runs, chosen once
  Portable,  // plain C++, the reference the others are tested against
  Sse2,      // every x86-64 processor
  Avx2,      // x86-64 processors that have it, chosen at run time
};
// Whether this build and processor run the set (Fastest and Portable always do).
bool MixKernelSetRuns(MixKernelSet set);
// The set that Fastest stands for here.
MixKernelSet FastestMixKernelSet();
// "portable", "sse2" or "avx2": what runs for the set (one this processor lacks runs portable).
const char* MixKernelSetName(MixKernelSet set);

struct MixOptions {
  Interpolation interpolation = Interpolation::Linear;
  MixKernelSet kernels = MixKernelSet::Fastest;
};

// Builds the coefficient tables an interpolation reads (cubic and sinc), so that the first block
// mixed does not; safe from any thread, and cheap once done.
void PrepareInterpolation(Interpolation interpolation);

// Adds frames of every playing voice among voices[0..63] into mix (2 floats a frame, left first)
// and advances those voices; every gain change ramps over rampLength frames. Voices whose bit is set
// in silentVoices, and voices whose gains are 0 on both sides, advance as if mixed but add nothing.
// The caller clears the buffer. No-op for frames <= 0.
void MixVoices(Voice* voices, float* mix, int32_t frames, int32_t rampLength, uint64_t silentVoices = 0,
               const MixOptions& options = {});
// Sets 2 x frames floats to 0.
void ClearMix(float* mix, int32_t frames, MixKernelSet kernels = MixKernelSet::Fastest);

// The shape for a stereo separation in percent (0: both sides alike, 100: as mixed, 200: the
// difference of the sides doubled), a gain in dB and 1 or 2 channels. onBothSides: mono is written
// as two equal values a frame (a device's stereo ring) rather than one.
OutputShape OutputShapeFor(int32_t stereoSeparation, double gainDb, int32_t channels, bool onBothSides);

// Writes 2 x frames floats as 16-bit values, rounded half to even and clipped. No-op for frames <= 0
// or a null pointer.
void ConvertMixToPcm(int16_t* pcm, const float* mix, int32_t frames,
                     MixKernelSet kernels = MixKernelSet::Fastest);
// The same through an output shape: 2 values a frame, or 1 for mono.
void ConvertMixToPcm(int16_t* pcm, const float* mix, int32_t frames, const OutputShape& shape,
                     MixKernelSet kernels = MixKernelSet::Fastest);
