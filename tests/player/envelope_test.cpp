// Envelopes (points, sustain, loop, set position), fade-out and auto-vibrato, stepped tick by tick on
// one channel as every tick does.
#include "player/replay/envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "player/replay/channel.h"
#include "pelvoxa/song.h"
#include "player/replay/row.h"

namespace {

// Only the volume envelope is set; one sustain index serves as both sustain start and end.
Instrument VolumeEnvelopeInstrument(std::initializer_list<EnvelopePoint> points, uint8_t flags,
                                    uint8_t sustain = 0, uint8_t loopStart = 0, uint8_t loopEnd = 0) {
  Instrument instrument{};
  int i = 0;
  InstrumentEnvelope& envelope = instrument.volumeEnvelope;
  for (const EnvelopePoint& p : points) envelope.points[i++] = p;
  envelope.pointCount = static_cast<uint8_t>(points.size());
  envelope.flags = flags;
  envelope.sustainStart = sustain;
  envelope.sustainEnd = sustain;
  envelope.loopStart = loopStart;
  envelope.loopEnd = loopEnd;
  return instrument;
}

// A channel just given an instrument number.
Channel FreshChannel() {
  Channel channel{};
  Sample sample{};
  ResetChannelInstrument(channel, sample);
  return channel;
}

// The volume envelope's outputs over `ticks` ticks; releases the note before tick `releaseTick`.
std::vector<int32_t> VolumeOutputs(const Instrument& instrument, int ticks, int releaseTick = -1) {
  Channel channel = FreshChannel();
  std::vector<int32_t> outputs;
  for (int tick = 0; tick < ticks; ++tick) {
    // The release comes before that tick's step, so the step already sees keyOff.
    if (tick == releaseTick) channel.keyOff = 1;
    channel.updateFlags = 0;
    // Read before the step: the tick on which the envelope reaches its end still flags a volume
    // update, and only later ticks are unflagged.
    const bool running = channel.volumeEnvelope.finished == 0;
    StepVolumeEnvelope(channel, instrument);
    EXPECT_EQ((channel.updateFlags & UpdateVolume) != 0, running) << tick;  // a finished one is not stepped
    outputs.push_back(channel.volumeEnvelope.output);
  }
  return outputs;
}

}  // namespace

// The level is 16.16 fixed point: the slope is -64 * 65536 / 10 = -419430 (truncated), and tick 1
// gives (4194304 - 419430) >> 16 = 57.
TEST(Envelope, FallsLinearlyToItsLastPoint) {
  const Instrument instrument = VolumeEnvelopeInstrument({{0, 64}, {10, 0}}, EnvelopeOn);
  const std::vector<int32_t> expected = {64, 57, 51, 44, 38, 32, 25, 19, 12, 6, 0, 0, 0};
  EXPECT_EQ(VolumeOutputs(instrument, 13), expected);
  Channel channel = FreshChannel();
  for (int tick = 0; tick < 11; ++tick) StepVolumeEnvelope(channel, instrument);
  // It takes 11 steps, ticks 0 to 10, to reach the last point and finish.
  EXPECT_EQ(channel.volumeEnvelope.finished, 1);
  EXPECT_EQ(channel.volumeEnvelope.slope, -419430);
}

// Falling from 64 at point 1 to 32 at point 2 over 4 ticks gives 8 a tick once released; after the
// last point it holds 32.
TEST(Envelope, HoldsAtTheSustainPointUntilRelease) {
  const Instrument instrument =
      VolumeEnvelopeInstrument({{0, 0}, {4, 64}, {8, 32}}, EnvelopeOn | EnvelopeSustain, 1);
  // Released before tick 7: still 64 on that tick, then down to the last point.
  const std::vector<int32_t> expected = {0, 16, 32, 48, 64, 64, 64, 64, 56, 48, 40, 32, 32};
  EXPECT_EQ(VolumeOutputs(instrument, 13, 7), expected);
}

// The loop runs from point 1 (64 at tick 4) to point 2 (32 at tick 8): on reaching point 2 it goes
// back to point 1, so 32 never plays and the cycle is 64, 56, 48, 40.
TEST(Envelope, LoopsWithoutEverOutputtingTheLoopEnd) {
  const Instrument instrument =
      VolumeEnvelopeInstrument({{0, 0}, {4, 64}, {8, 32}}, EnvelopeOn | EnvelopeLoop, 0, 1, 2);
  const std::vector<int32_t> expected = {0, 16, 32, 48, 64, 56, 48, 40, 64, 56, 48, 40, 64, 56};
  EXPECT_EQ(VolumeOutputs(instrument, 14), expected);
}

TEST(Envelope, FirstPointAfterTickZeroKeepsThePreviousLevel) {
  const Instrument instrument = VolumeEnvelopeInstrument({{2, 64}, {4, 0}}, EnvelopeOn);
  Channel channel{};
  // Set before the reset: the reset leaves the level as it was, and ticks 0 and 1, before the
  // first point at tick 2, output it (20).
  channel.volumeEnvelope.level = 20 << 16;
  Sample sample{};
  ResetChannelInstrument(channel, sample);
  std::vector<int32_t> outputs;
  for (int tick = 0; tick < 5; ++tick) {
    StepVolumeEnvelope(channel, instrument);
    outputs.push_back(channel.volumeEnvelope.output);
  }
  EXPECT_EQ(outputs, (std::vector<int32_t>{20, 20, 64, 32, 0}));
}

TEST(Envelope, SetPositionJumpsIntoTheEnvelope) {
  const Instrument instrument = VolumeEnvelopeInstrument({{0, 64}, {10, 0}}, EnvelopeOn);
  Channel channel = FreshChannel();
  StepVolumeEnvelope(channel, instrument);
  // The level becomes 64 * 65536 + 5 * slope = 2097154, output 32.
  SetEnvelopePosition(channel, instrument, 5);
  EXPECT_EQ(channel.volumeEnvelope.output, 32);
  EXPECT_EQ(channel.volumeEnvelope.level, 64 * 65536 + 5 * -419430);
  StepVolumeEnvelope(channel, instrument);  // continues from position 5
  EXPECT_EQ(channel.volumeEnvelope.output, 25);

  SetEnvelopePosition(channel, instrument, 200);  // beyond the last point
  // A position past the last point gives the last point's value (0) and finishes the envelope.
  EXPECT_EQ(channel.volumeEnvelope.output, 0);
  EXPECT_EQ(channel.volumeEnvelope.finished, 1);
}

TEST(Envelope, MalformedEnvelopesStayWithin0To64) {
  // Point values above 64, ticks running backwards, loop and sustain points past the last point.
  const Instrument cases[] = {
      VolumeEnvelopeInstrument({{0, 0}, {4, 64}, {2, 0}, {1, 64}}, EnvelopeOn),
      VolumeEnvelopeInstrument({{0, 60}, {3, 400}, {1, 0}}, EnvelopeOn | EnvelopeLoop, 0, 0, 1),
      VolumeEnvelopeInstrument({{0, 64}, {5, 0}}, EnvelopeOn | EnvelopeLoop | EnvelopeSustain, 40, 30, 50),
      VolumeEnvelopeInstrument({{0, 65535}, {0, 0}, {0, 65535}}, EnvelopeOn),
  };
  for (const Instrument& instrument : cases) {
    Channel channel = FreshChannel();
    // Long runs reach every loop and sustain path; the jump to position 3 at tick 500 lands past
    // the end of the two-point envelopes.
    for (int tick = 0; tick < 100000; ++tick) {
      if (tick == 500) SetEnvelopePosition(channel, instrument, 3);
      StepVolumeEnvelope(channel, instrument);
      ASSERT_GE(channel.volumeEnvelope.output, 0) << tick;
      ASSERT_LE(channel.volumeEnvelope.output, 64) << tick;
    }
  }
}

// The fade-out volume stays at 65536 before release; after it, each step subtracts 30000 (35536,
// 5536), stops at 0 and still flags a volume update there.
TEST(Envelope, FadeoutRunsOnlyAfterRelease) {
  Instrument instrument{};
  instrument.fadeout = 30000;
  Channel channel = FreshChannel();
  StepFadeout(channel, instrument);
  EXPECT_EQ(channel.fadeoutVolume, 65536);
  channel.keyOff = 1;
  const int32_t expected[] = {35536, 5536, 0, 0};
  for (int32_t value : expected) {
    channel.updateFlags = 0;
    StepFadeout(channel, instrument);
    EXPECT_EQ(channel.fadeoutVolume, value);
    EXPECT_TRUE(channel.updateFlags & UpdateVolume);
  }
}

TEST(AutoVibrato, SweepGrowsTheDepthOverItsTicks) {
  Instrument instrument{};
  instrument.vibratoType = 1;  // square: +64 for the first half
  instrument.vibratoDepth = 8;
  instrument.vibratoSweep = 4;
  instrument.vibratoRate = 1;
  Channel channel = FreshChannel();
  const int32_t expected[] = {0, 2, 4, 6, 8, 8};  // 0, 1/4, 1/2, 3/4, all of 8 * 64 / 64
  for (int32_t delta : expected) {
    channel.periodDelta = 0;
    channel.updateFlags = 0;
    StepAutoVibrato(channel, instrument);
    EXPECT_EQ(channel.periodDelta, delta);
    EXPECT_TRUE(channel.updateFlags & UpdateFrequency);
  }
  // The phase moves by the rate (1) on each of the 6 steps, and the square's first half (+64)
  // covers all of them.
  EXPECT_EQ(channel.autoVibratoPosition, 6);
}

TEST(AutoVibrato, WaveformsOverThePhase) {
  // Each case starts a fresh channel with no sweep, so the full depth applies: delta = wave value
  // * 64 / 64; the sine peaks at 63 at 64, the square flips from +64 to -64 at 128.
  struct Case { uint8_t type; int32_t pos, delta; };
  // Depth 64 makes the delta the waveform value itself.
  const Case cases[] = {
      {0, 0, 0}, {0, 64, 63}, {0, 192, -63}, {0, 32, 45},
      {1, 0, 64}, {1, 127, 64}, {1, 128, -64},
      {2, 0, 0}, {2, 127, -64}, {2, 128, 64}, {2, 255, 0},
      {3, 0, 0}, {3, 128, 64}, {3, 129, -64}, {3, 255, -1},
      {7, 64, 63},  // types above 3 play as the sine
  };
  for (const Case& c : cases) {
    Instrument instrument{};
    instrument.vibratoType = c.type;
    instrument.vibratoDepth = 64;
    Channel channel{};
    channel.autoVibratoPosition = c.pos;
    StepAutoVibrato(channel, instrument);
    EXPECT_EQ(channel.periodDelta, c.delta) << int{c.type} << " at " << c.pos;
  }
}

TEST(AutoVibrato, PhaseWrapsAt256) {
  Instrument instrument{};
  instrument.vibratoRate = 200;
  Channel channel{};
  channel.autoVibratoPosition = 100;
  // 100 + 200 = 300 wraps to 300 - 256 = 44.
  StepAutoVibrato(channel, instrument);
  EXPECT_EQ(channel.autoVibratoPosition, 44);
}
