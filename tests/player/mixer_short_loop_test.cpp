// Voices inside loops whose passes last a few output frames are mixed in chunks; the result must be
// that of mixing them pass by pass, bit for bit: the mix and every field of the voice, through
// ramps begun, running and cut short, odd last frames at running gains, passes back that land
// exactly on the loop's start, muted and silent voices, gliding gains, voices through the resonant
// filter, with every interpolation and kernel set.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "player/mix/kernels.h"
#include "player/mix/mixer.h"
#include "player/replay/voice.h"
#include "tests/support/mix_options.h"

namespace {

constexpr Interpolation Interpolations[] = {Interpolation::Nearest, Interpolation::Linear, Interpolation::Cubic,
                                            Interpolation::Sinc};
constexpr MixKernelSet Sets[] = {MixKernelSet::Portable, MixKernelSet::Sse2, MixKernelSet::Avx2};

// A looped sample as the loader leaves it (the frame at the loop's end continues the waveform),
// with one frame more readable: mostly short loops, a few long ones.
struct LoopedSample {
  std::vector<int16_t> frames;
  Sample sample{};
};

std::unique_ptr<LoopedSample> MakeLoopedSample(std::mt19937& random) {
  static const uint32_t loopLengths[] = {1, 1, 2, 3, 4, 7, 16, 33, 64, 65, 200, 300, 1000};
  auto made = std::make_unique<LoopedSample>();
  const uint32_t loopLength = loopLengths[random() % std::size(loopLengths)];
  const uint32_t loopStart = random() % 3 == 0 ? 0 : random() % 50;
  const uint32_t length = loopStart + loopLength + (random() % 2 == 0 ? 0 : random() % 20);
  made->frames.resize(length + 2);
  for (uint32_t i = 0; i < length; ++i) made->frames[i] = static_cast<int16_t>(random());
  Sample& s = made->sample;
  s.length = length;
  s.loopStart = loopStart;
  s.loopLength = loopLength;
  s.loopMode = random() % 2 == 0 ? LoopForward : LoopPingPong;
  const uint32_t end = loopStart + loopLength;
  made->frames[end] = s.loopMode == LoopForward ? made->frames[loopStart] : made->frames[end - 1];
  s.data = made->frames.data();
  s.bits = 16;
  return made;
}

// Steps that make the loop's passes short: above the loop's length, a few times below it, and
// whole multiples of it or of its half, which land passes exactly on the loop's ends.
uint64_t ShortPassStep(std::mt19937& random, const Sample& sample) {
  const uint64_t loop = uint64_t{sample.loopLength} << 32;
  const uint64_t fraction = random();
  switch (random() % 6) {
    case 0: return loop * (1 + random() % 4);
    case 1: return loop / (1 + random() % 4) + (random() % 2);
    case 2: return (uint64_t{1} + random() % 400) << 32 | fraction;
    case 3: return loop + fraction;
    case 4: return (loop >> (random() % 3)) | 1;
    default: return (loop / 3 + 1) | fraction;
  }
}

void LoopedVoice(std::mt19937& random, Voice& v, const LoopedSample& s) {
  v.sample = &s.sample;
  v.position = static_cast<int32_t>(s.sample.loopStart + random() % s.sample.loopLength);
  v.positionFraction = random() % 3 == 0 ? 0 : static_cast<uint32_t>(random());
  if (random() % 6 == 0) v.position = static_cast<int32_t>(s.sample.loopStart);  // on the loop's start
  const uint64_t step = ShortPassStep(random, s.sample);
  v.step = static_cast<int32_t>(step >> 32);
  v.stepFraction = static_cast<uint32_t>(step);
  v.direction = s.sample.loopMode == LoopPingPong && random() % 2 ? 2 : 1;
  const auto volume = [&random] { return random() % 5 == 0 ? 0 : static_cast<int32_t>(random() % 256); };
  v.volumeLeft = volume();
  v.volumeRight = volume();
  v.rampFrames = random() % 3 == 0 ? static_cast<int32_t>(1 + random() % 1000) : 0;
  v.rampStepLeft = 0.0f;
  v.rampStepRight = 0.0f;
  switch (random() % 5) {
    case 0:  // steady
      v.lastVolumeLeft = v.volumeLeft;
      v.lastVolumeRight = v.volumeRight;
      v.currentVolumeLeft = v.volumeLeft * 256;
      v.currentVolumeRight = v.volumeRight * 256;
      v.rampRemaining = 0;
      break;
    case 1:  // a new note, ramping up
      v.currentVolumeLeft = 0;
      v.currentVolumeRight = 0;
      v.rampRemaining = 0;
      break;
    case 2:  // inside a ramp that goes on
      v.lastVolumeLeft = v.volumeLeft;
      v.lastVolumeRight = v.volumeRight;
      v.currentVolumeLeft = static_cast<int32_t>(random() % (256 * 256));
      v.currentVolumeRight = static_cast<int32_t>(random() % (256 * 256));
      v.rampRemaining = 1 + static_cast<int32_t>(random() % 300);
      v.rampStepLeft = (v.volumeLeft - v.currentVolumeLeft / 256.0f) / 255.0f / v.rampRemaining;
      v.rampStepRight = (v.volumeRight - v.currentVolumeRight / 256.0f) / 255.0f / v.rampRemaining;
      break;
    case 3:  // targets changed inside a ramp
      v.lastVolumeLeft = v.volumeLeft ^ 1;
      v.lastVolumeRight = v.volumeRight;
      v.currentVolumeLeft = static_cast<int32_t>(random() % (256 * 256));
      v.currentVolumeRight = v.volumeRight * 256;
      v.rampRemaining = 1 + static_cast<int32_t>(random() % 300);
      v.rampStepLeft = 0.001f;
      break;
    default:  // a fraction of a unit off the targets
      v.lastVolumeLeft = v.volumeLeft;
      v.lastVolumeRight = v.volumeRight;
      v.currentVolumeLeft = v.volumeLeft * 256 + static_cast<int32_t>(random() % 256);
      v.currentVolumeRight = v.volumeRight * 256;
      v.rampRemaining = 0;
      break;
  }
  v.exponentialRamp = random() % 4 == 0;  // gliding gains, in pieces
  if (random() % 4 == 0) {  // through a resonant low-pass (poles at 0.5 and 0.4), with history
    v.filterOn = true;
    v.filterA = 0.3f;
    v.filterB = 0.9f;
    v.filterC = 1.0f - v.filterA - v.filterB;
    v.filterHistory[0] = static_cast<float>(random() % 2001) - 1000.0f;
    v.filterHistory[1] = static_cast<float>(random() % 2001) - 1000.0f;
  }
}

struct LoopedPool {
  std::vector<std::unique_ptr<LoopedSample>> samples;
  std::vector<Voice> voices = std::vector<Voice>(VoiceCount);

  explicit LoopedPool(uint32_t seed) {
    std::mt19937 random(seed);
    for (int i = 0; i < 16; ++i) samples.push_back(MakeLoopedSample(random));
    for (int i = 0; i < VoiceCount; ++i) {
      voices[i] = Voice{};
      voices[i].index = i;
      voices[i].step = 1;
      if (i < MixedVoiceCount) LoopedVoice(random, voices[i], *samples[random() % samples.size()]);
    }
  }
};

std::string VoiceDifference(const Voice& a, const Voice& b) {
  std::ostringstream out;
#define PELVOXA_COMPARE(field) \
  if (std::memcmp(&a.field, &b.field, sizeof a.field) != 0) out << #field << " " << a.field << " vs " << b.field << "; "
  PELVOXA_COMPARE(position);
  PELVOXA_COMPARE(positionFraction);
  PELVOXA_COMPARE(direction);
  PELVOXA_COMPARE(lastVolumeLeft);
  PELVOXA_COMPARE(lastVolumeRight);
  PELVOXA_COMPARE(currentVolumeLeft);
  PELVOXA_COMPARE(currentVolumeRight);
  PELVOXA_COMPARE(rampStepLeft);
  PELVOXA_COMPARE(rampStepRight);
  PELVOXA_COMPARE(rampRemaining);
  PELVOXA_COMPARE(filterHistory[0]);
  PELVOXA_COMPARE(filterHistory[1]);
#undef PELVOXA_COMPARE
  return out.str();
}

std::string MixDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      std::ostringstream out;
      out.precision(9);
      out << "value " << i << ": " << a[i] << " vs " << b[i];
      return out.str();
    }
  }
  return {};
}

TEST(MixerShortLoops, ChunksMixAsPassByPass) {
  for (const MixKernelSet set : Sets) {
    if (!MixKernelSetRuns(set)) continue;
    for (const Interpolation interpolation : Interpolations) {
      for (uint32_t seed = 1; seed <= 10; ++seed) {
        LoopedPool byPass(seed);
        LoopedPool inChunks(seed);
        MixOptions passOptions = TestMixOptions(interpolation, set);
        passOptions.chunkShortLoops = false;
        const MixOptions chunkOptions = TestMixOptions(interpolation, set);
        std::mt19937 random(seed * 7919);
        for (int call = 0; call < 10; ++call) {
          const auto frames = static_cast<int32_t>(1 + random() % (call % 3 == 0 ? 7 : 1500));
          const uint64_t silent = call % 4 == 3 ? (uint64_t{random()} << 32 | random()) : 0;
          std::vector<float> expected(2 * static_cast<size_t>(frames));
          for (float& value : expected) value = static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 8.0f;
          std::vector<float> mixed = expected;
          MixVoices(byPass.voices.data(), expected.data(), frames, RampLength, silent, passOptions);
          MixVoices(inChunks.voices.data(), mixed.data(), frames, RampLength, silent, chunkOptions);
          const std::string where = std::string(MixKernelSetName(set)) + ", interpolation " +
                                    std::to_string(static_cast<int>(interpolation)) + ", seed " +
                                    std::to_string(seed) + ", call " + std::to_string(call);
          ASSERT_EQ(MixDifference(expected, mixed), "") << where;
          for (int v = 0; v < MixedVoiceCount; ++v) {
            ASSERT_EQ(VoiceDifference(byPass.voices[v], inChunks.voices[v]), "") << where << ", voice " << v;
          }
        }
      }
    }
  }
}

// A pass back that lands exactly on the loop's start turns forward there: from then on the voice
// is one unit of travel further on than even steps would put it, and so is every frame it reads.
TEST(MixerShortLoops, PassBackLandingOnTheStartTurnsThere) {
  std::vector<int16_t> frames(12);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(1000 * (static_cast<int>(i) - 5) * (i % 3 + 1));
  Sample sample{};
  sample.data = frames.data();
  sample.length = 10;
  sample.loopStart = 2;
  sample.loopLength = 8;
  sample.loopMode = LoopPingPong;
  frames[10] = frames[9];
  sample.bits = 16;
  for (const Interpolation interpolation : Interpolations) {
    std::vector<Voice> byPass(VoiceCount), inChunks(VoiceCount);
    Voice voice{};
    voice.sample = &sample;
    voice.position = 8;  // 6 frames into the loop, going back 3 frames a frame: on its start 2 frames on
    voice.direction = 2;
    voice.step = 3;
    voice.volumeLeft = voice.lastVolumeLeft = 200;
    voice.volumeRight = voice.lastVolumeRight = 100;
    voice.currentVolumeLeft = 200 * 256;
    voice.currentVolumeRight = 100 * 256;
    byPass[0] = inChunks[0] = voice;
    MixOptions passOptions = TestMixOptions(interpolation);
    passOptions.chunkShortLoops = false;
    std::vector<float> expected(2 * 40), mixed(2 * 40);
    MixVoices(byPass.data(), expected.data(), 2, RampLength, 0, passOptions);
    EXPECT_EQ(byPass[0].position, 2);
    EXPECT_EQ(byPass[0].positionFraction, 0u);
    EXPECT_EQ(byPass[0].direction, 1);
    MixVoices(byPass.data(), expected.data() + 4, 38, RampLength, 0, passOptions);
    MixVoices(inChunks.data(), mixed.data(), 40, RampLength, 0, TestMixOptions(interpolation));
    EXPECT_EQ(MixDifference(expected, mixed), "") << static_cast<int>(interpolation);
    EXPECT_EQ(VoiceDifference(byPass[0], inChunks[0]), "") << static_cast<int>(interpolation);
  }
}

// The portable kernels, counting their calls.
KernelTable CountedKernels;
int64_t KernelCalls = 0;
template <int Variant>
void CountedSteady(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames, float left,
                   float right) {
  ++KernelCalls;
  PortableKernels().fir[Variant].steady(source, position, step, out, frames, left, right);
}
template <int Variant>
void CountedRamp(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames, float* gains,
                 const float* steps) {
  ++KernelCalls;
  PortableKernels().fir[Variant].ramp(source, position, step, out, frames, gains, steps);
}
void CountedNearest(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames,
                    float left, float right) {
  ++KernelCalls;
  PortableKernels().nearest.steady(source, position, step, out, frames, left, right);
}
template <int... Variants>
void CountEveryKernel(std::integer_sequence<int, Variants...>) {
  CountedKernels = PortableKernels();
  ((CountedKernels.fir[Variants].steady = CountedSteady<Variants>), ...);
  ((CountedKernels.fir[Variants].ramp = CountedRamp<Variants>), ...);
  CountedKernels.nearest.steady = CountedNearest;
}

// A voice in a loop much shorter than its step reads its frames a chunk at a time, whatever the
// loop's length: a few kernel calls for a block, where pass by pass it takes one for every frame.
TEST(MixerShortLoops, KernelCallsDoNotFollowTheLoopPasses) {
  CountEveryKernel(std::make_integer_sequence<int, FirVariantCount>{});
  constexpr int32_t Frames = 4096;
  for (const uint32_t loopLength : {1u, 2u, 7u, 40u}) {
    for (const uint8_t mode : {LoopForward, LoopPingPong}) {
      std::vector<int16_t> data(loopLength + 2);
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int16_t>(i * 3000);
      Sample sample{};
      sample.data = data.data();
      sample.length = loopLength;
      sample.loopLength = loopLength;
      sample.loopMode = mode;
      data[loopLength] = mode == LoopForward ? data[0] : data[loopLength - 1];
      for (const Interpolation interpolation : {Interpolation::Nearest, Interpolation::Sinc}) {
        std::vector<Voice> voices(VoiceCount);
        Voice& voice = voices[0];
        voice.sample = &sample;
        voice.direction = 1;
        voice.step = static_cast<int32_t>(loopLength * 10 + 3);  // ten passes and more a frame
        voice.stepFraction = 0x12345678u;
        voice.volumeLeft = voice.lastVolumeLeft = 100;
        voice.volumeRight = voice.lastVolumeRight = 100;
        voice.currentVolumeLeft = voice.currentVolumeRight = 100 * 256;
        MixOptions options = TestMixOptions(interpolation);
        options.kernels = CountedKernels;
        std::vector<float> mix(2 * Frames);
        KernelCalls = 0;
        MixVoices(voices.data(), mix.data(), Frames, RampLength, 0, options);
        EXPECT_LE(KernelCalls, 2 * (Frames / 64 + 1)) << "loop " << loopLength << ", mode " << int{mode};
      }
    }
  }
}

}  // namespace
