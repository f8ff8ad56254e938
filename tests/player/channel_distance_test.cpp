// The stricter left-against-right judge that the suite test applies (MeasureChannelDistance): it
// ignores a steady difference of level, and sees a window that sounds on one side only and a pitch
// that is off, each in proportion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "tests/support/channel_compare.h"

namespace {

constexpr int Rate = 44100;
constexpr int WindowFrames = Rate / 50;

// One second of stereo sines; each side's frequency and amplitude come per frame from a function.
std::vector<int16_t> Sines(const std::function<double(int)>& leftHertz, const std::function<double(int)>& leftLevel,
                           double rightHertz, double rightLevel) {
  std::vector<int16_t> pcm;
  double phase[2] = {0, 0};
  for (int i = 0; i < Rate; ++i) {
    phase[0] += 2 * std::numbers::pi * leftHertz(i) / Rate;
    phase[1] += 2 * std::numbers::pi * rightHertz / Rate;
    pcm.push_back(static_cast<int16_t>(std::lround(leftLevel(i) * std::sin(phase[0]))));
    pcm.push_back(static_cast<int16_t>(std::lround(rightLevel * std::sin(phase[1]))));
  }
  return pcm;
}

auto Constant(double value) {
  return [value](int) { return value; };
}

}  // namespace

TEST(ChannelDistance, IgnoresLevelAndSeesWhatDiffers) {
  // The same 440 Hz tone, the left at half the right's level: no distance at all.
  const ChannelDistance same = MeasureChannelDistance(Sines(Constant(440), Constant(5000), 440, 10000));
  EXPECT_LT(same.loudness, 0.001);
  EXPECT_LT(same.pitch, 0.001);
  EXPECT_EQ(same.pitchWindows, 50);

  // The right falls silent for the last 10 of 50 windows while the left plays on: the gain comes
  // from the means (g = 40/50), so every window weighs in, 10 silent ones and 40 at a fifth too low.
  std::vector<int16_t> pcm = Sines(Constant(440), Constant(10000), 440, 10000);
  for (size_t i = 2 * 40 * WindowFrames; i < pcm.size(); i += 2) pcm[i + 1] = 0;
  const ChannelDistance cut = MeasureChannelDistance(pcm);
  EXPECT_NEAR(cut.loudness, (40 * 0.2 + 10 * 0.8) / 40, 0.01);
  EXPECT_GE(cut.worstLoudnessWindow, 40);  // one of the windows the right side left silent
  EXPECT_EQ(cut.pitchWindows, 40);  // only where both sides sound

  // A semitone sharp in the second half: half the windows are 5.9 % off.
  const ChannelDistance sharp = MeasureChannelDistance(
      Sines([](int i) { return i < Rate / 2 ? 440.0 : 440.0 * std::pow(2.0, 1.0 / 12); }, Constant(10000), 440, 10000));
  EXPECT_NEAR(sharp.pitch, 0.5 * (std::pow(2.0, 1.0 / 12) - 1), 0.004);
  EXPECT_LT(sharp.loudness, 0.01);

  // 110 Hz, two periods a window, still has a pitch.
  const ChannelDistance low = MeasureChannelDistance(Sines(Constant(110), Constant(10000), 110, 10000));
  EXPECT_GT(low.pitchWindows, 40);
  EXPECT_LT(low.pitch, 0.01);
}
