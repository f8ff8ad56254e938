// Note periods on both scales, frequencies and steps, including the clamps at the extremes.
#include "player/replay/periods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "pelvoxa/settings.h"

TEST(Periods, LinearPeriodIs64UnitsPerSemitone) {
  EXPECT_EQ(LinearPeriod(48, 0), 4608);
  EXPECT_EQ(LinearPeriod(49, 0), 4544);
  EXPECT_EQ(LinearPeriod(48, 127), 4608 - 63);
  EXPECT_EQ(LinearPeriod(48, -127), 4608 + 63);  // the halving rounds toward zero
  EXPECT_EQ(LinearPeriod(48, -128), 4608 + 64);
}

TEST(Periods, TablePeriodMatchesKnownValues) {
  struct Case { int32_t note, finetune, period; };
  const Case cases[] = {
      {0, 0, 27392}, {12, 0, 13696}, {47, 0, 1813}, {48, 0, 1712}, {49, 0, 1615}, {95, 0, 113},
      {176, 0, 1}, {177, 0, 0}, {255, 0, 0},
      {48, 127, 1616}, {48, -128, 1813}, {48, 64, 1664},
      // Note 0 with a negative finetune moves the period up by its share of the interval to note 1.
      {0, -64, 27392 + (27392 - 25854) * 64 / 128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TablePeriod(c.note, c.finetune), c.period) << "note " << c.note << " finetune " << c.finetune;
  }
}

TEST(Periods, FrequenciesOfBothScales) {
  struct Case { bool linear; int32_t period, delta; int64_t hertz; };
  const Case cases[] = {
      {true, 4608, 0, 8363}, {true, 3840, 0, 16726}, {true, 7680, 0, 522},
      {true, 4608, 768, 16726},  // a positive delta raises the pitch on the linear scale
      {false, 1712, 0, 8362}, {false, 1712, 1712, 4181},  // and lowers it on the period table
      {false, -5, 0, MinFrequency}, {false, 1, -2, MinFrequency},  // periods at or below 0 hit the floor
      {false, 1, 0, MaxFrequency},
      {true, 20000, 0, MinFrequency},
      {true, -PeriodLimit, PeriodLimit, MaxFrequency},  // far beyond any double-to-integer range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeriodFrequency(c.linear, c.period, c.delta), c.hertz) << c.period << " + " << c.delta;
  }
}

TEST(Periods, StepIs32Point32FramesPerOutputFrame) {
  const VoiceStep middle = FrequencyStep(8363, MixRate);
  EXPECT_EQ(middle.step, 0);
  EXPECT_EQ(middle.stepFraction, static_cast<uint32_t>((uint64_t{8363} << 32) / 44100));
  const VoiceStep exact = FrequencyStep(2 * MixRate, MixRate);
  EXPECT_EQ(exact.step, 2);
  EXPECT_EQ(exact.stepFraction, 0u);
  EXPECT_EQ(FrequencyStep(99, MixRate).stepFraction, FrequencyStep(100, MixRate).stepFraction);  // the 100 Hz floor
  EXPECT_EQ(FrequencyStep(-7, MixRate).stepFraction, FrequencyStep(100, MixRate).stepFraction);
}

TEST(Periods, OffsetPeriodSaturates) {
  EXPECT_EQ(OffsetPeriod(100, -60), 40);
  EXPECT_EQ(OffsetPeriod(PeriodLimit - 10, 1020), PeriodLimit);
  EXPECT_EQ(OffsetPeriod(-PeriodLimit, INT32_MIN), -PeriodLimit);
}
