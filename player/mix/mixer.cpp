// The voice mixer: linear-interpolating resampler over 32.32 play positions, loop and end
// handling, the 128-frame gain ramps, and the float-to-PCM conversion. Reads the Sample records of
// the loaded song and a replayer's voices; runs on the thread that fills the blocks, one call at a time.
#include "player/mix/mixer.h"

#include <cmath>

#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "player/replay/voice.h"

namespace {

constexpr float GainScale = 1.0f / 255.0f;         // volume 0..255 to gain 0..1
constexpr float FixedPointScale = 1.0f / 256.0f;   // 24.8 current volume to volume units
constexpr float InterpolationScale = 1.0f / 2147483648.0f;  // top 31 fraction bits to [0, 1)
constexpr int64_t FrameUnit = int64_t{1} << 32;  // one frame in 32.32 units
// Stands in for a step of exactly 0 when the distance to the end is turned into frames (about
// 256/44100 frame): such a voice ends after a while, though it does not move.
constexpr int64_t ZeroStepSubstitute = 24932236;
// Bounds that keep every 32.32 position, doubled for a reflection, inside 64 bits. No loadable
// sample comes near them: 2^30 frames is 2 GiB of sample data, 2^24 frames per output frame a
// pitch hundreds of octaves above hearing.
constexpr uint32_t MaxPlayableFrames = 1u << 30;
constexpr int64_t MaxStep = (int64_t{1} << 24) * FrameUnit - 1;

// The part of a sample a voice may play, in 32.32 units.
struct Playable {
  int64_t length;
  int64_t loopStart;
  int64_t loopEnd;
  uint8_t loopMode;  // LoopForward, LoopPingPong, or anything else for no loop
};

Playable PlayableOf(const Sample& sample) {
  Playable part{int64_t{sample.length} * FrameUnit, int64_t{sample.loopStart} * FrameUnit,
                (int64_t{sample.loopStart} + sample.loopLength) * FrameUnit, sample.loopMode};
  const bool looped = part.loopMode == LoopForward || part.loopMode == LoopPingPong;
  // A loop that is empty or runs past the data would divide by zero or read beyond the sample:
  // such a sample plays once, like one without a loop.
  if (!looped || sample.loopLength == 0 || part.loopEnd > part.length) {
    part.loopMode = LoopNone;
    part.loopStart = 0;
    part.loopEnd = part.length;
  }
  return part;
}

int64_t PositionOf(const Voice& voice) {
  return static_cast<int64_t>(voice.position) * FrameUnit + voice.positionFraction;
}

void StorePosition(Voice& voice, int64_t position) {
  voice.position = static_cast<int32_t>(position >> 32);
  voice.positionFraction = static_cast<uint32_t>(position);
}

int64_t StepOf(const Voice& voice) {
  const int64_t step = static_cast<int64_t>(voice.step) * FrameUnit + voice.stepFraction;
  if (step < 0) return 0;
  return step > MaxStep ? MaxStep : step;
}

void Silence(Voice& voice) {
  voice.sample = nullptr;
  voice.position = 0;
  voice.positionFraction = 0;
}

// Output frames until the position reaches the end at the given distance: one division per
// segment. It is exact in 32.32: counted in coarser units (2^-24 frame, as 32-bit arithmetic would
// need), a segment could take one frame too many and read the frame beyond its edge, for a loop at
// frame 0 the one before the sample.
int64_t FramesToEnd(int64_t distance, int64_t step) {
  if (step == 0) step = ZeroStepSubstitute;
  return distance / step + (distance % step != 0 ? 1 : 0);
}

inline void MixFrame(const int16_t* data, int64_t position, float gainLeft, float gainRight, float* out) {
  const int64_t i = position >> 32;
  const float s0 = data[i];
  const float s1 = data[i + 1];
  const float t = static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(position) >> 1)) *
                  InterpolationScale;
  const float v = s0 + t * (s1 - s0);
  out[0] += v * gainLeft;
  out[1] += v * gainRight;
}

// Frames of a ramp: every frame at the running gains, which then grow by the ramp steps.
template <bool Audible>
int64_t MixRamp(const int16_t* data, int64_t position, int64_t step, float* out, int32_t frames,
                float& gainLeft, float& gainRight, float stepLeft, float stepRight) {
  for (int32_t k = 0; k < frames; ++k) {
    if constexpr (Audible) MixFrame(data, position, gainLeft, gainRight, out + 2 * k);
    position += step;
    gainLeft += stepLeft;
    gainRight += stepRight;
  }
  return position;
}

// Frames at constant gains, two per pass; an odd last frame takes the running gains, which may lie
// a fraction of a volume unit off the targets.
template <bool Audible>
int64_t MixSteady(const int16_t* data, int64_t position, int64_t step, float* out, int32_t frames,
                  float left, float right, float runningLeft, float runningRight) {
  if constexpr (!Audible) return position + step * frames;
  int32_t k = 0;
  for (; k + 1 < frames; k += 2) {
    MixFrame(data, position, left, right, out + 2 * k);
    MixFrame(data, position + step, left, right, out + 2 * k + 2);
    position += 2 * step;
  }
  if (k < frames) {
    MixFrame(data, position, runningLeft, runningRight, out + 2 * k);
    position += step;
  }
  return position;
}

// A change of either target volume plans a fresh ramp of RampLength frames from the current
// volumes; an unchanged target lets a running ramp go on. Returns the ramp's frames (0 = none).
int32_t PlanRamp(Voice& voice, int32_t rampLength, float& stepLeft, float& stepRight) {
  if (voice.rampRemaining != 0 && voice.volumeLeft == voice.lastVolumeLeft &&
      voice.volumeRight == voice.lastVolumeRight) {
    stepLeft = voice.rampStepLeft;
    stepRight = voice.rampStepRight;
    return voice.rampRemaining;
  }
  voice.lastVolumeLeft = voice.volumeLeft;
  voice.lastVolumeRight = voice.volumeRight;
  int32_t ramp = 0;
  stepLeft = 0.0f;
  stepRight = 0.0f;
  const float rampReciprocal = 1.0f / static_cast<float>(rampLength);
  // A side whose whole-unit difference is 0 keeps its stored step untouched: it ramps with step 0.
  const int32_t differenceLeft = voice.volumeLeft - (voice.currentVolumeLeft >> 8);
  if (differenceLeft != 0) {
    stepLeft = differenceLeft * GainScale * rampReciprocal;
    voice.rampStepLeft = stepLeft;
    ramp = rampLength;
  }
  const int32_t differenceRight = voice.volumeRight - (voice.currentVolumeRight >> 8);
  if (differenceRight != 0) {
    stepRight = differenceRight * GainScale * rampReciprocal;
    voice.rampStepRight = stepRight;
    ramp = rampLength;
  }
  return ramp;
}

// Loop end of a forward loop: back by the loop length, and again as long as the position is not
// below the loop end; a remainder gives the result of that repeated subtraction in bounded time.
// A voice that holds still (step 0) comes to its end without moving; moved back, it would lie
// before loopStart, so it is held there.
int64_t WrapForward(int64_t position, const Playable& part) {
  const int64_t loopLength = part.loopEnd - part.loopStart;
  position -= loopLength;
  if (position >= part.loopEnd) position = part.loopStart + (position - part.loopStart) % loopLength;
  return position < part.loopStart ? part.loopStart : position;
}

// Ping-pong edges: the position is mirrored at the edge it crossed (at loopEnd - 2^-32/2 or
// loopStart - 2^-32/2), and again at the other edge as long as it lies beyond it; the repeated
// mirroring is one fold over twice the loop length. A backward run that lands exactly on loopStart
// would be mirrored to 2^-32 before it, and a voice that holds still (step 0) does not cross its
// edge at all; such positions are held at the edge, so that no frame outside the loop is read.
int64_t ReflectPingPong(Voice& voice, int64_t position, const Playable& part) {
  const int64_t start = part.loopStart;
  const int64_t end = part.loopEnd;
  if (voice.direction == 1) {
    position = 2 * end - position - 1;
    voice.direction = 2;
  } else {
    position = 2 * start - position - 1;
    voice.direction = 1;
  }
  const bool beyond = voice.direction == 2 ? position < start : position >= end;
  if (beyond) {
    const uint64_t span = static_cast<uint64_t>(end - start);
    // Distance travelled from loopStart as if the loop were unrolled forward.
    const uint64_t travelled = voice.direction == 1 ? static_cast<uint64_t>(position - start)
                                                    : 2 * span - 1 - static_cast<uint64_t>(position - start);
    const uint64_t phase = travelled % (2 * span);
    if (phase < span) {
      position = start + static_cast<int64_t>(phase);
      voice.direction = 1;
    } else {
      position = start + static_cast<int64_t>(2 * span - 1 - phase);
      voice.direction = 2;
    }
  }
  if (position < start) position = start;
  if (position >= end) position = end - 1;
  return position;
}

// The end of a segment that reached the sample's end or a loop edge. False when the voice fell silent.
bool HandleEnd(Voice& voice, int64_t& position, const Playable& part) {
  switch (part.loopMode) {
    case LoopForward: position = WrapForward(position, part); return true;
    case LoopPingPong: position = ReflectPingPong(voice, position, part); return true;
    default: Silence(voice); return false;
  }
}

// Audible false: the voice moves on, through its ramps and loops, exactly as when heard, and adds
// nothing to out.
template <bool Audible>
void MixVoice(Voice& voice, float* out, int32_t frames, int32_t rampLength) {
  const Sample& sample = *voice.sample;
  if (sample.data == nullptr || sample.length >= MaxPlayableFrames) {
    Silence(voice);
    return;
  }
  const Playable part = PlayableOf(sample);
  const int16_t* data = sample.data;
  const int64_t step = StepOf(voice);
  int64_t position = PositionOf(voice);
  // Only a ping-pong loop runs backward, and only inside the playable part.
  if (part.loopMode != LoopPingPong) voice.direction = 1;
  if (position < 0) position = 0;
  if (voice.direction != 1 && position >= part.loopEnd) position = part.loopEnd - 1;

  int32_t remaining = frames;
  while (remaining > 0) {
    const bool forward = voice.direction == 1;
    int64_t distance;
    if (forward) {
      distance = (position >> 32 > part.loopEnd >> 32 ? part.length : part.loopEnd) - position;
    } else {
      distance = position - part.loopStart;
    }
    // A position already beyond its end (never left by the replayer) is handled as an end at once.
    int32_t length = 0;
    bool reachesEnd = true;
    if (distance >= 0) {
      const int64_t toEnd = FramesToEnd(distance, step);
      if (toEnd <= remaining) {
        length = static_cast<int32_t>(toEnd);
      } else {
        length = remaining;
        reachesEnd = false;
      }
    }

    float rampLeft = 0.0f;
    float rampRight = 0.0f;
    const int32_t ramp = PlanRamp(voice, rampLength, rampLeft, rampRight);
    int32_t mixed = length;
    if (ramp > 0) {
      voice.rampRemaining = ramp;
      if (ramp < mixed) mixed = ramp;
    }

    float gainLeft = voice.currentVolumeLeft * FixedPointScale * GainScale;
    float gainRight = voice.currentVolumeRight * FixedPointScale * GainScale;
    const int64_t delta = forward ? step : -step;
    if (ramp > 0) {
      position = MixRamp<Audible>(data, position, delta, out, mixed, gainLeft, gainRight, rampLeft, rampRight);
    } else {
      position = MixSteady<Audible>(data, position, delta, out, mixed, voice.volumeLeft * GainScale,
                           voice.volumeRight * GainScale, gainLeft, gainRight);
    }
    out += 2 * mixed;
    remaining -= mixed;

    if (ramp > 0) {
      voice.currentVolumeLeft = static_cast<int32_t>(std::lrintf(gainLeft * 255.0f * 256.0f));
      voice.currentVolumeRight = static_cast<int32_t>(std::lrintf(gainRight * 255.0f * 256.0f));
      voice.rampRemaining = ramp - mixed;
      if (voice.rampRemaining == 0) {
        voice.rampStepLeft = 0.0f;
        voice.rampStepRight = 0.0f;
        voice.currentVolumeLeft = voice.volumeLeft * 256;
        voice.currentVolumeRight = voice.volumeRight * 256;
        if (mixed < length) continue;  // the ramp, not the sample, ended this segment
      }
    }
    if (!reachesEnd) break;
    if (!HandleEnd(voice, position, part)) return;
  }
  StorePosition(voice, position);
}

}  // namespace

void MixVoices(Voice* voices, float* mix, int32_t frames, int32_t rampLength, uint64_t silentVoices) {
  if (mix == nullptr || frames <= 0) return;
  for (int v = 0; v < MixedVoiceCount; ++v) {
    Voice& voice = voices[v];
    if (voice.sample == nullptr) continue;
    if ((silentVoices >> v) & 1) {
      MixVoice<false>(voice, mix, frames, rampLength);
    } else {
      MixVoice<true>(voice, mix, frames, rampLength);
    }
  }
}

void ConvertMixToPcm(int16_t* pcm, const float* mix, int32_t frames) {
  if (pcm == nullptr || mix == nullptr || frames <= 0) return;
  const int64_t values = int64_t{frames} * 2;
  for (int64_t i = 0; i < values; ++i) {
    float v = mix[i];
    // Clipping first keeps the conversion in range; a NaN, which no mix produces, ends up at -32768.
    if (!(v >= -32768.0f)) v = -32768.0f;
    if (v > 32767.0f) v = 32767.0f;
    pcm[i] = static_cast<int16_t>(std::lrintf(v));  // the default rounding mode: halves to even
  }
}
