// Pitch: note periods on the linear and the period-table scale, and the voice frequency and 32.32 step
// a period sounds at, by the player's own rules and by the tracker's 16-bit arithmetic. Pure
// functions of their arguments (the tracker's frequency table is built once, on first use).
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
// TrackerFrequency's unit: 2^-16 Hz.
constexpr int TrackerFrequencyFractionBits = 16;
// The tracker's frequency of a period, by its own arithmetic, in units of 2^-16 Hz. The heard
// period (period - periodDelta on the linear scale, period + periodDelta on the period table) is
// held in 16 bits. The linear scale reads a table of 768 steps per octave (8363 * 256 Hz raised by
// i/768 octave, rounded) and shifts it right by 14 minus the octave, the shift taken modulo 32:
// past the bottom of the scale the shift wraps, so the pitch jumps back up and descends again. The
// period table divides 8363 * 1712 by the period. 0 (period 0, or a shift that leaves nothing)
// holds the voice still.
int64_t TrackerFrequency(bool linear, int32_t period, int32_t periodDelta);
// Sample frames advanced per output frame at a frequency and output rate, as 32.32 fixed point.
VoiceStep FrequencyStep(int64_t frequency, int32_t mixRate);
// The same for a TrackerFrequency (2^-16 Hz): no floor, so that 0 holds the voice still, and a
// ceiling at the tracker's own top (period 1 on the period table).
VoiceStep TrackerFrequencyStep(int64_t frequency, int32_t mixRate);

// The tracker's period slides work on its signed 16-bit period: a slide toward smaller periods
// stops at 1 and one toward larger periods at 31999, each bound compared after the sum has wrapped
// to 16 bits. A large slide past 32767 thus lands below 0, where the ceiling does not catch it,
// and slides on through the whole 16-bit range; a slide toward smaller periods from below 0 goes
// to 1 at once.
constexpr int32_t SixteenBitPeriodFloor = 1;
constexpr int32_t SixteenBitPeriodCeiling = 31999;
int32_t SixteenBitSlideToSmaller(int32_t period, int32_t amount);
int32_t SixteenBitSlideToLarger(int32_t period, int32_t amount);

// The tracker's semitone relocation, as its arpeggio and glissando use it: the semitone nearest to
// period at the finetune (searched among notes 0..95), moved up by semitones, as the period of that
// note with that finetune; a result beyond the top of the tracker's table is held at note 96 with
// finetune 0.
int32_t SemitonePeriod(bool linear, int32_t period, int32_t finetune, int32_t semitones);
// The periodDelta that makes a channel at period sound at outputPeriod: the delta raises the pitch
// on the linear scale and lowers it on the period table.
int32_t DeltaToPeriod(bool linear, int32_t period, int32_t outputPeriod);
