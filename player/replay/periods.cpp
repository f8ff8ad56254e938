// Pitch: note periods on both scales and the step a period plays at, by the player's own rules and
// by the tracker's 16-bit arithmetic. The single-precision constants 1/12 and 1/768 are part of the
// player's own results: its powers use their rounded values in double precision.
#include "player/replay/periods.h"

#include <algorithm>
#include <array>
#include <cmath>


namespace {

const double TwelfthOfOctave = static_cast<double>(1.0f / 12.0f);
const double LinearUnit = static_cast<double>(1.0f / 768.0f);

// Period of note k with finetune 0; 0 from note 177 on.
int64_t NotePeriod(int32_t k) {
  return static_cast<int64_t>(13.375 * std::pow(2.0, (132 - k) * TwelfthOfOctave));
}

}  // namespace

int32_t LinearPeriod(int32_t note, int32_t finetune) { return 7680 - 64 * note - finetune / 2; }

int32_t TablePeriod(int32_t note, int32_t finetune) {
  const int64_t here = NotePeriod(note);
  if (finetune < 0 && note > 0) {
    return static_cast<int32_t>(here + (NotePeriod(note - 1) - here) * -finetune / 128);
  }
  // A negative finetune on note 0 moves the period up by the same share of the interval to note 1.
  return static_cast<int32_t>(here - (here - NotePeriod(note + 1)) * finetune / 128);
}

int32_t OffsetPeriod(int32_t period, int64_t offset) {
  return static_cast<int32_t>(std::clamp<int64_t>(period + offset, -PeriodLimit, PeriodLimit));
}

int64_t PeriodFrequency(bool linear, int32_t period, int32_t periodDelta) {
  if (linear) {
    // periodDelta raises the pitch here; 768 units below 4608 double the 8363 Hz.
    const double exponent = static_cast<double>(4608 - int64_t{period} + periodDelta) * LinearUnit;
    const double hertz = 8363.0 * std::pow(2.0, exponent);
    // Clamped in floating point, before the conversion to an integer could overflow.
    return static_cast<int64_t>(std::clamp(hertz, static_cast<double>(MinFrequency), static_cast<double>(MaxFrequency)));
  }
  // periodDelta lowers the pitch here; a period at or below 0 falls to the floor.
  const int64_t hertz = 14317056 / (int64_t{period} + periodDelta);
  return std::clamp(hertz, MinFrequency, MaxFrequency);
}

namespace {

constexpr int32_t OctaveSteps = 768;      // linear-scale periods per octave
constexpr int32_t LinearScaleTop = 9216;  // the period whose octave shift is 14 and table step 0
constexpr int64_t PeriodTableRate = 8363 * 1712;

// The tracker's linear frequency table: 8363 * 256 Hz raised by i/768 octave, rounded; a shift of
// 0 plays it as it stands.
const std::array<uint32_t, OctaveSteps>& LinearFrequencyTable() {
  static const std::array<uint32_t, OctaveSteps> table = [] {
    std::array<uint32_t, OctaveSteps> values{};
    for (size_t i = 0; i < values.size(); ++i) {
      values[i] = static_cast<uint32_t>(std::lround(8363.0 * 256.0 * std::exp2(static_cast<double>(i) / OctaveSteps)));
    }
    return values;
  }();
  return table;
}

VoiceStep StepAt(int64_t frequency, int32_t mixRate) {
  return {static_cast<int32_t>(frequency / mixRate), static_cast<uint32_t>(((frequency % mixRate) << 32) / mixRate)};
}

}  // namespace

int64_t TrackerFrequency(bool linear, int32_t period, int32_t periodDelta) {
  // The tracker's period arithmetic is 16 bits wide: what lies beyond wraps around.
  const int64_t sum = linear ? int64_t{period} - periodDelta : int64_t{period} + periodDelta;
  const auto heard = static_cast<uint16_t>(static_cast<uint64_t>(sum));
  if (heard == 0) return 0;
  // The tracker turns the period into its mixer's step in fixed point, never into whole hertz: the
  // fraction is kept (C-1 is 1045.375 Hz, not 1045).
  if (!linear) return (PeriodTableRate << TrackerFrequencyFractionBits) / heard;
  // Periods above the scale's top make the 16-bit difference wrap to a large octave count, whose
  // shift, taken modulo 32, lands anywhere from 0 (a pitch in the megahertz) to 31 (nothing).
  const auto fromTop = static_cast<uint16_t>(LinearScaleTop - heard);
  const int32_t shift = (14 - fromTop / OctaveSteps) & 31;
  return (int64_t{LinearFrequencyTable()[fromTop % OctaveSteps]} << TrackerFrequencyFractionBits) >> shift;
}

VoiceStep FrequencyStep(int64_t frequency, int32_t mixRate) {
  return StepAt(std::clamp(frequency, MinFrequency, MaxFrequency), mixRate);
}

VoiceStep TrackerFrequencyStep(int64_t frequency, int32_t mixRate) {
  constexpr int64_t Ceiling = PeriodTableRate << TrackerFrequencyFractionBits;
  const auto scaled = static_cast<uint64_t>(std::clamp<int64_t>(frequency, 0, Ceiling));
  // Below 2^40 (the ceiling), so the shift to 2^-32 Hz cannot overflow.
  const uint64_t step = (scaled << (32 - TrackerFrequencyFractionBits)) / static_cast<uint64_t>(mixRate);
  return {static_cast<int32_t>(step >> 32), static_cast<uint32_t>(step)};
}

int32_t SixteenBitSlideToSmaller(int32_t period, int32_t amount) {
  const auto slid = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(int64_t{period} - amount)));
  return std::max<int32_t>(slid, SixteenBitPeriodFloor);
}

int32_t SixteenBitSlideToLarger(int32_t period, int32_t amount) {
  const auto slid = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(int64_t{period} + amount)));
  return std::min<int32_t>(slid, SixteenBitPeriodCeiling);
}

namespace {

constexpr int32_t TopSemitone = 96;  // relocation searches notes 0..95 and caps at note 96

int32_t PeriodOf(bool linear, int32_t note, int32_t finetune) {
  return linear ? LinearPeriod(note, finetune) : TablePeriod(note, finetune);
}

}  // namespace

int32_t SemitonePeriod(bool linear, int32_t period, int32_t finetune, int32_t semitones) {
  // The nearest semitone: the highest note whose lower half-semitone boundary lies below the
  // pitch. The boundaries fall as the notes rise, so a binary search finds it.
  int32_t low = 0;
  int32_t high = TopSemitone;
  while (high - low > 1) {
    const int32_t middle = (low + high) / 2;
    const int32_t boundary = (PeriodOf(linear, middle, finetune) + PeriodOf(linear, middle - 1, finetune)) / 2;
    if (period >= boundary) {
      high = middle;
    } else {
      low = middle;
    }
  }
  const int32_t note = low + semitones;
  // The top of the tracker's table: from the last sixteenth of note 95 on, note 96 with finetune 0.
  if (note > TopSemitone - 1 || (note == TopSemitone - 1 && finetune >= 120)) return PeriodOf(linear, TopSemitone, 0);
  return PeriodOf(linear, note, finetune);
}

int32_t DeltaToPeriod(bool linear, int32_t period, int32_t outputPeriod) {
  return linear ? period - outputPeriod : outputPeriod - period;
}
