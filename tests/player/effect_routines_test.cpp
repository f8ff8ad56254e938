// The shared effect routines: oscillator waveforms, vibrato, tremolo, tremor, tone portamento and
// volume slide on one channel.
#include "player/replay/effect_routines.h"

#include <gtest/gtest.h>

#include <cmath>

#include "player/replay/channel.h"

// The quarter rises from 0 at position 0 to a peak of 255 at position 16; the phase runs over 64
// positions, -32 to 31.
TEST(EffectRoutines, SineMagnitudesOfTheFirstQuarter) {
  const int expected[17] = {0, 25, 49, 74, 97, 120, 142, 162, 181, 197, 212, 225, 236, 244, 251, 254, 255};
  for (int pos = 0; pos <= 16; ++pos) EXPECT_EQ(SineMagnitude(pos), expected[pos]) << pos;
}

TEST(EffectRoutines, SineIsSymmetricOverEveryPhase) {
  for (int k = 0; k <= 16; ++k) {
    // The guard skips k = 16, whose mirror position 32 lies outside the phase range; every other
    // pair mirrors around the peak at 16.
    if (16 + k <= 31) {
      EXPECT_EQ(SineMagnitude(16 + k), SineMagnitude(16 - k)) << k;
    }
  }
  // The magnitude is even in the phase, so a negative position reads as its positive mirror; -32,
  // opposite 0, is 0 like 0 itself.
  for (int pos = -32; pos <= 31; ++pos) EXPECT_EQ(SineMagnitude(pos), SineMagnitude(-pos)) << pos;
  EXPECT_EQ(SineMagnitude(-32), 0);
}

// The ramp climbs 8 a step from 0 to 248 at 31, then falls from 255 at -32 by 8 a step to 7 at -1
// (255 - 31 * 8).
TEST(EffectRoutines, RampAndSquareMagnitudes) {
  EXPECT_EQ(RampMagnitude(0), 0);
  EXPECT_EQ(RampMagnitude(31), 248);
  EXPECT_EQ(RampMagnitude(-32), 255);
  EXPECT_EQ(RampMagnitude(-1), 7);
  // Waveform 2 plays as a full square for vibrato.
  EXPECT_EQ(VibratoMagnitude(0x02, 5), 255);
  EXPECT_EQ(VibratoMagnitude(0x06, 5), 255);  // taken modulo 4
}

// Vibrato takes its waveform from the low nibble, tremolo from the high one: 0x30, 0x10 and 0x20
// name waveforms 3, 1 and 2 for tremolo.
TEST(EffectRoutines, WaveformThreeIsSquareForVibratoAndSineForTremolo) {
  EXPECT_EQ(VibratoMagnitude(0x03, 4), 255);
  EXPECT_EQ(TremoloMagnitude(0x30, 4), SineMagnitude(4));
  EXPECT_EQ(TremoloMagnitude(0x10, 4), RampMagnitude(4));
  EXPECT_EQ(TremoloMagnitude(0x20, 4), 255);
}

TEST(EffectRoutines, VibratoDeltaFollowsThePhaseSign) {
  struct Case { int8_t pos; uint8_t depth; int32_t delta; };
  // A positive phase gives a negative delta and a negative phase a positive one; phase 0 gives
  // none.
  const Case cases[] = {{16, 15, -116}, {-16, 15, 116}, {0, 15, 0}, {4, 8, -24}};
  for (const Case& c : cases) {
    Channel channel{};
    channel.vibratoPosition = c.pos;
    channel.vibratoDepth = c.depth;
    channel.periodDelta = 999;  // replaced, not added to
    ComputeVibrato(channel);
    EXPECT_EQ(channel.periodDelta, c.delta) << int{c.pos};
    EXPECT_EQ(channel.vibratoPosition, c.pos);  // computing does not advance the phase
    EXPECT_TRUE(channel.updateFlags & UpdateFrequency);
  }
}

// The phase wraps by 64: 28 + 8 = 36 becomes -28, and 31 + 1 = 32 becomes -32.
TEST(EffectRoutines, PhasesWrapIntoMinus32To31) {
  Channel channel{};
  channel.vibratoPosition = 28;
  channel.vibratoSpeed = 8;
  AdvanceVibrato(channel);
  EXPECT_EQ(channel.vibratoPosition, -28);
  channel.tremoloPosition = 31;
  channel.tremoloSpeed = 1;
  StepTremolo(channel);
  EXPECT_EQ(channel.tremoloPosition, -32);
}

// A negative phase subtracts; the delta is limited so that volume plus delta stays within 0..64.
TEST(EffectRoutines, TremoloKeepsVolumeWithin0To64) {
  struct Case { int8_t pos; int32_t volume; int32_t delta; };
  const Case cases[] = {
      {16, 60, 4},    // (15 * 255) >> 6 = 59, limited to +4
      {16, 5, 59},
      {-16, 10, -10},  // limited to -volume
      {-16, 64, -59},
  };
  for (const Case& c : cases) {
    Channel channel{};
    channel.tremoloPosition = c.pos;
    channel.tremoloDepth = 15;
    channel.volume = c.volume;
    StepTremolo(channel);
    EXPECT_EQ(channel.volumeDelta, c.delta) << int{c.pos} << " " << c.volume;
    EXPECT_TRUE(channel.updateFlags & UpdateVolume);
  }
}

TEST(EffectRoutines, TremorSoundsThenMutesInACycle) {
  Channel channel{};
  channel.volume = 40;
  channel.tremorOnTicks = 3;  // T21: 3 ticks sound, 2 muted
  channel.tremorOffTicks = 2;
  // The cycle is 3 + 2 = 5 ticks and starts again at tick 5; a muted tick cancels the whole volume
  // (-40).
  const bool muted[10] = {false, false, false, true, true, false, false, false, true, true};
  for (int tick = 0; tick < 10; ++tick) {
    // Cleared before each step, so each expectation sees only that tick's step.
    channel.volumeDelta = 0;
    StepTremor(channel);
    EXPECT_EQ(channel.volumeDelta, muted[tick] ? -40 : 0) << tick;
  }
}

TEST(EffectRoutines, TonePortamentoStopsAtTheTarget) {
  struct Case { int32_t period, target; uint8_t speed; int32_t after; };
  // The period moves 4 units per unit of speed: 1000 + 40 = 1040; 1090 + 40 would pass 1100 and
  // stops there; 1000 - 120 would pass 900 and stops there; speed 0 leaves it.
  const Case cases[] = {{1000, 1100, 10, 1040}, {1090, 1100, 10, 1100}, {1000, 900, 30, 900},
                        {1000, 900, 0, 1000}};
  for (const Case& c : cases) {
    Channel channel{};
    channel.period = c.period;
    channel.portaTarget = c.target;
    channel.portaSpeed = c.speed;
    StepTonePortamento(channel);
    EXPECT_EQ(channel.period, c.after);
    EXPECT_TRUE(channel.updateFlags & UpdateFrequency);  // even at speed 0
  }
}

TEST(EffectRoutines, VolumeSlideHighNibbleWins) {
  struct Case { uint8_t param; int32_t volume, after; };
  // A nonzero high nibble adds and the low one is ignored (0x23: +2); otherwise the low nibble
  // subtracts, stopping at 0 and 64; 0x00 leaves a volume of 80 as it is, not limited to 64.
  const Case cases[] = {{0x23, 10, 12}, {0x03, 10, 7}, {0x03, 2, 0}, {0xF0, 60, 64}, {0x00, 80, 80}};
  for (const Case& c : cases) {
    Channel channel{};
    channel.volume = c.volume;
    channel.volumeSlideParam = c.param;
    VolumeSlide(channel);
    EXPECT_EQ(channel.volume, c.after) << std::hex << int{c.param};
    EXPECT_TRUE(channel.updateFlags & UpdateVolume);
  }
}
