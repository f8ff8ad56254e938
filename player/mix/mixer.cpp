// The voice mixer: each voice is mixed as a series of segments over 32.32 play positions, with loop
// and end handling and the gain ramps planned here, once per segment; the frames of a segment go
// to the inner loops of kernels.h (per interpolation and instruction set). Reads the Sample records
// of the loaded song and a replayer's voices; runs on the thread that fills the blocks, one call at
// a time.
#include "player/mix/mixer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "player/mix/fir_tables.h"
#include "player/mix/kernels.h"
#include "player/mix/kernels_portable.h"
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

Playable PlayableOf(const Sample& sample, uint8_t loop = VoiceLoopSample, bool turnsEarly = false) {
  uint32_t loopStart = sample.loopStart;
  uint32_t loopLength = sample.loopLength;
  uint8_t loopMode = sample.loopMode;
  if (loop == VoiceLoopSustain) {
    loopStart = sample.sustainLoopStart;
    loopLength = sample.sustainLoopLength;
    loopMode = sample.sustainLoopMode;
  } else if (loop == VoiceLoopNone) {
    loopMode = LoopNone;
  }
  Playable part{int64_t{sample.length} * FrameUnit, int64_t{loopStart} * FrameUnit,
                (int64_t{loopStart} + loopLength) * FrameUnit, loopMode};
  const bool looped = part.loopMode == LoopForward || part.loopMode == LoopPingPong;
  // A loop that is empty or runs past the data would divide by zero or read beyond the sample:
  // such a sample plays once, like one without a loop.
  if (!looped || loopLength == 0 || part.loopEnd > part.length) {
    part.loopMode = LoopNone;
    part.loopStart = 0;
    part.loopEnd = part.length;
  } else if (part.loopMode == LoopPingPong && turnsEarly) {
    part.loopEnd -= FrameUnit / 2;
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

// A running gain back in 24.8 volume units: std::lrintf, rounding halves to even, as the C library
// does it on x86-64 (one instruction, which the call does not inline).
inline int32_t RoundedGain(float value) {
#if defined(__x86_64__)
  return static_cast<int32_t>(_mm_cvtss_si64(_mm_set_ss(value)));
#else
  return static_cast<int32_t>(std::lrintf(value));
#endif
}

// A 24.8 volume as a gain: current volume units times FixedPointScale times GainScale. Scaling by a
// power of two is exact, so the two products are one.
inline float GainOfVolume(int32_t volume) {
  constexpr float VolumeToGain = FixedPointScale * GainScale;
  return static_cast<float>(volume) * VolumeToGain;
}

// The volume a pass of a ramp leaves: the running gain after its frame back in 24.8 units, as
// MixVoice rounds it (times 255 and 256 is one product, 256 being a power of two).
inline int32_t VolumeAfterPass(int32_t volume, float step) {
  return RoundedGain((GainOfVolume(volume) + step) * (255.0f * 256.0f));
}

// The volumes of a ramp that goes on through passes of one frame each: volumes[0] = current, and
// volumes[n + 1] = VolumeAfterPass(volumes[n]) for as many frames n as returned (1 .. count). The
// passes wait on one another, a rounding each; but a ramp moves by one amount a frame save where
// a rounding wavers, so the amount of the first pass is taken for the rest and every guessed volume
// checked on its own, checks the processor runs side by side. The volumes returned are the
// passes' to the bit: up to the first guess that fails its check.
constexpr int32_t RampBlockFrames = 32;
int32_t RampVolumes(int32_t current, float step, int32_t count, int32_t* volumes) {
  volumes[0] = current;
  volumes[1] = VolumeAfterPass(current, step);
  const int32_t amount = volumes[1] - current;
  // Far from the range of volumes, a guess could leave the 24 bits of a float's exact integers.
  constexpr int32_t Exact = 1 << 23;
  if (count <= 1 || std::abs(current) >= Exact || std::abs(amount) >= Exact / RampBlockFrames) return 1;
  for (int32_t n = 2; n <= count; ++n) volumes[n] = volumes[1] + (n - 1) * amount;
  bool checked[RampBlockFrames];
  for (int32_t n = 1; n < count; ++n) checked[n] = VolumeAfterPass(volumes[n], step) == volumes[n + 1];
  int32_t frames = 1;
  while (frames < count && checked[frames]) ++frames;
  return frames;
}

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

// IT's gliding gains (Voice::exponentialRamp): each piece of a quarter of the ramp length (32 frames
// at 44.1 kHz) goes the way a gain that moves 1/256 of its distance every frame goes, (255/256)^32 of
// the gap remaining at its end; a gap below a 16th of a volume unit is closed at once.
constexpr float GlideRemainingPerPiece = 0.882483f;
constexpr int32_t GlideClosed = 16;  // 24.8 volume units

int32_t PlanGlide(Voice& voice, int32_t mixerRampLength, float& stepLeft, float& stepRight) {
  if (voice.rampRemaining != 0 && voice.volumeLeft == voice.lastVolumeLeft &&
      voice.volumeRight == voice.lastVolumeRight) {
    stepLeft = voice.rampStepLeft;
    stepRight = voice.rampStepRight;
    return voice.rampRemaining;
  }
  voice.lastVolumeLeft = voice.volumeLeft;
  voice.lastVolumeRight = voice.volumeRight;
  const int32_t gapLeft = voice.volumeLeft * 256 - voice.currentVolumeLeft;
  const int32_t gapRight = voice.volumeRight * 256 - voice.currentVolumeRight;
  if (std::abs(gapLeft) <= GlideClosed && std::abs(gapRight) <= GlideClosed) {
    voice.currentVolumeLeft = voice.volumeLeft * 256;
    voice.currentVolumeRight = voice.volumeRight * 256;
    stepLeft = stepRight = voice.rampStepLeft = voice.rampStepRight = 0.0f;
    return 0;
  }
  const int32_t frames = std::max(mixerRampLength / 4, 1);
  const float share = (1.0f - GlideRemainingPerPiece) * FixedPointScale * GainScale / static_cast<float>(frames);
  stepLeft = voice.rampStepLeft = static_cast<float>(gapLeft) * share;
  stepRight = voice.rampStepRight = static_cast<float>(gapRight) * share;
  return frames;
}

// The ramp that starts a segment of `length` frames, planned as the voice's gains move (straight or
// gliding): its frames (0 = none), its steps, and in `mixed` the frames of the segment it covers.
int32_t PlanSegmentRamp(Voice& voice, int32_t rampLength, int32_t length, float& stepLeft, float& stepRight,
                        int32_t& mixed) {
  const int32_t ramp = voice.exponentialRamp ? PlanGlide(voice, rampLength, stepLeft, stepRight)
                                             : PlanRamp(voice, rampLength, stepLeft, stepRight);
  mixed = length;
  if (ramp > 0) {
    voice.rampRemaining = ramp;
    if (ramp < mixed) mixed = ramp;
  }
  return ramp;
}

// After `mixed` frames of a ramp of `ramp` frames whose gains ran on to `running`: the voice's gains
// and what is left of the ramp. A straight ramp ends on its targets; a glide's piece ends where it got
// to, and the next piece goes on from there. True when the ramp ended.
bool TakeRampFrames(Voice& voice, int32_t ramp, int32_t mixed, const float (&running)[2]) {
  voice.currentVolumeLeft = RoundedGain(running[0] * 255.0f * 256.0f);
  voice.currentVolumeRight = RoundedGain(running[1] * 255.0f * 256.0f);
  voice.rampRemaining = ramp - mixed;
  if (voice.rampRemaining != 0) return false;
  voice.rampStepLeft = 0.0f;
  voice.rampStepRight = 0.0f;
  if (!voice.exponentialRamp) {
    voice.currentVolumeLeft = voice.volumeLeft * 256;
    voice.currentVolumeRight = voice.volumeRight * 256;
  }
  return true;
}

ResonantFilter FilterOf(const Voice& voice) {
  return {voice.filterA, voice.filterB, voice.filterC, voice.filterHistory[0], voice.filterHistory[1]};
}

void StoreFilterHistory(Voice& voice, const ResonantFilter& filter) {
  voice.filterHistory[0] = filter.y1;
  voice.filterHistory[1] = filter.y2;
}

class FilterBatch;
struct RunGains;
// Where the frames of a voice whose filter runs later, beside others' (FilterBatch), are put: each
// frame's value, its gains (left and right) and its mark for forgetting a faint history, which lie
// FilterLaneCount apart. Each moves on past the frames put.
struct FilterLane {
  float* values;
  float* gains;
  uint8_t* forget;
  int32_t frames;  // put so far, from the mix's first frame on
  const KernelTable* kernels;
  FilterBatch* batch;  // the lanes this one is of

  // The gains of the next frames, whose values were put ahead of them (through a copy of the lane);
  // every place moves on past the frames.
  void PutGains(int32_t count, RunGains& run);
};

// ---------------------------------------------------------------------------------------------
// Filters side by side
//
// A voice's resonant filter waits on its own last two outputs, frame after frame: run one voice at
// a time, it is the slowest part of the mix. Voices with their filter on are put into lanes instead
// (their frames read at unit gain, each frame's gains and the places where a faint history is
// forgotten beside them: PutInLane), and the filters of up to FilterLaneCount voices then run side
// by side and add the voices to the mix (KernelTable::filterLanes), every frame taking the voices
// in their order. Before a voice adds to the mix in any other way, the voices waiting in lanes are
// added, so the mix is the one that mixing voice after voice gives, bit for bit
// (tests/player/mixer_filter_test.cpp).
class FilterBatch {
 public:
  FilterBatch(const KernelTable& kernels, float* mix, int32_t frames, FilterScratch* scratch)
      : kernels_(kernels), mix_(mix), frames_(frames) {
    if (scratch == nullptr) {
      // Room for a block at least, so that a thread's scratch seldom grows.
      scratch = &ScratchOfThisThread();
      ReserveFilterScratch(*scratch, std::max(frames, BlockFrames));
    }
    ReserveFilterScratch(*scratch, frames);
    stride_ = scratch->capacity;
    values_ = scratch->values.data();
    gains_ = scratch->gains.data();
    forget_ = scratch->forget.data();
  }
  FilterBatch(const FilterBatch&) = delete;
  FilterBatch& operator=(const FilterBatch&) = delete;
  ~FilterBatch() { Flush(); }

  float* Mix() const { return mix_; }
  int32_t Frames() const { return frames_; }

  // A lane for the voice's frames, from the mix's first on; a full batch is flushed first.
  FilterLane* Join(Voice& voice) {
    if (count_ == FilterLaneCount) Flush();
    const int32_t slot = count_++;
    voices_[slot] = &voice;
    lanes_[slot] = {Values(slot), Gains(slot), forget_ + slot, 0, &kernels_, this};
    return &lanes_[slot];
  }

  // The filters of the voices waiting run, the voices are added to the mix, and each voice keeps its
  // filter's history. The lanes are free again.
  void Flush() {
    if (count_ == 0) return;
    FilterLanes lanes;
    lanes.voices = count_;
    for (int32_t v = 0; v < count_; ++v) lanes.frames = std::max(lanes.frames, lanes_[v].frames);
    const int32_t padded = (lanes.frames + FilterLaneCount - 1) / FilterLaneCount * FilterLaneCount;
    for (int32_t v = 0; v < count_; ++v) {
      const int32_t length = lanes_[v].frames;
      float* values = Values(v);
      float* gains = Gains(v);
      std::fill(values + length, values + padded, 0.0f);
      std::fill(gains + 2 * length, gains + 2 * padded, 0.0f);
      lanes.length[v] = length;
      lanes.values[v] = values;
      lanes.gains[v] = gains;
      lanes.filter[v] = FilterOf(*voices_[v]);
    }
    for (int32_t v = count_; v < FilterLaneCount; ++v) {
      lanes.values[v] = values_;
      lanes.gains[v] = gains_;
    }
    lanes.forget = forget_;
    kernels_.filterLanes(lanes, mix_);
    for (int32_t v = 0; v < count_; ++v) {
      if (lanes.length[v] > 0) StoreFilterHistory(*voices_[v], lanes.filter[v]);
    }
    count_ = 0;
  }

 private:
  float* Values(int32_t slot) const { return values_ + static_cast<ptrdiff_t>(slot + 1) * stride_; }
  float* Gains(int32_t slot) const { return gains_ + 2 * static_cast<ptrdiff_t>(slot + 1) * stride_; }

  static FilterScratch& ScratchOfThisThread() {
    thread_local FilterScratch scratch;
    return scratch;
  }

  const KernelTable& kernels_;
  float* mix_;
  int32_t frames_;
  int32_t stride_ = 0;  // frames of a lane
  float* values_ = nullptr;
  float* gains_ = nullptr;
  uint8_t* forget_ = nullptr;
  int32_t count_ = 0;
  Voice* voices_[FilterLaneCount] = {};
  FilterLane lanes_[FilterLaneCount] = {};
};

// The gains of the frames of one run: constant, or ramping by steps from running gains.
struct RunGains {
  bool ramp = false;
  float left = 0.0f;   // constant
  float right = 0.0f;
  float running[2] = {0.0f, 0.0f};  // ramp: the gains of the next frame, advanced by the kernel
  float steps[2] = {0.0f, 0.0f};
  ResonantFilter* filter = nullptr;  // the voice's filter, which the frames go through first, or none
  FilterLane* lane = nullptr;        // with a filter: the frames go here, for the filter to run later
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
  bool nearest = false;  // without a filter: the nearest frame, else a line between two
};

Reader ReaderFor(const MixOptions& options, int64_t step) {
  const KernelTable& table = options.kernels;
  const FirTable* fir = nullptr;
  switch (options.interpolation) {
    case Interpolation::Nearest: return {table.nearest, nullptr, 0, 0, true};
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

// Frames first .. first + count - 1 of a loop repeated on both sides of itself, mirrored every other
// pass for ping-pong: one division for the run, then a step per frame.
void CopyRepeatedLoop(const int16_t* data, int64_t loopStart, int64_t loopLength, bool pingPong, int64_t first,
                      int64_t count, int16_t* to) {
  const int64_t period = pingPong ? 2 * loopLength : loopLength;
  int64_t u = (first - loopStart) % period;
  if (u < 0) u += period;
  for (int64_t k = 0; k < count; ++k) {
    to[k] = data[loopStart + (u < loopLength ? u : period - 1 - u)];  // past loopLength: the way back
    if (++u == period) u = 0;
  }
}

// Frames from .. to - 1 of the waveform: the data in place between lo and hi, the loop repeated
// where the waveform goes on through it, silence beyond the data elsewhere.
void CopyWaveform(const Waveform& wave, int64_t from, int64_t to, int16_t* window) {
  const bool looped = wave.loopMode == LoopForward || wave.loopMode == LoopPingPong;
  const bool pingPong = wave.loopMode == LoopPingPong;
  const auto plain = [&](int64_t a, int64_t b) {
    for (int64_t j = a; j < b; ++j) window[j - from] = j >= 0 && j < wave.length ? wave.data[j] : 0;
  };
  // Before lo.
  const int64_t beforeEnd = std::min(to, wave.lo);
  if (from < beforeEnd) {
    if (wave.loopHistory) {
      CopyRepeatedLoop(wave.data, wave.loopStart, wave.loopLength, pingPong, from, beforeEnd - from, window);
    } else {
      plain(from, beforeEnd);
    }
  }
  // lo .. hi, in place.
  const int64_t inFrom = std::max(from, wave.lo);
  const int64_t inTo = std::min(to, wave.hi);
  if (inFrom < inTo) {
    std::memcpy(window + (inFrom - from), wave.data + inFrom, sizeof(int16_t) * static_cast<size_t>(inTo - inFrom));
  }
  // From hi on.
  const int64_t afterFrom = std::max(from, wave.hi);
  if (afterFrom < to) {
    if (looped) {
      CopyRepeatedLoop(wave.data, wave.loopStart, wave.loopLength, pingPong, afterFrom, to - afterFrom,
                       window + (afterFrom - from));
    } else {
      plain(afterFrom, to);
    }
  }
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

[[gnu::always_inline]] inline void FilterLane::PutGains(int32_t count, RunGains& run) {
  if (run.ramp) {
    kernels->rampGains(gains, count, run.running, run.steps);
  } else {
    kernels->steadyGains(gains, count, run.left, run.right);
  }
  values += count;
  gains += 2 * count;
  forget += FilterLaneCount * count;
  frames += count;
}

// A filtered voice's frames read at unit gain into its lane. The values of a run are put ahead of
// their gains, through a copy of the lane whose places move on alone (FilterRun, MixGlidingFiltered).
// Kept out of RunKernel, whose other calls are plain jumps to the kernels.
[[gnu::noinline]] void PutInLane(const SegmentKernels& kernels, const KernelSource& source, int64_t position,
                                 int64_t delta, int32_t frames, FilterLane& lane) {
  assert(lane.frames + frames <= lane.batch->Frames());
  kernels.values(source, position, delta, lane.values, frames);
  lane.values += frames;
  lane.frames += frames;
}

void RunKernel(const SegmentKernels& kernels, const KernelSource& source, int64_t position, int64_t delta, float* out,
               int32_t frames, RunGains& gains) {
  if (gains.filter == nullptr) {
    if (gains.ramp) {
      kernels.ramp(source, position, delta, out, frames, gains.running, gains.steps);
    } else {
      kernels.steady(source, position, delta, out, frames, gains.left, gains.right);
    }
  } else if (gains.lane != nullptr) {
    assert(out == gains.lane->batch->Mix() + 2 * static_cast<ptrdiff_t>(gains.lane->frames));
    PutInLane(kernels, source, position, delta, frames, *gains.lane);
  } else if (gains.ramp) {
    kernels.filteredRamp(source, position, delta, out, frames, gains.running, gains.steps, *gains.filter);
  } else {
    kernels.filteredSteady(source, position, delta, out, frames, gains.left, gains.right, *gains.filter);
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
      CopyWaveform(wave, from, to, window);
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

// A run of a voice with IT's resonant filter on: its frames resampled, through the two-pole filter,
// at the run's gains (constant or ramping), by the filter kernels. The filter's history carries on
// from run to run and block to block; every FilterChunkFrames frames of a run, a history that has
// died away (below FilterSilence) is set to 0: no denormal tails.
constexpr int32_t FilterChunkFrames = 256;

// The reference the filter kernels are held to (MixOptions::filterKernels false): each chunk
// resampled at unit gain into a buffer, then filtered and added at the run's gains frame by frame.
void MixFilteredRunInSteps(Voice& voice, const Reader& reader, const Waveform& wave, int64_t position, int64_t delta,
                           float* out, int32_t frames, RunGains& gains) {
  float scratch[2 * FilterChunkFrames];
  float y1 = voice.filterHistory[0];
  float y2 = voice.filterHistory[1];
  const float a = voice.filterA;
  const float b = voice.filterB;
  const float c = voice.filterC;
  while (frames > 0) {
    const int32_t n = std::min(frames, FilterChunkFrames);
    std::fill(scratch, scratch + 2 * n, 0.0f);
    RunGains unit;
    unit.left = 1.0f;
    MixRun(reader, wave, position, delta, scratch, n, unit);
    for (int32_t k = 0; k < n; ++k) {
      const float y = std::clamp(a * scratch[2 * k] + b * y1 + c * y2, -ResonantFilterReach, ResonantFilterReach);
      y2 = y1;
      y1 = y;
      if (gains.ramp) {
        out[2 * k] += y * gains.running[0];
        out[2 * k + 1] += y * gains.running[1];
        gains.running[0] += gains.steps[0];
        gains.running[1] += gains.steps[1];
      } else {
        out[2 * k] += y * gains.left;
        out[2 * k + 1] += y * gains.right;
      }
    }
    portable::ForgetFaintHistory(y1, y2);
    position += n * delta;
    out += 2 * n;
    frames -= n;
  }
  voice.filterHistory[0] = y1;
  voice.filterHistory[1] = y2;
}

// The gains of frames whose values are in the lane already, in FilterRun's chunks, the last frame of
// each chunk marked for forgetting a faint history.
[[gnu::always_inline]] inline void PutGainsInLane(FilterLane& lane, int32_t frames, RunGains& gains) {
  assert(lane.frames + frames <= lane.batch->Frames());
  while (frames > 0) {
    const int32_t n = std::min(frames, FilterChunkFrames);
    lane.PutGains(n, gains);
    lane.forget[-FilterLaneCount] = 1;
    frames -= n;
  }
}

// One run through the filter kernels, a chunk at a time. Into a lane, the values of the whole run
// are put at once, then the chunks' gains and marks.
void FilterRun(const Reader& reader, const Waveform& wave, int64_t position, int64_t delta, float* out,
               int32_t frames, RunGains& gains, ResonantFilter& filter) {
  gains.filter = &filter;
  if (gains.lane != nullptr) {
    FilterLane ahead = *gains.lane;
    RunGains values = gains;
    values.lane = &ahead;
    MixRun(reader, wave, position, delta, out, frames, values);
    PutGainsInLane(*gains.lane, frames, gains);
    gains.filter = nullptr;
    return;
  }
  while (frames > 0) {
    const int32_t n = std::min(frames, FilterChunkFrames);
    MixRun(reader, wave, position, delta, out, n, gains);
    portable::ForgetFaintHistory(filter.y1, filter.y2);
    position += n * delta;
    out += 2 * n;
    frames -= n;
  }
  gains.filter = nullptr;
}

// lane: where the frames go for the filter to run later; null: filtered and added now.
void MixFilteredRun(Voice& voice, const Reader& reader, const Waveform& wave, int64_t position, int64_t delta,
                    float* out, int32_t frames, RunGains& gains, const MixOptions& options, FilterLane* lane) {
  if (!options.filterKernels) {
    MixFilteredRunInSteps(voice, reader, wave, position, delta, out, frames, gains);
    return;
  }
  ResonantFilter filter = FilterOf(voice);
  gains.lane = lane;
  FilterRun(reader, wave, position, delta, out, frames, gains, filter);
  gains.lane = nullptr;
  if (lane == nullptr) StoreFilterHistory(voice, filter);
}

// ---------------------------------------------------------------------------------------------
// Short loop passes
//
// A voice inside a loop whose passes last a few output frames at most (a short loop at a high
// pitch) would cost a segment, with its divisions, and a kernel call of a frame or two for nearly
// every output frame. Such a voice is mixed in chunks instead: the segment rules of MixVoice (ramps
// planned and rounded pass by pass, the odd last frame of a steady pass at the running gains, wraps
// and reflections) are replayed frame by frame on integer steps, each frame's taps are copied whole
// to a place of their own, and one kernel call per chunk and direction reads them. A frame costs
// the same whatever the loop's length, and the result is that of mixing pass by pass, bit for bit
// (MixOptions::chunkShortLoops, tests/player/mixer_short_loop_test.cpp).

constexpr int64_t ShortPassFrames = 4;  // passes up to this many output frames are mixed in chunks
constexpr int32_t ChunkFrames = 64;     // output frames one kernel call reads
constexpr int32_t MaxWindowFrames = MaxFirTaps + 1;
// Loops up to this long are repeated whole, with the taps on either side, into a buffer; longer
// ones are read in place and through copies of the frames around their two ends.
constexpr int64_t RepeatedLoopFrames = 4 * MaxWindowFrames;

bool InShortLoop(const Playable& part, int64_t position, int64_t step) {
  if (part.loopMode != LoopForward && part.loopMode != LoopPingPong) return false;
  if (step <= 0 || position < part.loopStart || position >= part.loopEnd) return false;
  return part.loopEnd - part.loopStart <= ShortPassFrames * step;
}

// Where a voice is in its loop, as the distance it has travelled into the loop's repetition: a
// forward loop repeats every span, a ping-pong loop every 2 x span, going back in the second half.
// The wraps and reflections of MixVoice come down to moving that distance on modulo the period,
// save one case (TurnAtStart).
class LoopTravel {
 public:
  LoopTravel(const Playable& part, int64_t step, int64_t position, int32_t direction)
      : start_(part.loopStart),
        span_(part.loopEnd - part.loopStart),
        period_(part.loopMode == LoopPingPong ? 2 * span_ : span_),
        step_(step),
        reducedStep_(step % period_),
        travel_(direction == 1 ? position - start_ : period_ - 1 - (position - start_)) {}

  bool Forward() const { return travel_ < span_; }
  int64_t Position() const { return Forward() ? start_ + travel_ : start_ + period_ - 1 - travel_; }
  int32_t Direction() const { return Forward() ? 1 : 2; }
  int64_t Travel() const { return travel_; }
  int64_t Step() const { return step_; }
  // Output frames until the pass ends, where the position reaches the loop's end or, going back,
  // its start: FramesToEnd, at most ShortPassFrames, counted without a division.
  int64_t FramesToPassEnd() const {
    const int64_t distance = Forward() ? span_ - travel_ : period_ - 1 - travel_;
    int64_t frames = 0;
    for (int64_t reach = 0; reach < distance; reach += step_) ++frames;
    return frames;
  }
  // One output frame on.
  void Advance() {
    travel_ += reducedStep_;
    if (travel_ >= period_) travel_ -= period_;
  }
  bool PingPong() const { return period_ != span_; }
  // Every pass from here lasts one output frame: the loop is no longer than a step, and the voice
  // is not on the loop's start going back (a pass of no frames).
  bool OnePassPerFrame() const { return span_ <= step_ && !(PingPong() && travel_ == period_ - 1); }
  // Output frames on, in a forward loop (which never turns).
  void AdvanceForward(int64_t frames) {
    const auto moved = static_cast<unsigned __int128>(travel_) + static_cast<unsigned __int128>(frames) * reducedStep_;
    travel_ = static_cast<int64_t>(moved % static_cast<unsigned __int128>(period_));
  }
  // Where a pass ends: a pass back that lands exactly on the loop's start turns forward there
  // (ReflectPingPong holds it at the start), so the travel goes on from 0, one unit past where it
  // would otherwise be. True when that happened.
  bool TurnAtStart() {
    if (!PingPong() || travel_ != period_ - 1) return false;
    travel_ = 0;
    return true;
  }

 private:
  int64_t start_;
  int64_t span_;
  int64_t period_;
  int64_t step_;
  int64_t reducedStep_;
  int64_t travel_;  // 0 .. period - 1, in 32.32 units
};

// The frames a voice inside its loop reads, as MixVoice's passes read them: the nearest and linear
// kernels the sample's data (the frame after the loop's end is the one the loader wrote there), the
// filter kernels the loop's waveform repeated on either side of it (Waveform::loopHistory).
class LoopFrames {
 public:
  LoopFrames(const Reader& reader, const Sample& sample, const Playable& part)
      : data_(sample.data),
        filtered_(reader.fir != nullptr),
        before_(reader.before),
        width_(reader.before + reader.after + 2),
        loopStart_(part.loopStart >> 32),
        loopLength_((part.loopEnd - part.loopStart) >> 32) {
    if (!filtered_) return;
    const bool pingPong = part.loopMode == LoopPingPong;
    if (loopLength_ <= RepeatedLoopFrames) {
      CopyRepeatedLoop(data_, loopStart_, loopLength_, pingPong, loopStart_ - before_, loopLength_ + width_, repeated_);
    } else {
      CopyRepeatedLoop(data_, loopStart_, loopLength_, pingPong, loopStart_ - width_, 2 * width_, head_);
      CopyRepeatedLoop(data_, loopStart_, loopLength_, pingPong, loopStart_ + loopLength_ - width_, 2 * width_, tail_);
    }
  }
  // Frames a window holds: the taps and one more (the linear kernel reads the frame after).
  int32_t Width() const { return width_; }
  const int16_t* Data() const { return data_; }
  // The window of a position whose integer part is frame (inside the loop), from its first tap.
  const int16_t* WindowAt(int64_t frame) const {
    if (!filtered_) return data_ + frame;
    const int64_t first = frame - before_;
    if (loopLength_ <= RepeatedLoopFrames) return repeated_ + (frame - loopStart_);
    if (first < loopStart_) return head_ + (first - loopStart_ + width_);
    if (first + width_ > loopStart_ + loopLength_) return tail_ + (first - loopStart_ - loopLength_ + width_);
    return data_ + first;
  }

 private:
  const int16_t* data_;
  bool filtered_;
  int32_t before_;
  int32_t width_;
  int64_t loopStart_;
  int64_t loopLength_;
  int16_t repeated_[RepeatedLoopFrames + MaxWindowFrames + 1];
  int16_t head_[2 * MaxWindowFrames];
  int16_t tail_[2 * MaxWindowFrames];
};

// The value of one frame read at a position inside the loop, with the kernels' own arithmetic (the
// vector kernels give the portable ones' values bit for bit): for the interpolations that read up
// to four frames, each frame is read and added at once.
struct NearestInLoop {
  static float Value(const LoopFrames& frames, const Reader&, int64_t position) {
    return portable::NearestFrame::Value(KernelSource{frames.Data(), nullptr}, position);
  }
};
struct LinearInLoop {
  static float Value(const LoopFrames& frames, const Reader&, int64_t position) {
    return portable::LinearFrame::Value(KernelSource{frames.Data(), nullptr}, position);
  }
};
struct CubicInLoop {
  static float Value(const LoopFrames& frames, const Reader& reader, int64_t position) {
    const KernelSource source{frames.WindowAt(position >> 32), reader.fir};
    return portable::FirFrame<4>::Value(source, static_cast<uint32_t>(position));
  }
};

// Frames of a voice in its loop read one by one (FrameValue: NearestInLoop, LinearInLoop,
// CubicInLoop) and added as a kernel adds them: the value times each side's gain.
template <class FrameValue>
class FrameByFrame {
 public:
  static constexpr bool RunsEveryFrame = false;  // frames that add nothing may be skipped

  FrameByFrame(const Reader& reader, const LoopFrames& frames, float* out)
      : reader_(reader), frames_(frames), out_(out) {}
  // The next frames add into out.
  void Restart(float* out) { out_ = out; }
  void Add(const LoopTravel& travel, bool add, float left, float right) {
    if (add) {
      const float v = FrameValue::Value(frames_, reader_, travel.Position());
      out_[0] += v * left;
      out_[1] += v * right;
    }
    out_ += 2;
  }
  void Skip(int64_t frames) { out_ += 2 * frames; }
  void Flush() {}

 private:
  const Reader& reader_;
  const LoopFrames& frames_;
  float* out_;
};

// Up to ChunkFrames consecutive output frames of a voice in its loop, with their gains, read with
// one kernel call per direction: each frame's window goes to a place of its own in a buffer, and the
// call moves from one place to the next by a window's width plus the fraction of the voice's step
// (less it, going back), so that every frame is read at its own phase.
class LoopChunk {
 public:
  static constexpr bool RunsEveryFrame = false;

  LoopChunk(const Reader& reader, const LoopFrames& frames, float* out)
      : reader_(reader), frames_(frames), out_(out) {
    // The kernel reads the windows of frames read on the other side, or not at all, too; their
    // values are never used, but the frames are defined.
    const size_t used = static_cast<size_t>(ChunkFrames) * (frames.Width() + 1) + frames.Width();
    std::fill(image_[0], image_[0] + used, int16_t{0});
    std::fill(image_[1], image_[1] + used, int16_t{0});
  }

  // The frame at the travel's position, before it moves on; add false: the frame adds nothing.
  void Add(const LoopTravel& travel, bool add, float left, float right) {
    if (count_ == 0) Begin(travel, left, right);
    uniform_ = uniform_ && add && travel.Forward() && left == frame_[0].left && right == frame_[0].right;
    const bool forward = travel.Forward();
    frame_[count_] = {left, right, add, forward};
    const int side = forward ? 0 : 1;
    if (add) {
      const int16_t* window = frames_.WindowAt(travel.Position() >> 32);
      int16_t* place = image_[side] + (next_[side] >> 32);
      for (int32_t t = 0; t < frames_.Width(); ++t) place[t] = window[t];
      read_[side] = true;
    }
    next_[0] += stride_[0];
    next_[1] += stride_[1];
    if (++count_ == ChunkFrames) Flush();
  }
  // Frames that add nothing: the output moves on past them.
  void Skip(int64_t frames) {
    Flush();
    out_ += 2 * frames;
  }
  // After a flush: the next frames add into out.
  void Restart(float* out) { out_ = out; }
  // Reads and adds the frames gathered; the next frame starts a chunk (after a turn at the loop's
  // start, whose unit of travel no stride follows).
  void Flush() {
    if (count_ == 0) return;
    if (uniform_) {
      // Every frame read forward at the same gains: the kernel adds them itself.
      reader_.kernels.steady(KernelSource{image_[0], reader_.fir}, first_[0], stride_[0], out_, count_,
                             frame_[0].left, frame_[0].right);
      out_ += 2 * count_;
      count_ = 0;
      read_[0] = read_[1] = false;
      return;
    }
    float values[2][2 * ChunkFrames];
    for (int side = 0; side < 2; ++side) {
      if (!read_[side]) continue;
      std::fill(values[side], values[side] + 2 * count_, 0.0f);
      reader_.kernels.steady(KernelSource{image_[side], reader_.fir}, first_[side], stride_[side], values[side],
                             count_, 1.0f, 0.0f);
    }
    // As the kernels add a frame: its value times each side's gain.
    for (int32_t k = 0; k < count_; ++k) {
      const Frame& frame = frame_[k];
      if (!frame.add) continue;
      const float v = values[frame.forward ? 0 : 1][2 * k];
      out_[2 * k] += v * frame.left;
      out_[2 * k + 1] += v * frame.right;
    }
    out_ += 2 * count_;
    count_ = 0;
    read_[0] = read_[1] = false;
  }

 private:
  struct Frame {
    float left;
    float right;
    bool add;
    bool forward;
  };

  void Begin(const LoopTravel& travel, float left, float right) {
    frame_[0].left = left;
    frame_[0].right = right;
    uniform_ = true;
    // Forward, a frame's phase is that of its travel; back, that of minus one unit less the travel.
    const int64_t window = int64_t{frames_.Width()} * FrameUnit;
    const auto stepFraction = static_cast<uint32_t>(travel.Step());
    first_[0] = static_cast<uint32_t>(travel.Travel());
    first_[1] = static_cast<uint32_t>(-1 - travel.Travel());
    stride_[0] = window + stepFraction;
    stride_[1] = window + static_cast<uint32_t>(0u - stepFraction);
    next_[0] = first_[0];
    next_[1] = first_[1];
  }

  const Reader& reader_;
  const LoopFrames& frames_;
  float* out_;
  int32_t count_ = 0;
  bool uniform_ = false;           // every frame so far adds, read forward, at the first's gains
  bool read_[2] = {false, false};  // some frame is read forward, back
  int64_t first_[2] = {0, 0};      // the kernel position of the chunk's first frame, forward and back
  int64_t stride_[2] = {0, 0};     // from one frame's place to the next, with its phase
  int64_t next_[2] = {0, 0};
  Frame frame_[ChunkFrames];
  int16_t image_[2][ChunkFrames * (MaxWindowFrames + 1) + MaxWindowFrames];
};

// A voice through the resonant filter (Voice::filterOn): the inner chunk (FrameByFrame or LoopChunk)
// reads each frame at unit gain into a run of values, and the filter then goes over them in order,
// each frame added at its own gains, as MixFilteredRun adds a pass's frames. The filter runs on the
// frames that add nothing as well, so that its history is the waveform's whatever the gain; a
// history that has died away is set to 0 at the end of each chunk (MixFilteredRun: of each run).
template <class Inner>
class FilteredChunk {
 public:
  static constexpr bool RunsEveryFrame = true;

  FilteredChunk(Voice& voice, const Reader& reader, const LoopFrames& frames, float* out)
      : voice_(voice), inner_(reader, frames, values_), out_(out) {
    std::fill(std::begin(values_), std::end(values_), 0.0f);
  }
  void Add(const LoopTravel& travel, bool add, float left, float right) {
    inner_.Add(travel, true, 1.0f, 0.0f);
    gains_[count_][0] = add ? left : 0.0f;
    gains_[count_][1] = add ? right : 0.0f;
    if (++count_ == ChunkFrames) Flush();
  }
  void Flush() {
    inner_.Flush();
    if (count_ == 0) return;
    float y1 = voice_.filterHistory[0];
    float y2 = voice_.filterHistory[1];
    const float a = voice_.filterA;
    const float b = voice_.filterB;
    const float c = voice_.filterC;
    for (int32_t k = 0; k < count_; ++k) {
      const float y = std::clamp(a * values_[2 * k] + b * y1 + c * y2, -ResonantFilterReach, ResonantFilterReach);
      y2 = y1;
      y1 = y;
      out_[2 * k] += y * gains_[k][0];
      out_[2 * k + 1] += y * gains_[k][1];
    }
    portable::ForgetFaintHistory(y1, y2);
    voice_.filterHistory[0] = y1;
    voice_.filterHistory[1] = y2;
    out_ += 2 * count_;
    std::fill(values_, values_ + 2 * count_, 0.0f);
    count_ = 0;
    inner_.Restart(values_);
  }

 private:
  Voice& voice_;
  float values_[2 * ChunkFrames];  // each frame's value at [2k], as a kernel adds it at gains 1 and 0
  Inner inner_;
  float* out_;
  int32_t count_ = 0;
  float gains_[ChunkFrames][2];
};

// Stands in for a chunk where the voice is not heard: only its position and ramp move on.
struct NoChunk {
  static constexpr bool RunsEveryFrame = false;

  void Add(const LoopTravel&, bool, float, float) {}
  void Skip(int64_t) {}
  void Flush() {}
};

// A voice whose ramp is over and whose gains are the targets exactly: every pass from here on is
// steady and reads its odd last frame at the same gains, so the passes need no replaying.
bool SteadyFromHere(const Voice& voice) {
  return voice.rampRemaining == 0 && voice.currentVolumeLeft == voice.volumeLeft * 256 &&
         voice.currentVolumeRight == voice.volumeRight * 256;
}

template <class Chunk>
void MixSteadyInLoop(Voice& voice, int32_t frames, bool audible, LoopTravel& travel, Chunk& chunk) {
  // What PlanRamp, which finds nothing to ramp, leaves behind at each pass.
  voice.lastVolumeLeft = voice.volumeLeft;
  voice.lastVolumeRight = voice.volumeRight;
  // A pass of no frames first, where a pass back ended on the loop's start.
  if (travel.TurnAtStart()) chunk.Flush();
  const bool adds = audible && (Chunk::RunsEveryFrame || voice.volumeLeft != 0 || voice.volumeRight != 0);
  if (!adds) {
    if constexpr (!Chunk::RunsEveryFrame) chunk.Skip(frames);
    if (!travel.PingPong()) {
      travel.AdvanceForward(frames);
      return;
    }
    for (int32_t k = 0; k < frames; ++k) {
      travel.Advance();
      travel.TurnAtStart();
    }
    return;
  }
  const float left = voice.volumeLeft * GainScale;
  const float right = voice.volumeRight * GainScale;
  for (int32_t k = 0; k < frames; ++k) {
    chunk.Add(travel, true, left, right);
    travel.Advance();
    if (travel.TurnAtStart()) chunk.Flush();
  }
}

// MixVoice's passes for a voice inside a loop of short passes (InShortLoop), replayed frame by
// frame: the same ramps, gains and ends, each frame handed to the chunk.
template <class Chunk>
void MixPassesInLoop(Voice& voice, int32_t frames, int32_t rampLength, bool audible, LoopTravel& travel,
                     Chunk& chunk) {
  int32_t remaining = frames;
  while (remaining > 0) {
    if (SteadyFromHere(voice)) {
      MixSteadyInLoop(voice, remaining, audible, travel, chunk);
      return;
    }
    if (voice.rampRemaining > 0 && voice.volumeLeft == voice.lastVolumeLeft &&
        voice.volumeRight == voice.lastVolumeRight && travel.OnePassPerFrame()) {
      // A ramp that goes on through passes of one frame each, as PlanRamp goes on with it: each pass
      // adds its frame at the running gains, which are rounded again at its end.
      int32_t currentLeft = voice.currentVolumeLeft;
      int32_t currentRight = voice.currentVolumeRight;
      int32_t rampRemaining = voice.rampRemaining;
      const float stepLeft = voice.rampStepLeft;
      const float stepRight = voice.rampStepRight;
      do {
        int32_t left[RampBlockFrames + 1];
        int32_t right[RampBlockFrames + 1];
        const int32_t asked = std::min({rampRemaining, remaining, RampBlockFrames});
        const int32_t block = std::min(RampVolumes(currentLeft, stepLeft, asked, left),
                                       RampVolumes(currentRight, stepRight, asked, right));
        for (int32_t k = 0; k < block; ++k) {
          chunk.Add(travel, audible, GainOfVolume(left[k]), GainOfVolume(right[k]));
          travel.Advance();
          if (travel.TurnAtStart()) chunk.Flush();
        }
        currentLeft = left[block];
        currentRight = right[block];
        remaining -= block;
        rampRemaining -= block;
      } while (rampRemaining > 0 && remaining > 0 && travel.OnePassPerFrame());
      voice.currentVolumeLeft = currentLeft;
      voice.currentVolumeRight = currentRight;
      voice.rampRemaining = rampRemaining;
      if (rampRemaining == 0) {
        voice.rampStepLeft = 0.0f;
        voice.rampStepRight = 0.0f;
        if (!voice.exponentialRamp) {  // as MixVoice: a glide's piece ends where it got to
          voice.currentVolumeLeft = voice.volumeLeft * 256;
          voice.currentVolumeRight = voice.volumeRight * 256;
        }
      }
      continue;
    }
    const int64_t toEnd = travel.FramesToPassEnd();
    int32_t length = remaining;
    bool reachesEnd = false;
    if (toEnd <= remaining) {
      length = static_cast<int32_t>(toEnd);
      reachesEnd = true;
    }
    float rampLeft = 0.0f;
    float rampRight = 0.0f;
    int32_t mixed = 0;
    const int32_t ramp = PlanSegmentRamp(voice, rampLength, length, rampLeft, rampRight, mixed);
    const float gainLeft = voice.currentVolumeLeft * FixedPointScale * GainScale;
    const float gainRight = voice.currentVolumeRight * FixedPointScale * GainScale;
    float running[2] = {gainLeft, gainRight};
    if (ramp > 0) {
      for (int32_t k = 0; k < mixed; ++k) {
        chunk.Add(travel, audible, running[0], running[1]);
        running[0] += rampLeft;
        running[1] += rampRight;
        travel.Advance();
      }
    } else if constexpr (Chunk::RunsEveryFrame) {
      // Through the filter, as MixVoice: every frame at the targets, heard or not.
      for (int32_t k = 0; k < mixed; ++k) {
        chunk.Add(travel, true, voice.volumeLeft * GainScale, voice.volumeRight * GainScale);
        travel.Advance();
      }
    } else if (audible && (voice.volumeLeft != 0 || voice.volumeRight != 0 || voice.currentVolumeLeft != 0 ||
                           voice.currentVolumeRight != 0)) {
      // As MixVoice: the frames at the targets, an odd last frame at the running gains.
      const int32_t steady = mixed & ~1;
      for (int32_t k = 0; k < mixed; ++k) {
        if (k < steady) {
          chunk.Add(travel, true, voice.volumeLeft * GainScale, voice.volumeRight * GainScale);
        } else {
          chunk.Add(travel, true, gainLeft, gainRight);
        }
        travel.Advance();
      }
    } else {
      for (int32_t k = 0; k < mixed; ++k) {
        chunk.Add(travel, false, 0.0f, 0.0f);
        travel.Advance();
      }
    }
    remaining -= mixed;
    // Where the ramp, not the pass, ended this segment, the pass goes on.
    if (ramp > 0 && TakeRampFrames(voice, ramp, mixed, running) && mixed < length) continue;
    if (!reachesEnd) break;
    if (travel.TurnAtStart()) chunk.Flush();
  }
}

// Mixes frames of a voice inside a loop of short passes (InShortLoop) and leaves its position,
// direction and ramp where MixVoice's passes would.
template <bool Audible>
void MixInLoop(Voice& voice, float* out, int32_t frames, int32_t rampLength, const Reader& reader,
               const Sample& sample, const Playable& part, int64_t step, int64_t position) {
  LoopTravel travel(part, step, position, voice.direction);
  if constexpr (Audible) {
    const LoopFrames loopFrames(reader, sample, part);
    const auto mix = [&](auto&& chunk) {
      MixPassesInLoop(voice, frames, rampLength, true, travel, chunk);
      chunk.Flush();
    };
    // The chunk that reads the frames, through the filter where the voice has it on.
    const auto mixIn = [&](auto type) {
      using Inner = typename decltype(type)::type;
      if (voice.filterOn) {
        FilteredChunk<Inner> chunk(voice, reader, loopFrames, out);
        mix(chunk);
      } else {
        Inner chunk(reader, loopFrames, out);
        mix(chunk);
      }
    };
    if (reader.fir == nullptr && reader.nearest) {
      mixIn(std::type_identity<FrameByFrame<NearestInLoop>>{});
    } else if (reader.fir == nullptr) {
      mixIn(std::type_identity<FrameByFrame<LinearInLoop>>{});
    } else if (reader.fir->taps == 4) {
      mixIn(std::type_identity<FrameByFrame<CubicInLoop>>{});
    } else {
      mixIn(std::type_identity<LoopChunk>{});
    }
  } else {
    NoChunk chunk;
    MixPassesInLoop(voice, frames, rampLength, false, travel, chunk);
  }
  StorePosition(voice, travel.Position());
  voice.direction = travel.Direction();
}

// ---------------------------------------------------------------------------------------------
// The voice

// A gliding voice with its filter on plays most of its frames in glide pieces (a quarter of the ramp
// length each, PlanGlide), each of which would be a segment of MixVoice's own. A segment of such a voice is mixed here instead, piece
// after piece and then steady once the glide has closed, exactly as MixVoice's segments would mix
// it (same plans, gains, roundings and chunks), without setting the segment up again for each
// piece. The reference path (MixOptions::filterKernels false) goes through MixVoice's segments.
bool GlidesThroughFilterKernels(const Voice& voice, const MixOptions& options) {
  return voice.exponentialRamp && voice.filterOn && options.filterKernels;
}

// A segment that starts before its loop and goes forward enters the loop on the way: from there on,
// the waveform before each position is the loop's end (WaveformOf).
bool EntersLoopOnTheWay(const Playable& part, int64_t position, bool forward) {
  const bool looped = part.loopMode == LoopForward || part.loopMode == LoopPingPong;
  return looped && forward && position < part.loopStart;
}

void MixGlidingFiltered(Voice& voice, const Reader& reader, const int16_t* data, const Playable& part, bool forward,
                        int64_t end, int64_t position, int64_t delta, float* out, int32_t frames, int32_t rampLength,
                        FilterLane* lane) {
  ResonantFilter filter = FilterOf(voice);
  // Into a lane, the values of the whole segment are put at once, and each piece puts its gains:
  // nearest and linear read the sample in place wherever the voice is, and the filter kernels read
  // the same waveform for every piece, save where the voice enters its loop on the way.
  bool valuesPut = false;
  if (lane != nullptr && reader.fir == nullptr) {
    reader.kernels.values(KernelSource{data, nullptr}, position, delta, lane->values, frames);
    valuesPut = true;
  } else if (lane != nullptr && !EntersLoopOnTheWay(part, position, forward)) {
    FilterLane ahead = *lane;
    RunGains run;
    run.lane = &ahead;
    run.filter = &filter;  // read by nothing: the values go to the lane
    MixRun(reader, WaveformOf(data, part, position, forward, end), position, delta, out, frames, run);
    valuesPut = true;
  }
  while (frames > 0) {
    float rampLeft = 0.0f;
    float rampRight = 0.0f;
    const int32_t ramp = PlanGlide(voice, rampLength, rampLeft, rampRight);
    int32_t mixed = frames;
    RunGains gains;
    gains.lane = lane;
    if (ramp > 0) {
      voice.rampRemaining = ramp;
      mixed = std::min(ramp, frames);
      gains.ramp = true;
      gains.running[0] = voice.currentVolumeLeft * FixedPointScale * GainScale;
      gains.running[1] = voice.currentVolumeRight * FixedPointScale * GainScale;
      gains.steps[0] = rampLeft;
      gains.steps[1] = rampRight;
    } else {
      gains.left = voice.volumeLeft * GainScale;
      gains.right = voice.volumeRight * GainScale;
    }
    if (valuesPut) {
      PutGainsInLane(*lane, mixed, gains);
    } else if (ramp > 0 && reader.fir == nullptr) {
      // A piece goes straight to the ramp kernel, in FilterRun's chunks, without a run's set-up of
      // its own.
      const KernelSource source{data, nullptr};
      int64_t at = position;
      float* to = out;
      for (int32_t left = mixed; left > 0;) {
        const int32_t n = std::min(left, FilterChunkFrames);
        reader.kernels.filteredRamp(source, at, delta, to, n, gains.running, gains.steps, filter);
        portable::ForgetFaintHistory(filter.y1, filter.y2);
        at += n * delta;
        to += 2 * n;
        left -= n;
      }
    } else {
      // The waveform as each piece's segment would see it from where the piece starts (a voice that
      // enters its loop hears the loop's end before it from then on).
      FilterRun(reader, WaveformOf(data, part, position, forward, end), position, delta, out, mixed, gains, filter);
    }
    position += mixed * delta;
    out += 2 * mixed;
    frames -= mixed;
    if (ramp > 0) {
      voice.currentVolumeLeft = RoundedGain(gains.running[0] * 255.0f * 256.0f);
      voice.currentVolumeRight = RoundedGain(gains.running[1] * 255.0f * 256.0f);
      voice.rampRemaining = ramp - mixed;
      if (voice.rampRemaining == 0) {
        voice.rampStepLeft = 0.0f;
        voice.rampStepRight = 0.0f;
      }
    }
  }
  if (lane == nullptr) StoreFilterHistory(voice, filter);
}

// Audible false: the voice moves on, through its ramps and loops, exactly as when heard, and adds
// nothing to out. So does a voice at gain 0 on both sides outside a ramp: adding 0 would change no
// value of the mix.
// lane: where the frames of a voice with its filter on go, for the filter to run later; null: the
// voice adds to the mix as it is mixed.
template <bool Audible>
void MixVoice(Voice& voice, float* out, int32_t frames, int32_t rampLength, const MixOptions& options,
              FilterLane* lane = nullptr) {
  const Sample& sample = *voice.sample;
  if (sample.data == nullptr || sample.length >= MaxPlayableFrames) {
    Silence(voice);
    return;
  }
  const Playable part = PlayableOf(sample, voice.loop, voice.pingPongTurnsEarly);
  const int64_t step = StepOf(voice);
  const Reader reader = ReaderFor(options, step);
  int64_t position = PositionOf(voice);
  // Only a ping-pong loop runs backward, and only inside the playable part.
  if (part.loopMode != LoopPingPong) voice.direction = 1;
  if (position < 0) position = 0;
  if (voice.direction != 1 && position >= part.loopEnd) position = part.loopEnd - 1;

  int32_t remaining = frames;
  while (remaining > 0) {
    if (options.chunkShortLoops && InShortLoop(part, position, step)) {
      // The chunks of a short loop filter and add as they go: the voices waiting in lanes, this one
      // with the frames it has put there, are added first.
      if (lane != nullptr) lane->batch->Flush();
      MixInLoop<Audible>(voice, out, remaining, rampLength, reader, sample, part, step, position);
      return;
    }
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

    if (Audible && length > 0 && step != 0 && GlidesThroughFilterKernels(voice, options)) {
      // Each piece would find the same end, and the frames of this segment it has left: not so a
      // voice that holds still (step 0), whose frames to its end do not shrink as it plays.
      const int64_t delta = forward ? step : -step;
      MixGlidingFiltered(voice, reader, sample.data, part, forward, end, position, delta, out, length, rampLength,
                         lane);
      position += length * delta;
      out += 2 * length;
      remaining -= length;
    } else {
      float rampLeft = 0.0f;
      float rampRight = 0.0f;
      int32_t mixed = 0;
      const int32_t ramp = PlanSegmentRamp(voice, rampLength, length, rampLeft, rampRight, mixed);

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
          const Waveform wave = WaveformOf(sample.data, part, position, forward, end);
          if (voice.filterOn) {
            MixFilteredRun(voice, reader, wave, position, delta, out, mixed, gains, options, lane);
          } else {
            MixRun(reader, wave, position, delta, out, mixed, gains);
          }
        } else {
          for (int32_t k = 0; k < mixed; ++k) {
            gains.running[0] += rampLeft;
            gains.running[1] += rampRight;
          }
        }
      } else if (Audible && mixed > 0 && voice.filterOn) {
        // The filter runs at any gain, so that its history is the waveform's when the gain comes back.
        gains.left = voice.volumeLeft * GainScale;
        gains.right = voice.volumeRight * GainScale;
        MixFilteredRun(voice, reader, WaveformOf(sample.data, part, position, forward, end), position, delta, out,
                       mixed, gains, options, lane);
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

      // Where the ramp, not the sample, ended this segment, the segment goes on.
      if (ramp > 0 && TakeRampFrames(voice, ramp, mixed, gains.running) && mixed < length) continue;
    }
    if (!reachesEnd) break;
    if (voice.nextSample != nullptr && forward) {
      if (!TakeNextSample(voice, std::max<int64_t>(position - end, 0), part.loopMode != LoopNone)) return;
      MixVoice<Audible>(voice, out, remaining, rampLength, options, lane);
      return;
    }
    if (!HandleEnd(voice, position, part)) return;
  }
  StorePosition(voice, position);
}

// A voice with its filter on, into a lane of the batch (made for the first such voice of a call).
[[gnu::noinline]] void MixIntoLane(std::optional<FilterBatch>& batch, Voice& voice, float* mix, int32_t frames,
                                   int32_t rampLength, const MixOptions& options) {
  if (!batch) batch.emplace(options.kernels, mix, frames, options.filterScratch);
  MixVoice<true>(voice, mix, frames, rampLength, options, batch->Join(voice));
}

}  // namespace

void ReserveFilterScratch(FilterScratch& scratch, int32_t frames) {
  const int32_t needed = (std::max(frames, 1) + FilterLaneCount - 1) / FilterLaneCount * FilterLaneCount;
  if (scratch.capacity >= needed) return;
  // The 0s that the lanes past the voices read first, then a lane for each voice.
  scratch.capacity = needed;
  scratch.values.assign(static_cast<size_t>(needed) * (FilterLaneCount + 1), 0.0f);
  scratch.gains.assign(2 * static_cast<size_t>(needed) * (FilterLaneCount + 1), 0.0f);
  scratch.forget.assign(static_cast<size_t>(needed) * FilterLaneCount, 0);
}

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

void MixVoices(Voice* voices, float* mix, int32_t frames, int32_t rampLength, const VoiceMask& silentVoices,
               const MixOptions& options) {
  if (mix == nullptr || frames <= 0) return;
  // Made with the first voice whose filter is on; the reference path, and kernel sets without filter
  // lanes, filter each voice as it is mixed.
  std::optional<FilterBatch> batch;
  for (int v = 0; v < MixedVoiceCount; ++v) {
    Voice& voice = voices[v];
    if (voice.sample == nullptr) continue;
    if (silentVoices.test(static_cast<size_t>(v))) {
      MixVoice<false>(voice, mix, frames, rampLength, options);
    } else if (voice.filterOn && options.filterKernels && options.kernels.filterLanes != nullptr) {
      MixIntoLane(batch, voice, mix, frames, rampLength, options);
    } else {
      if (batch) batch->Flush();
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
