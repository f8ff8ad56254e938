// The voice mixer: resamples voices 0..63 of a replayer's pool into a float stereo block, advancing
// their play positions through forward and ping-pong loops and ramping every gain change, and
// converts finished blocks to 16-bit PCM. Runs only on the thread that fills the player's blocks.
#pragma once

#include <cstdint>

struct Voice;

// Adds frames of every playing voice among voices[0..63] into mix (2 floats a frame, left first)
// and advances those voices; every gain change ramps over rampLength frames. Voices whose bit is set
// in silentVoices advance as if mixed but add nothing. The caller clears the buffer. No-op for
// frames <= 0.
void MixVoices(Voice* voices, float* mix, int32_t frames, int32_t rampLength, uint64_t silentVoices = 0);
// Writes 2 x frames floats as 16-bit values, rounded half to even and clipped. No-op for frames <= 0
// or a null pointer.
void ConvertMixToPcm(int16_t* pcm, const float* mix, int32_t frames);
