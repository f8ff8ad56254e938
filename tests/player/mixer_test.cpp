// The voice mixer driven directly: voices set up in a pool of the test's, mixed into a cleared buffer.
#include "player/mix/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "player/replay/voice.h"
#include "tests/support/mix_options.h"

namespace {

// The voices the tests mix, as a replayer's pool.
Voice VoicePool[VoiceCount];

// A sample laid out as the loader leaves it: its frames plus the one readable frame at the loop
// end, and nothing more, so that a read outside shows up under AddressSanitizer.
struct TestSample {
  std::vector<int16_t> frames;
  Sample sample{};

  TestSample(std::vector<int16_t> data, uint8_t mode, uint32_t loopStart, uint32_t loopLength) {
    const auto length = static_cast<uint32_t>(data.size());
    if (mode == LoopNone) {
      loopStart = 0;
      loopLength = length;
    }
    frames = std::move(data);
    int16_t atLoopEnd = 0;
    if (mode == LoopForward) atLoopEnd = frames[loopStart];
    if (mode == LoopPingPong) atLoopEnd = frames[loopStart + loopLength - 1];
    frames.push_back(atLoopEnd);
    sample.data = frames.data();
    sample.length = length;
    sample.loopStart = loopStart;
    sample.loopLength = loopLength;
    sample.loopMode = mode;
    sample.bits = 16;
  }
};

std::vector<int16_t> Constant(size_t n, int16_t value) { return std::vector<int16_t>(n, value); }

std::vector<int16_t> Ascending(size_t n, int scale) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(static_cast<int>(i) * scale);
  return v;
}

constexpr Interpolation Interpolations[] = {Interpolation::Nearest, Interpolation::Linear, Interpolation::Cubic,
                                            Interpolation::Sinc};

constexpr uint64_t Frames(double f) { return static_cast<uint64_t>(f * 4294967296.0); }

uint64_t StepForHertz(uint64_t hertz) { return (hertz << 32) / MixRate; }

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(VoicePool, 0, sizeof VoicePool);
    for (int i = 0; i < VoiceCount; ++i) {
      VoicePool[i].index = i;
      VoicePool[i].step = 1;
    }
  }

  // A voice playing at steady volumes (no ramp pending), or fresh from a note start when ramped.
  static Voice& Play(int index, const TestSample& s, uint64_t position, uint64_t step, int left, int right,
                     bool ramped = false) {
    Voice& v = VoicePool[index];
    v.sample = &s.sample;
    v.position = static_cast<int32_t>(position >> 32);
    v.positionFraction = static_cast<uint32_t>(position);
    v.step = static_cast<int32_t>(step >> 32);
    v.stepFraction = static_cast<uint32_t>(step);
    v.direction = 1;
    v.volumeLeft = left;
    v.volumeRight = right;
    if (!ramped) {
      v.lastVolumeLeft = left;
      v.lastVolumeRight = right;
      v.currentVolumeLeft = left * 256;
      v.currentVolumeRight = right * 256;
    }
    return v;
  }

  static double PositionOf(const Voice& v) { return v.position + v.positionFraction / 4294967296.0; }
};

TEST_F(MixerTest, SilentVoiceLeavesBufferAndPosition) {
  TestSample s(Constant(100, 1000), LoopNone, 0, 0);
  Voice& v = Play(3, s, Frames(10), Frames(1), 255, 255);
  v.sample = nullptr;
  std::vector<float> mix(2 * 64, 0.5f);
  MixVoices(VoicePool, mix.data(), 64, RampLength);
  for (float f : mix) EXPECT_EQ(f, 0.5f);
  EXPECT_EQ(v.position, 10);
}

TEST_F(MixerTest, SampleWithoutLoopEndsInsideRun) {
  TestSample s(Constant(1000, 1000), LoopNone, 0, 0);
  Voice& v = Play(0, s, Frames(990), Frames(1), 255, 255);
  std::vector<float> mix(2 * BlockFrames, 0.0f);
  MixVoices(VoicePool, mix.data(), BlockFrames, RampLength);
  for (int k = 0; k < BlockFrames; ++k) {
    const float expected = k < 10 ? 1000.0f : 0.0f;
    ASSERT_EQ(mix[2 * k], expected) << "frame " << k;
    ASSERT_EQ(mix[2 * k + 1], expected) << "frame " << k;
  }
  EXPECT_EQ(v.sample, nullptr);
  EXPECT_EQ(v.position, 0);
  EXPECT_EQ(v.positionFraction, 0u);
}

TEST_F(MixerTest, ForwardLoopWrapsAndGoesOnInSameRun) {
  TestSample s(Ascending(200, 1), LoopForward, 100, 100);
  Voice& v = Play(0, s, Frames(199.5), Frames(1), 255, 0);
  std::vector<float> mix(2 * 3, 0.0f);
  MixVoices(VoicePool, mix.data(), 3, RampLength);
  // Frame 0 interpolates from frame 199 towards the copy of frame 100 at the loop end.
  EXPECT_EQ(mix[0], 149.5f);
  EXPECT_EQ(mix[2], 100.5f);
  EXPECT_EQ(mix[4], 101.5f);
  EXPECT_EQ(mix[1], 0.0f);
  EXPECT_EQ(PositionOf(v), 102.5);
}

// The position after a loop wrap is what subtracting the loop length again and again gives.
TEST_F(MixerTest, ForwardLoopWrapMatchesRepeatedSubtraction) {
  struct Case {
    uint32_t loopStart, loopLength;
    uint32_t position;
    uint32_t step;
  };
  const Case cases[] = {
      {0, 4, 3, 10},           // 13 -> 9 -> 5 -> 1
      {3, 4, 3, 1000003},
      {100, 7, 105, 123456},
      {0, 1, 0, 5},
      {10, 3, 12, (1u << 24) - 1},  // the largest step the mixer honours
  };
  for (const Case& c : cases) {
    SetUp();
    TestSample s(Ascending(c.loopStart + c.loopLength, 1), LoopForward, c.loopStart, c.loopLength);
    Voice& v = Play(0, s, uint64_t{c.position} << 32, uint64_t{c.step} << 32, 0, 0);
    std::vector<float> mix(2, 0.0f);
    MixVoices(VoicePool, mix.data(), 1, RampLength);
    uint32_t expected = c.position + c.step;
    const uint32_t loopEnd = c.loopStart + c.loopLength;
    do expected -= c.loopLength;
    while (expected >= loopEnd);
    EXPECT_EQ(static_cast<uint32_t>(v.position), expected) << "step " << c.step;
  }
}

TEST_F(MixerTest, PingPongReflectsAtBothEdges) {
  TestSample s(Ascending(20, 10), LoopPingPong, 10, 10);
  Voice& v = Play(0, s, Frames(19.5), Frames(1), 255, 255);
  std::vector<float> mix(2 * 11, 0.0f);
  MixVoices(VoicePool, mix.data(), 1, RampLength);
  // 20.5 mirrored at the loop end: 19.5 - 2^-32, now running backward.
  EXPECT_EQ(v.position, 19);
  EXPECT_EQ(v.positionFraction, 0x7FFFFFFFu);
  EXPECT_EQ(v.direction, 2);
  MixVoices(VoicePool, mix.data() + 2, 10, RampLength);
  // Ten frames back to 9.5 - 2^-32, mirrored at the loop start to 10.5, forward again.
  EXPECT_EQ(v.position, 10);
  EXPECT_EQ(v.positionFraction, 0x80000000u);
  EXPECT_EQ(v.direction, 1);
}

// Short ping-pong loops at steps whose frame counts, worked out in 2^-24 frame, stop a hair short
// of an edge: the mirrored position must stay inside the loop, or a read would leave it (for a loop
// at frame 0, frame -1). The sample is silent and fenced by loud frames on both sides, so any read
// outside the loop sounds; the filter kernels' taps beyond the edges read the loop mirrored.
TEST_F(MixerTest, PingPongNeverReadsOutsideLoop) {
  struct Case {
    uint32_t loopLength;
    uint64_t hertz;
    int run;
  };
  const Case cases[] = {{6, 397, BlockFrames}, {6, 397, 1}, {1, 700, BlockFrames}, {1, 700, 1}, {6, 700, 1}};
  for (const Interpolation interpolation : Interpolations) {
    for (const Case& c : cases) {
      SetUp();
      std::vector<int16_t> fenced(c.loopLength + 3, 0);
      fenced.front() = 32767;
      fenced.back() = 32767;
      Sample sample{};
      sample.data = fenced.data() + 1;
      sample.length = c.loopLength;
      sample.loopLength = c.loopLength;
      sample.loopMode = LoopPingPong;
      Voice& v = VoicePool[0];
      v.sample = &sample;
      v.step = static_cast<int32_t>(StepForHertz(c.hertz) >> 32);
      v.stepFraction = static_cast<uint32_t>(StepForHertz(c.hertz));
      v.direction = 1;
      v.volumeLeft = v.lastVolumeLeft = 255;
      v.currentVolumeLeft = 255 * 256;
      std::vector<float> mix(2 * c.run);
      for (int done = 0; done < 100000; done += c.run) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        MixVoices(VoicePool, mix.data(), c.run, RampLength, 0, TestMixOptions(interpolation));
        const bool silent = std::all_of(mix.begin(), mix.end(), [](float f) { return f == 0.0f; });
        const bool inside = v.sample != nullptr && v.position >= 0 && v.position < static_cast<int32_t>(c.loopLength);
        if (!silent || !inside) {
          ADD_FAILURE() << "interpolation " << static_cast<int>(interpolation) << ", " << c.loopLength
                        << "-frame loop, " << c.hertz << " Hz, runs of " << c.run
                        << ": read outside the loop before frame " << done + c.run << ", position " << v.position;
          break;
        }
      }
    }
  }
}

TEST_F(MixerTest, NewNoteRampsUpOverRampLength) {
  TestSample s(Constant(1000, 1000), LoopForward, 0, 1000);
  Voice& v = Play(0, s, 0, Frames(1), 255, 0, /*ramped=*/true);
  std::vector<float> mix(2 * 200, 0.0f);
  MixVoices(VoicePool, mix.data(), 200, RampLength);
  for (int k = 0; k < 200; ++k) {
    const float expected = k < RampLength ? 1000.0f * k / RampLength : 1000.0f;
    ASSERT_EQ(mix[2 * k], expected) << "frame " << k;
    ASSERT_EQ(mix[2 * k + 1], 0.0f) << "frame " << k;
  }
  EXPECT_EQ(v.rampRemaining, 0);
  EXPECT_EQ(v.currentVolumeLeft, 255 * 256);
  EXPECT_EQ(v.currentVolumeRight, 0);
  EXPECT_EQ(v.rampStepLeft, 0.0f);
  EXPECT_EQ(v.rampStepRight, 0.0f);
}

TEST_F(MixerTest, VoiceOwnRampLengthTakesThePlaceOfTheMixers) {
  TestSample s(Constant(1000, 1000), LoopForward, 0, 1000);
  Voice& v = Play(0, s, 0, Frames(1), 255, 0, /*ramped=*/true);
  v.rampFrames = 882;  // a tick at 125 BPM
  std::vector<float> mix(2 * 1000, 0.0f);
  MixVoices(VoicePool, mix.data(), 1000, RampLength);
  EXPECT_NEAR(mix[2 * RampLength], 1000.0f * RampLength / 882, 0.05f);
  EXPECT_NEAR(mix[2 * 441], 500.0f, 0.05f);
  EXPECT_LT(mix[2 * 881], 1000.0f);
  EXPECT_EQ(mix[2 * 882], 1000.0f);
  EXPECT_EQ(v.rampRemaining, 0);
  EXPECT_EQ(v.currentVolumeLeft, 255 * 256);
}

TEST_F(MixerTest, RampGoesOnAcrossCalls) {
  TestSample s(Constant(1000, 1000), LoopForward, 0, 1000);
  Voice& v = Play(0, s, 0, Frames(1), 255, 255, /*ramped=*/true);
  std::vector<float> mix(2 * 200, 0.0f);
  MixVoices(VoicePool, mix.data(), 50, RampLength);
  EXPECT_EQ(v.rampRemaining, RampLength - 50);
  const float step = v.rampStepLeft;
  EXPECT_EQ(step, 1.0f / RampLength);
  MixVoices(VoicePool, mix.data() + 100, 150, RampLength);
  EXPECT_EQ(v.rampRemaining, 0);
  EXPECT_EQ(v.currentVolumeLeft, 255 * 256);
  // The second call picks the ramp up where the first left it.
  EXPECT_NEAR(mix[100], 1000.0f * 50 / RampLength, 0.01f);
  EXPECT_NEAR(mix[2 * 127], 1000.0f * 127 / RampLength, 0.01f);
  EXPECT_EQ(mix[2 * 128], 1000.0f);
}

TEST_F(MixerTest, RetargetDuringRampStartsFreshRamp) {
  TestSample s(Constant(1000, 1000), LoopForward, 0, 1000);
  Voice& v = Play(0, s, 0, Frames(1), 200, 0, /*ramped=*/true);
  std::vector<float> mix(2 * 300, 0.0f);
  MixVoices(VoicePool, mix.data(), 32, RampLength);
  EXPECT_EQ(v.currentVolumeLeft >> 8, 50);
  v.volumeLeft = 100;
  MixVoices(VoicePool, mix.data() + 64, 1, RampLength);
  EXPECT_EQ(v.rampRemaining, RampLength - 1);
  EXPECT_EQ(v.rampStepLeft, 50 * (1.0f / 255.0f) * (1.0f / RampLength));
  MixVoices(VoicePool, mix.data() + 66, RampLength - 1, RampLength);
  EXPECT_EQ(v.rampRemaining, 0);
  EXPECT_EQ(v.currentVolumeLeft, 100 * 256);
}

// Without a ramp, where a run is cut changes nothing: segments, loops and pairs of frames join up.
TEST_F(MixerTest, SplitRunsMixLikeOneRun) {
  TestSample forward(Ascending(300, 37), LoopForward, 120, 150);
  TestSample pingPong(Ascending(64, -211), LoopPingPong, 5, 40);
  const int total = 3000;
  auto setUp = [&] {
    SetUp();
    Play(0, forward, Frames(3.25), StepForHertz(30011), 200, 90);
    Play(1, pingPong, Frames(17.75), StepForHertz(61234), 45, 255);
    Play(40, pingPong, Frames(2), Frames(2.5), 255, 255);
  };
  setUp();
  std::vector<float> whole(2 * total, 0.0f);
  MixVoices(VoicePool, whole.data(), total, RampLength);
  const Voice after0 = VoicePool[0], after1 = VoicePool[1];

  setUp();
  std::vector<float> pieces(2 * total, 0.0f);
  const int cuts[] = {1, 7, 128, 2, 883, 1, 300};
  int done = 0;
  for (int i = 0; done < total; ++i) {
    const int run = std::min(cuts[i % 7], total - done);
    MixVoices(VoicePool, pieces.data() + 2 * done, run, RampLength);
    done += run;
  }
  for (int k = 0; k < 2 * total; ++k) ASSERT_EQ(whole[k], pieces[k]) << "value " << k;
  EXPECT_EQ(VoicePool[0].position, after0.position);
  EXPECT_EQ(VoicePool[0].positionFraction, after0.positionFraction);
  EXPECT_EQ(VoicePool[1].position, after1.position);
  EXPECT_EQ(VoicePool[1].direction, after1.direction);
}

TEST_F(MixerTest, ZeroStepHoldsStillAndStillEnds) {
  TestSample s(Constant(1000, 700), LoopNone, 0, 0);
  Voice& v = Play(0, s, Frames(999), 0, 255, 255);
  std::vector<float> mix(2 * BlockFrames, 0.0f);
  MixVoices(VoicePool, mix.data(), BlockFrames, RampLength);
  // One frame to go, counted at about 256/44100 frame per output frame: 173 frames.
  EXPECT_EQ(mix[2 * 172], 700.0f);
  EXPECT_EQ(mix[2 * 173], 0.0f);
  EXPECT_EQ(v.sample, nullptr);
}

// Positions the replayer never leaves (beyond the data, backward past the loop end) come back
// inside the sample instead of reading outside it, whatever the interpolation.
TEST_F(MixerTest, PositionsOutsideSampleComeBackInside) {
  for (const Interpolation interpolation : Interpolations) {
    SetUp();
    TestSample forward(Ascending(100, 1), LoopForward, 50, 50);
    TestSample pingPong(Ascending(100, 1), LoopPingPong, 50, 50);
    TestSample once(Ascending(100, 1), LoopNone, 0, 0);
    Voice& a = Play(0, forward, Frames(5000.5), Frames(1), 255, 255);
    Voice& b = Play(1, pingPong, Frames(7000.25), Frames(1), 255, 255);
    Voice& c = Play(2, pingPong, Frames(99.5), Frames(1), 255, 255);
    c.direction = 2;
    Voice& d = Play(3, once, Frames(100000), Frames(1), 255, 255);
    Voice& e = Play(4, forward, Frames(10), Frames(1), 255, 255);
    e.position = -40;
    std::vector<float> mix(2 * 64, 0.0f);
    MixVoices(VoicePool, mix.data(), 64, RampLength, 0, TestMixOptions(interpolation));
    for (const Voice* v : {&a, &b, &c, &e}) {
      EXPECT_GE(v->position, 0) << "voice " << v->index;
      EXPECT_LT(v->position, 100) << "voice " << v->index;
    }
    EXPECT_EQ(d.sample, nullptr);
  }
}

TEST(ConvertMixToPcm, RoundsHalfToEvenAndClips) {
  const float in[] = {32767.4f, 32767.6f, -32768.6f, 2.5f, 3.5f, -2.5f, -0.4f, 1e9f, -1e9f, 0.5f};
  const int16_t expected[] = {32767, 32767, -32768, 2, 4, -2, 0, 32767, -32768, 0};
  int16_t out[10] = {};
  ConvertMixToPcm(out, in, 5);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], expected[i]) << "value " << in[i];
}

TEST(ConvertMixToPcm, IgnoresEmptyAndNullRequests) {
  const float in[2] = {5.0f, 6.0f};
  int16_t out[2] = {-1, -1};
  ConvertMixToPcm(out, in, 0);
  ConvertMixToPcm(out, nullptr, 1);
  ConvertMixToPcm(nullptr, in, 1);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[1], -1);
}

}  // namespace
