// Pitch: note periods on the linear and the period-table scale, and the voice frequency and 32.32 step
// a period sounds at. Pure functions of their arguments; the math library's pow at every call.
#pragma once

#include <cstdint>

// A period never leaves +-PeriodLimit: unbounded slides (portamento down, fine portamento) would
// otherwise overflow after hours of looping. Every period this far out already sounds at the
// frequency floor or ceiling, so the bound is inaudible.
constexpr int32_t PeriodLimit = 1 << 24;
// The step's frequency range: below MinFrequency a note plays at MinFrequency; above MaxFrequency (the
// period-table pitch of period 1) it plays at MaxFrequency, so no pitch overflows the step.
constexpr int64_t MinFrequency = 100;
constexpr int64_t MaxFrequency = 14317056;

struct VoiceStep {
  int32_t step;           // whole sample frames per output frame
  uint32_t stepFraction;  // units of 2^-32 frame
};

// 7680 - 64 * note - finetune / 2: 64 units per semitone, note 48 with finetune 0 is 4608.
int32_t LinearPeriod(int32_t note, int32_t finetune);
// The exponential period scale (note 48 is 1712), finetune interpolating toward a neighbour note.
int32_t TablePeriod(int32_t note, int32_t finetune);
// period + offset, held within +-PeriodLimit.
int32_t OffsetPeriod(int32_t period, int64_t offset);
// Frequency in Hz of period + periodDelta, clamped to MinFrequency..MaxFrequency. The sum must not be
// 0 in period-table mode (the caller keeps the old frequency then).
int64_t PeriodFrequency(bool linear, int32_t period, int32_t periodDelta);
// The tracker's linear-scale frequency for any period: the heard period (period - periodDelta) held
// in 16 bits, and below the scale's bottom the octave shift taken modulo 32, as its arithmetic
// does, so that extreme slides wrap around in pitch instead of stopping at the floor.
int64_t WrappedLinearFrequency(int32_t period, int32_t periodDelta);
// Sample frames advanced per output frame at a frequency and output rate, as 32.32 fixed point.
VoiceStep FrequencyStep(int64_t frequency, int32_t mixRate);

// The tracker's semitone relocation, as its arpeggio and glissando use it: the semitone nearest to
// period at the finetune (searched among notes 0..95), moved up by semitones, as the period of that
// note with that finetune; a result beyond the top of the tracker's table is held at note 96 with
// finetune 0.
int32_t SemitonePeriod(bool linear, int32_t period, int32_t finetune, int32_t semitones);
// The periodDelta that makes a channel at period sound at outputPeriod: the delta raises the pitch
// on the linear scale and lowers it on the period table.
int32_t DeltaToPeriod(bool linear, int32_t period, int32_t outputPeriod);
