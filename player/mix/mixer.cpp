// The voice mixer: each voice is mixed as a series of segments over 32.32 play positions, with loop
// and end handling and the gain ramps planned here, once per segment; the frames of a segment go
// to the inner loops of kernels.h (per interpolation and instruction set). Reads the Sample records
// of the loaded song and a replayer's voices; runs on the thread that fills the blocks, one call at
// a time.
#include "player/mix/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "player/mix/fir_tables.h"
#include "player/mix/kernels.h"
#include "player/replay/voice.h"

namespace {

constexpr float GainScale = 1.0f / 255.0f;        // volume 0..255 to gain 0..1
constexpr float FixedPointScale = 1.0f / 256.0f;  // 24.8 current volume to volume units
// Stands in for a step of exactly 0 when the distance to the end is turned into frames (about
// 256/44100 frame): such a voice ends after a while, though it does not move.
constexpr int64_t ZeroStepSubstitute = 24932236;
// Bounds that keep every 32.32 position, doubled for a reflection, inside 64 bits. No loadable
// sample comes near them: 2^30 frames is 2 GiB of sample data, 2^24 frames per output frame a
// pitch hundreds of octaves above hearing.
constexpr uint32_t MaxPlayableFrames = 1u << 30;
constexpr int64_t MaxStep = (int64_t{1} << 24) * FrameUnit - 1;
// Frames the filter kernels read through a copy near the edges of what they may read directly.
constexpr int32_t WindowFrames = 2 * MaxFirTaps;

// ---------------------------------------------------------------------------------------------
// Instruction sets

// Asked on every call: the answer is one look at what the runtime found at start-up.
bool ProcessorHasAvx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// ---------------------------------------------------------------------------------------------
// Positions, loops and ends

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
  voice.nextSample = nullptr;
  voice.position = 0;
  voice.positionFraction = 0;
}

// The tracker's sample swap at the end of a loop or sample: the voice goes on with the next sample,
// as far into it as it went past the end: into its loop, or, where it has none, from its start
// (after a looped sample only: a sample without a loop followed by another stops, as does one
// without data).
bool TakeNextSample(Voice& voice, int64_t beyondEnd, bool wasLooped) {
  const Sample& next = *voice.nextSample;
  const Playable part = PlayableOf(next);
  const bool looped = part.loopMode == LoopForward || part.loopMode == LoopPingPong;
  if (next.data == nullptr || next.length >= MaxPlayableFrames || (!looped && !wasLooped)) {
    Silence(voice);
    return false;
  }
  voice.sample = &next;
  voice.nextSample = nullptr;
  voice.direction = 1;
  StorePosition(voice, looped ? part.loopStart + beyondEnd % (part.loopEnd - part.loopStart) : beyondEnd);
  return true;
}

// Output frames until the position reaches the end at the given distance: one division per
// segment. It is exact in 32.32: counted in coarser units (2^-24 frame, as 32-bit arithmetic would
// need), a segment could take one frame too many and read the frame beyond its edge, for a loop at
// frame 0 the one before the sample.
int64_t FramesToEnd(int64_t distance, int64_t step) {
  if (step == 0) step = ZeroStepSubstitute;
  return distance / step + (distance % step != 0 ? 1 : 0);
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

// ---------------------------------------------------------------------------------------------
// Ramps and gains

// A change of either target volume plans a fresh ramp from the current volumes, of the voice's own
// length where the replayer set one and of rampLength frames otherwise; an unchanged target lets a
// running ramp go on. Returns the ramp's frames (0 = none).
int32_t PlanRamp(Voice& voice, int32_t mixerRampLength, float& stepLeft, float& stepRight) {
  if (voice.rampRemaining != 0 && voice.volumeLeft == voice.lastVolumeLeft &&
      voice.volumeRight == voice.lastVolumeRight) {
    stepLeft = voice.rampStepLeft;
    stepRight = voice.rampStepRight;
    return voice.rampRemaining;
  }
  voice.lastVolumeLeft = voice.volumeLeft;
  voice.lastVolumeRight = voice.volumeRight;
  const int32_t rampLength = voice.rampFrames > 0 ? voice.rampFrames : mixerRampLength;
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

// The gains of the frames of one run: constant, or ramping by steps from running gains.
struct RunGains {
  bool ramp = false;
  float left = 0.0f;   // constant
  float right = 0.0f;
  float running[2] = {0.0f, 0.0f};  // ramp: the gains of the next frame, advanced by the kernel
  float steps[2] = {0.0f, 0.0f};
};

// ---------------------------------------------------------------------------------------------
// Reading the frames

// How one voice's frames are read during one call: its interpolation's kernels and, for the filter
// kernels, the table and the taps before and after the frame under the position.
struct Reader {
  SegmentKernels kernels{};
  const FirTable* fir = nullptr;
  int32_t before = 0;
  int32_t after = 0;
};

Reader ReaderFor(const MixOptions& options, int64_t step) {
  const KernelTable& table = options.kernels;
  const FirTable* fir = nullptr;
  switch (options.interpolation) {
    case Interpolation::Nearest: return {table.nearest};
    case Interpolation::Cubic:
      if (options.firTables != nullptr) fir = options.firTables->Cubic();
      break;
    case Interpolation::Sinc:
      if (options.firTables != nullptr) fir = options.firTables->SincFor(step);
      break;
    case Interpolation::Linear: return {table.linear};
  }
  if (fir == nullptr) return {table.linear};
  return {table.fir[fir->variant], fir, fir->taps / 2 - 1, fir->taps / 2};
}

// The frames a segment of a filtered voice reads in place, [lo, hi), and how the waveform goes on
// beyond them: past the loop end into the loop again (mirrored for ping-pong), past a sample
// without a loop in silence; before lo in silence, or, for a voice inside its loop, from the loop's
// end, so that short loops repeat without a seam. A voice that enters its loop for the first time
// reads the frames before it as they are; one that starts a segment just inside the loop on its
// first pass hears a few frames of the loop's end as history instead.
struct Waveform {
  const int16_t* data;
  int64_t lo;  // frames
  int64_t hi;
  int64_t length;
  int64_t loopStart;
  int64_t loopLength;
  uint8_t loopMode;
  bool loopHistory;  // frames before lo come from the loop
};

int16_t FrameAt(const Waveform& wave, int64_t j) {
  if (j >= wave.lo && j < wave.hi) return wave.data[j];
  if (j < wave.lo && !wave.loopHistory) return j >= 0 && j < wave.length ? wave.data[j] : 0;
  if (wave.loopMode != LoopForward && wave.loopMode != LoopPingPong) {
    return j >= 0 && j < wave.length ? wave.data[j] : 0;
  }
  const int64_t period = wave.loopMode == LoopPingPong ? 2 * wave.loopLength : wave.loopLength;
  int64_t u = (j - wave.loopStart) % period;
  if (u < 0) u += period;
  if (u >= wave.loopLength) u = period - 1 - u;  // the way back of a ping-pong loop
  return wave.data[wave.loopStart + u];
}

Waveform WaveformOf(const int16_t* data, const Playable& part, int64_t position, bool forward, int64_t end) {
  Waveform wave{data,
                0,
                end >> 32,
                part.length >> 32,
                part.loopStart >> 32,
                (part.loopEnd - part.loopStart) >> 32,
                part.loopMode,
                false};
  const bool looped = part.loopMode == LoopForward || part.loopMode == LoopPingPong;
  if (looped && (!forward || (position >= part.loopStart && position < part.loopEnd))) {
    wave.lo = part.loopStart >> 32;
    wave.loopHistory = true;
  }
  return wave;
}

void RunKernel(const SegmentKernels& kernels, const KernelSource& source, int64_t position, int64_t delta, float* out,
               int32_t frames, RunGains& gains) {
  if (gains.ramp) {
    kernels.ramp(source, position, delta, out, frames, gains.running, gains.steps);
  } else {
    kernels.steady(source, position, delta, out, frames, gains.left, gains.right);
  }
}

// Frames until a position moving by delta leaves the side of limit it starts on: for delta > 0 the
// frames below limit, for delta < 0 those at or above it; at most frames.
int32_t FramesBefore(int64_t position, int64_t delta, int64_t limit, int32_t frames) {
  int64_t n = frames;
  if (delta > 0) n = (limit - position + delta - 1) / delta;
  if (delta < 0) n = (position - limit) / -delta + 1;
  return static_cast<int32_t>(std::clamp<int64_t>(n, 1, frames));
}

// A run of a filtered voice: where all its taps lie inside [lo, hi) the kernel reads the sample in
// place; near the edges it reads a small copy of the frames there, continued as the waveform goes on.
void MixFiltered(const Reader& reader, const Waveform& wave, int64_t position, int64_t delta, float* out,
                 int32_t frames, RunGains& gains) {
  const int64_t firstTap = int64_t{reader.before} * FrameUnit;
  const int64_t directFrom = (wave.lo + reader.before) * FrameUnit;
  const int64_t directTo = (wave.hi - reader.after) * FrameUnit;
  const bool anyDirect = directFrom < directTo;
  const int32_t taps = reader.before + reader.after + 1;
  while (frames > 0) {
    const bool direct = anyDirect && position >= directFrom && position < directTo;
    int32_t n = frames;
    if (direct) {
      n = FramesBefore(position, delta, delta > 0 ? directTo : directFrom, frames);
    } else if (anyDirect && delta > 0 && position < directFrom) {
      n = FramesBefore(position, delta, directFrom, frames);
    } else if (anyDirect && delta < 0 && position >= directTo) {
      n = FramesBefore(position, delta, directTo, frames);
    }
    if (direct) {
      RunKernel(reader.kernels, KernelSource{wave.data, reader.fir}, position - firstTap, delta, out, n, gains);
    } else {
      // The copy spans the positions of the run plus the taps on either side.
      if (delta != 0) {
        n = static_cast<int32_t>(std::min<int64_t>(n, int64_t{WindowFrames - taps} * FrameUnit / std::abs(delta) + 1));
      }
      const int64_t last = position + (n - 1) * delta;
      const int64_t from = (std::min(position, last) >> 32) - reader.before;
      const int64_t to = (std::max(position, last) >> 32) + reader.after + 1;
      int16_t window[WindowFrames];
      for (int64_t j = from; j < to; ++j) window[j - from] = FrameAt(wave, j);
      RunKernel(reader.kernels, KernelSource{window, reader.fir}, position - firstTap - from * FrameUnit, delta,
                out, n, gains);
    }
    position += n * delta;
    out += 2 * n;
    frames -= n;
  }
}

// One run of frames of a voice, read the way its interpolation reads.
void MixRun(const Reader& reader, const Waveform& wave, int64_t position, int64_t delta, float* out, int32_t frames,
            RunGains& gains) {
  if (reader.fir != nullptr) {
    MixFiltered(reader, wave, position, delta, out, frames, gains);
  } else {
    RunKernel(reader.kernels, KernelSource{wave.data, nullptr}, position, delta, out, frames, gains);
  }
}

// ---------------------------------------------------------------------------------------------
// The voice

// Audible false: the voice moves on, through its ramps and loops, exactly as when heard, and adds
// nothing to out. So does a voice at gain 0 on both sides outside a ramp: adding 0 would change no
// value of the mix.
template <bool Audible>
void MixVoice(Voice& voice, float* out, int32_t frames, int32_t rampLength, const MixOptions& options) {
  const Sample& sample = *voice.sample;
  if (sample.data == nullptr || sample.length >= MaxPlayableFrames) {
    Silence(voice);
    return;
  }
  const Playable part = PlayableOf(sample);
  const int64_t step = StepOf(voice);
  const Reader reader = ReaderFor(options, step);
  int64_t position = PositionOf(voice);
  // Only a ping-pong loop runs backward, and only inside the playable part.
  if (part.loopMode != LoopPingPong) voice.direction = 1;
  if (position < 0) position = 0;
  if (voice.direction != 1 && position >= part.loopEnd) position = part.loopEnd - 1;

  int32_t remaining = frames;
  while (remaining > 0) {
    const bool forward = voice.direction == 1;
    int64_t end;
    int64_t distance;
    if (forward) {
      end = position >> 32 > part.loopEnd >> 32 ? part.length : part.loopEnd;
      distance = end - position;
    } else {
      end = part.loopEnd;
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

    const float gainLeft = voice.currentVolumeLeft * FixedPointScale * GainScale;
    const float gainRight = voice.currentVolumeRight * FixedPointScale * GainScale;
    const int64_t delta = forward ? step : -step;
    RunGains gains;
    if (ramp > 0) {
      gains.ramp = true;
      gains.running[0] = gainLeft;
      gains.running[1] = gainRight;
      gains.steps[0] = rampLeft;
      gains.steps[1] = rampRight;
      if (Audible && mixed > 0) {
        MixRun(reader, WaveformOf(sample.data, part, position, forward, end), position, delta, out, mixed, gains);
      } else {
        for (int32_t k = 0; k < mixed; ++k) {
          gains.running[0] += rampLeft;
          gains.running[1] += rampRight;
        }
      }
    } else if (Audible && mixed > 0 &&
               (voice.volumeLeft != 0 || voice.volumeRight != 0 || voice.currentVolumeLeft != 0 ||
                voice.currentVolumeRight != 0)) {
      // Frames at the constant gains; an odd last frame takes the running gains, which may lie a
      // fraction of a volume unit off the targets.
      const Waveform wave = WaveformOf(sample.data, part, position, forward, end);
      const int32_t steady = mixed & ~1;
      gains.left = voice.volumeLeft * GainScale;
      gains.right = voice.volumeRight * GainScale;
      if (steady > 0) MixRun(reader, wave, position, delta, out, steady, gains);
      if (steady < mixed) {
        gains.left = gainLeft;
        gains.right = gainRight;
        MixRun(reader, wave, position + steady * delta, delta, out + 2 * steady, 1, gains);
      }
    }
    position += mixed * delta;
    out += 2 * mixed;
    remaining -= mixed;

    if (ramp > 0) {
      voice.currentVolumeLeft = static_cast<int32_t>(std::lrintf(gains.running[0] * 255.0f * 256.0f));
      voice.currentVolumeRight = static_cast<int32_t>(std::lrintf(gains.running[1] * 255.0f * 256.0f));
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
    if (voice.nextSample != nullptr && forward) {
      if (!TakeNextSample(voice, std::max<int64_t>(position - end, 0), part.loopMode != LoopNone)) return;
      MixVoice<Audible>(voice, out, remaining, rampLength, options);
      return;
    }
    if (!HandleEnd(voice, position, part)) return;
  }
  StorePosition(voice, position);
}

}  // namespace

bool MixKernelSetRuns(MixKernelSet set) {
  switch (set) {
    case MixKernelSet::Sse2: return Sse2Kernels().has_value();
    case MixKernelSet::Avx2: return Avx2Kernels().has_value() && ProcessorHasAvx2();
    case MixKernelSet::Fastest:
    case MixKernelSet::Portable: return true;
  }
  return false;
}

MixKernelSet FastestMixKernelSet() {
  const bool avx2 = MixKernelSetRuns(MixKernelSet::Avx2);
  const bool sse2 = MixKernelSetRuns(MixKernelSet::Sse2);
  if (const char* name = std::getenv("PELVOXA_MIX_KERNELS")) {
    const std::string_view wanted(name);
    if (wanted == "portable") return MixKernelSet::Portable;
    if (wanted == "sse2" && sse2) return MixKernelSet::Sse2;
    if (wanted == "avx2" && avx2) return MixKernelSet::Avx2;
  }
  if (avx2) return MixKernelSet::Avx2;
  if (sse2) return MixKernelSet::Sse2;
  return MixKernelSet::Portable;
}

KernelTable MixKernelsOf(MixKernelSet set) {
  if (set == MixKernelSet::Fastest) set = FastestMixKernelSet();
  std::optional<KernelTable> table;
  if (set == MixKernelSet::Sse2) table = Sse2Kernels();
  if (set == MixKernelSet::Avx2 && ProcessorHasAvx2()) table = Avx2Kernels();
  return table ? *table : PortableKernels();
}

const char* MixKernelSetName(MixKernelSet set) { return MixKernelsOf(set).name; }

void MixVoices(Voice* voices, float* mix, int32_t frames, int32_t rampLength, uint64_t silentVoices,
               const MixOptions& options) {
  if (mix == nullptr || frames <= 0) return;
  for (int v = 0; v < MixedVoiceCount; ++v) {
    Voice& voice = voices[v];
    if (voice.sample == nullptr) continue;
    if ((silentVoices >> v) & 1) {
      MixVoice<false>(voice, mix, frames, rampLength, options);
    } else {
      MixVoice<true>(voice, mix, frames, rampLength, options);
    }
  }
}

void ClearMix(float* mix, int32_t frames, const KernelTable& kernels) {
  if (mix == nullptr || frames <= 0) return;
  kernels.clear(mix, frames);
}

OutputShape OutputShapeFor(int32_t stereoSeparation, double gainDb, int32_t channels, bool onBothSides) {
  OutputShape shape;
  if (stereoSeparation == 100 && gainDb == 0.0 && channels != 1) return shape;
  const double gain = std::pow(10.0, gainDb / 20.0);
  // Mid and side: the separation scales the side, half the difference of the two sides. Mono is
  // the mid alone, whatever the separation.
  const double separation = channels == 1 ? 0.0 : stereoSeparation / 100.0;
  shape.direct = static_cast<float>(gain * (1.0 + separation) / 2.0);
  shape.cross = static_cast<float>(gain * (1.0 - separation) / 2.0);
  shape.mono = channels == 1 && !onBothSides;
  return shape;
}

void ConvertMixToPcm(int16_t* pcm, const float* mix, int32_t frames, const KernelTable& kernels) {
  if (pcm == nullptr || mix == nullptr || frames <= 0) return;
  kernels.convert(pcm, mix, frames);
}

void ConvertMixToPcm(int16_t* pcm, const float* mix, int32_t frames, const OutputShape& shape,
                     const KernelTable& kernels) {
  if (pcm == nullptr || mix == nullptr || frames <= 0) return;
  if (shape.Plain()) {
    kernels.convert(pcm, mix, frames);
  } else {
    kernels.convertShaped(pcm, mix, frames, shape);
  }
}

void ShapeMixToFloat(float* out, const float* mix, int32_t frames, const OutputShape& shape) {
  if (out == nullptr || mix == nullptr || frames <= 0) return;
  constexpr float Scale = 1.0f / 32768.0f;
  // The kernels' own order of operations (left x direct, plus right x cross, in single precision),
  // so that every value is the one they round.
  for (int64_t k = 0; k < frames; ++k) {
    const float left = mix[2 * k];
    const float right = mix[2 * k + 1];
    if (shape.Plain()) {
      out[2 * k] = left * Scale;
      out[2 * k + 1] = right * Scale;
    } else if (shape.mono) {
      out[k] = (left * shape.direct + right * shape.cross) * Scale;
    } else {
      out[2 * k] = (left * shape.direct + right * shape.cross) * Scale;
      out[2 * k + 1] = (right * shape.direct + left * shape.cross) * Scale;
    }
  }
}
