// The voice mixer: resamples the voices of a replayer's pool into a float stereo block, advancing
// their play positions through forward and ping-pong loops and ramping every gain change, and
// converts finished blocks to 16-bit PCM with the output's gain, stereo separation and channels.
// Runs only on the thread that fills the player's blocks. It keeps nothing of its own: the kernels
// and the filter tables it mixes with come from its caller.
#pragma once

#include <cstdint>
#include <vector>

#include "pelvoxa/player.h"
#include "player/mix/kernels.h"
#include "player/mix/output_shape.h"
#include "player/replay/voice.h"

class FirTables;

// The instruction sets the inner loops are written for. All give the same results bit for bit.
enum class MixKernelSet : uint8_t {
  Fastest,   // the best this processor runs, or the one PELVOXA_MIX_KERNELS names
  Portable,  // plain C++, the reference the others are tested against
  Sse2,      // every x86-64 processor
  Avx2,      // x86-64 processors that have it, chosen at run time
};
// Whether this build and processor run the set (Fastest and Portable always do).
bool MixKernelSetRuns(MixKernelSet set);
// The set that Fastest stands for now: the one PELVOXA_MIX_KERNELS names ("portable", "sse2",
// "avx2") if the processor runs it, for comparing them on one machine, else the best it runs.
// Looked up afresh on every call; a player looks it up when its playback or render begins.
MixKernelSet FastestMixKernelSet();
// The kernels of a set, made afresh (one this processor lacks gives the portable kernels).
KernelTable MixKernelsOf(MixKernelSet set);
// "portable", "sse2" or "avx2": what runs for the set.
const char* MixKernelSetName(MixKernelSet set);

// Room for the lanes in which the resonant filters of several voices run side by side: grown by
// ReserveFilterScratch, or by a call that mixes more frames than it holds. Used by one thread at a
// time.
struct FilterScratch {
  int32_t capacity = 0;  // frames of a lane
  std::vector<float> values;
  std::vector<float> gains;
  std::vector<uint8_t> forget;  // all 0 between calls
};
// Makes room for calls of up to frames frames (no-op where there is room).
void ReserveFilterScratch(FilterScratch& scratch, int32_t frames);

struct MixOptions {
  Interpolation interpolation = Interpolation::Linear;
  KernelTable kernels = PortableKernels();
  // The coefficient tables that cubic and sinc read, prepared for the interpolation; where they are
  // missing, those interpolations read as linear does.
  const FirTables* firTables = nullptr;
  // Voices inside loops whose passes last a few output frames are mixed in chunks, at the same cost
  // per frame whatever the loop's length and with the same result as pass by pass; false mixes them
  // pass by pass, the reference the chunks are tested against.
  bool chunkShortLoops = true;
  // Voices with a resonant filter are mixed by the filter kernels, which resample, filter and add
  // each frame in one pass; false resamples them into a buffer first and filters and adds frame by
  // frame, the reference the filter kernels are tested against.
  bool filterKernels = true;
  // Where the filter lanes are kept; null: a scratch of the mixing thread's own, made when a voice
  // with its filter on is first mixed on that thread.
  FilterScratch* filterScratch = nullptr;
};

// Adds frames of every playing voice among voices[0..MixedVoiceCount-1] into mix (2 floats a frame, left first)
// and advances those voices; every gain change ramps over rampLength frames. Voices whose bit is set
// in silentVoices, and voices whose gains are 0 on both sides, advance as if mixed but add nothing.
// The caller clears the buffer. No-op for frames <= 0.
void MixVoices(Voice* voices, float* mix, int32_t frames, int32_t rampLength, const VoiceMask& silentVoices = {},
               const MixOptions& options = {});
// Sets 2 x frames floats to 0.
void ClearMix(float* mix, int32_t frames, const KernelTable& kernels = PortableKernels());

// The shape for a stereo separation in percent (0: both sides alike, 100: as mixed, 200: the
// difference of the sides doubled), a gain in dB and 1 or 2 channels. onBothSides: mono is written
// as two equal values a frame (a device's stereo ring) rather than one.
OutputShape OutputShapeFor(int32_t stereoSeparation, double gainDb, int32_t channels, bool onBothSides);

// Writes 2 x frames floats as 16-bit values, rounded half to even and clipped. No-op for frames <= 0
// or a null pointer.
void ConvertMixToPcm(int16_t* pcm, const float* mix, int32_t frames, const KernelTable& kernels = PortableKernels());
// The same through an output shape: 2 values a frame, or 1 for mono.
void ConvertMixToPcm(int16_t* pcm, const float* mix, int32_t frames, const OutputShape& shape,
                     const KernelTable& kernels = PortableKernels());
// The shaped mix as floats, 2 values a frame or 1 for mono, scaled so that 1.0 is 16-bit full scale
// (32768) and not clipped. Each value is the one ConvertMixToPcm rounds and clips, divided by 32768
// (exactly: a power of two), so rounding and clipping value x 32768 gives that conversion's result.
void ShapeMixToFloat(float* out, const float* mix, int32_t frames, const OutputShape& shape);
