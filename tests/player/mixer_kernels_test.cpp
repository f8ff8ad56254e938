// The vector kernels against the portable ones, bit for bit: random voices (positions, steps, loops
// both ways, ramps, muted and silent voices) mixed in runs of every length, with every
// interpolation; the conversions on values at and beyond the edges; and the filter tables: their
// bounds, and that each owner builds the same ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "player/mix/fir_tables.h"
#include "player/mix/kernels.h"
#include "player/mix/mixer.h"
#include "player/replay/voice.h"
#include "tests/support/mix_options.h"

namespace {

constexpr Interpolation Interpolations[] = {Interpolation::Nearest, Interpolation::Linear, Interpolation::Cubic,
                                            Interpolation::Sinc};
constexpr MixKernelSet VectorSets[] = {MixKernelSet::Sse2, MixKernelSet::Avx2};

// A sample laid out as the loader leaves it: its frames, the frame at the loop end continuing the
// waveform, and one readable frame past the data, and nothing more, so that AddressSanitizer sees
// a read outside.
struct RandomSample {
  std::vector<int16_t> frames;
  Sample sample{};
};

std::unique_ptr<RandomSample> MakeSample(std::mt19937& random) {
  static const uint32_t lengths[] = {1, 2, 3, 5, 9, 17, 40, 100, 1000, 6000};
  auto made = std::make_unique<RandomSample>();
  const uint32_t length = lengths[random() % std::size(lengths)];
  made->frames.resize(length + 1);
  // Half of them smooth (a sum of two sines), half noise over the whole range.
  const bool smooth = random() % 2 == 0;
  const double a = 0.01 + (random() % 1000) / 2000.0, b = (random() % 1000) / 700.0;
  for (uint32_t i = 0; i < length; ++i) {
    made->frames[i] = smooth ? static_cast<int16_t>(16000 * std::sin(a * i) + 12000 * std::sin(b * i + 1))
                             : static_cast<int16_t>(random());
  }
  Sample& s = made->sample;
  s.length = length;
  s.loopMode = static_cast<uint8_t>(random() % 3);  // LoopNone, LoopForward, LoopPingPong
  s.loopStart = random() % length;
  s.loopLength = 1 + random() % (length - s.loopStart);
  if (s.loopMode == LoopNone) {
    s.loopStart = 0;
    s.loopLength = length;
  }
  const uint32_t end = s.loopStart + s.loopLength;
  if (s.loopMode == LoopForward) made->frames[end] = made->frames[s.loopStart];
  if (s.loopMode == LoopPingPong) made->frames[end] = made->frames[end - 1];
  if (s.loopMode == LoopNone) made->frames[end] = 0;
  s.data = made->frames.data();
  s.bits = 16;
  return made;
}

uint64_t RandomStep(std::mt19937& random) {
  const uint64_t fraction = random();
  switch (random() % 8) {
    case 0: return fraction >> (random() % 8);                 // below a frame, down to very slow
    case 1: return 0;                                          // holds still
    case 2: return (uint64_t{1} + random() % 8) << 32 | fraction;  // up to three octaves above
    case 3: return (uint64_t{50} + random() % 200) << 32 | fraction;  // far beyond any loop
    case 4: return uint64_t{1} << 32;                          // exactly one frame
    default: return (uint64_t{random() % 2} << 32) | fraction;
  }
}

void RandomVoice(std::mt19937& random, Voice& v, const RandomSample& s) {
  v.sample = &s.sample;
  const uint32_t start = s.sample.loopMode == LoopPingPong ? s.sample.loopStart : 0;
  const uint32_t end = s.sample.loopMode == LoopPingPong ? s.sample.loopStart + s.sample.loopLength : s.sample.length;
  v.position = static_cast<int32_t>(start + random() % (end - start));
  v.positionFraction = random() % 4 == 0 ? 0 : static_cast<uint32_t>(random());
  const uint64_t step = RandomStep(random);
  v.step = static_cast<int32_t>(step >> 32);
  v.stepFraction = static_cast<uint32_t>(step);
  v.direction = s.sample.loopMode == LoopPingPong && random() % 2 ? 2 : 1;
  const auto volume = [&random] { return random() % 4 == 0 ? 0 : static_cast<int32_t>(random() % 256); };
  v.volumeLeft = volume();
  v.volumeRight = volume();
  switch (random() % 4) {
    case 0:  // steady
      v.lastVolumeLeft = v.volumeLeft;
      v.lastVolumeRight = v.volumeRight;
      v.currentVolumeLeft = v.volumeLeft * 256;
      v.currentVolumeRight = v.volumeRight * 256;
      v.rampRemaining = 0;
      break;
    case 1:  // a new note
      v.currentVolumeLeft = 0;
      v.currentVolumeRight = 0;
      v.rampRemaining = 0;
      break;
    case 2:  // inside a ramp that goes on
      v.lastVolumeLeft = v.volumeLeft;
      v.lastVolumeRight = v.volumeRight;
      v.currentVolumeLeft = static_cast<int32_t>(random() % (256 * 256));
      v.currentVolumeRight = static_cast<int32_t>(random() % (256 * 256));
      v.rampRemaining = 1 + static_cast<int32_t>(random() % RampLength);
      v.rampStepLeft = (v.volumeLeft - v.currentVolumeLeft / 256.0f) / 255.0f / v.rampRemaining;
      v.rampStepRight = (v.volumeRight - v.currentVolumeRight / 256.0f) / 255.0f / v.rampRemaining;
      break;
    default:  // near the targets, a fraction of a unit off
      v.lastVolumeLeft = v.volumeLeft;
      v.lastVolumeRight = v.volumeRight;
      v.currentVolumeLeft = v.volumeLeft * 256 + static_cast<int32_t>(random() % 256);
      v.currentVolumeRight = v.volumeRight * 256;
      v.rampRemaining = 0;
      break;
  }
}

// Voices of a random pool that play: as many as a 32-channel song keeps with their twins.
constexpr int RandomVoiceCount = 64;

struct RandomPool {
  std::vector<std::unique_ptr<RandomSample>> samples;
  std::vector<Voice> voices = std::vector<Voice>(VoiceCount);

  explicit RandomPool(uint32_t seed) {
    std::mt19937 random(seed);
    for (int i = 0; i < 12; ++i) samples.push_back(MakeSample(random));
    for (int i = 0; i < VoiceCount; ++i) {
      voices[i] = Voice{};
      voices[i].index = i;
      voices[i].step = 1;
      if (i < RandomVoiceCount && random() % 5 != 0) RandomVoice(random, voices[i], *samples[random() % samples.size()]);
    }
  }
};

// The first field in which two voices of pools built alike differ, or nothing.
std::string VoiceDifference(const Voice& a, const Voice& b) {
  std::ostringstream out;
  if ((a.sample == nullptr) != (b.sample == nullptr)) out << "one voice fell silent; ";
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
#undef PELVOXA_COMPARE
  return out.str();
}

// The first value at which two mixes differ in any bit, or nothing.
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

const char* NameOf(Interpolation interpolation) {
  static const char* const names[] = {"nearest", "linear", "cubic", "sinc"};
  return names[static_cast<int>(interpolation)];
}

TEST(MixerKernels, VectorKernelsMixRandomVoicesAsThePortableOnes) {
  for (MixKernelSet set : VectorSets) {
    if (!MixKernelSetRuns(set)) continue;
    for (Interpolation interpolation : Interpolations) {
      for (uint32_t seed = 1; seed <= 12; ++seed) {
        RandomPool reference(seed);
        RandomPool tested(seed);
        std::mt19937 random(seed * 7919);
        for (int call = 0; call < 12; ++call) {
          const auto frames = static_cast<int32_t>(1 + random() % (call % 3 == 0 ? 24 : 1500));
          VoiceMask silent;
          if (call % 4 == 3) {
            for (int v = 0; v < MixedVoiceCount; ++v) silent[static_cast<size_t>(v)] = random() % 2 != 0;
          }
          std::vector<float> expected(2 * static_cast<size_t>(frames));
          for (float& value : expected) value = static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 8.0f;
          std::vector<float> mixed = expected;
          MixVoices(reference.voices.data(), expected.data(), frames, RampLength, silent,
                    TestMixOptions(interpolation, MixKernelSet::Portable));
          MixVoices(tested.voices.data(), mixed.data(), frames, RampLength, silent, TestMixOptions(interpolation, set));
          const std::string where =
              std::string(MixKernelSetName(set)) + ", " + NameOf(interpolation) + ", seed " + std::to_string(seed) +
              ", call " + std::to_string(call) + " (" + std::to_string(frames) + " frames)";
          ASSERT_EQ(MixDifference(expected, mixed), "") << where;
          for (int v = 0; v < MixedVoiceCount; ++v) {
            ASSERT_EQ(VoiceDifference(reference.voices[v], tested.voices[v]), "") << where << ", voice " << v;
          }
        }
      }
    }
  }
}

// Muted voices move on as heard ones do, ramps included, and a voice at gain 0 on both sides as
// one at any other gain; neither adds anything to the mix.
TEST(MixerKernels, MutedAndSilentVoicesAdvanceAsMixedOnes) {
  for (Interpolation interpolation : Interpolations) {
    const MixOptions options = TestMixOptions(interpolation, MixKernelSet::Fastest);
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      RandomPool heard(seed);
      RandomPool muted(seed);
      RandomPool silent(seed);
      RandomPool loud(seed);
      for (int v = 0; v < MixedVoiceCount; ++v) {
        for (Voice* voice : {&silent.voices[v], &loud.voices[v]}) {
          const int32_t volume = voice == &silent.voices[v] ? 0 : 100;
          voice->volumeLeft = voice->volumeRight = voice->lastVolumeLeft = voice->lastVolumeRight = volume;
          voice->currentVolumeLeft = voice->currentVolumeRight = volume * 256;
          voice->rampRemaining = 0;
        }
      }
      for (int call = 0; call < 6; ++call) {
        const int32_t frames = 1 + call * 311;
        std::vector<float> heardMix(2 * frames), mutedMix(2 * frames), silentMix(2 * frames), loudMix(2 * frames);
        MixVoices(heard.voices.data(), heardMix.data(), frames, RampLength, 0, options);
        MixVoices(muted.voices.data(), mutedMix.data(), frames, RampLength, VoiceMask{}.set(), options);
        MixVoices(silent.voices.data(), silentMix.data(), frames, RampLength, 0, options);
        MixVoices(loud.voices.data(), loudMix.data(), frames, RampLength, 0, options);
        for (const std::vector<float>* mix : {&mutedMix, &silentMix}) {
          for (float value : *mix) ASSERT_EQ(value, 0.0f) << NameOf(interpolation) << ", seed " << seed;
        }
        for (int v = 0; v < MixedVoiceCount; ++v) {
          ASSERT_EQ(VoiceDifference(heard.voices[v], muted.voices[v]), "") << "seed " << seed << ", voice " << v;
          const Voice& a = silent.voices[v];
          const Voice& b = loud.voices[v];
          ASSERT_EQ(a.sample == nullptr, b.sample == nullptr) << "seed " << seed << ", voice " << v;
          ASSERT_EQ(a.position, b.position) << "seed " << seed << ", voice " << v;
          ASSERT_EQ(a.positionFraction, b.positionFraction) << "seed " << seed << ", voice " << v;
          ASSERT_EQ(a.direction, b.direction) << "seed " << seed << ", voice " << v;
        }
      }
    }
  }
}

std::vector<float> EdgeValues(std::mt19937& random, size_t count) {
  const float edges[] = {32767.4f, 32767.5f, 32767.6f, 32768.0f, -32768.4f, -32768.5f, -32768.6f, -32769.0f,
                         2.5f,     3.5f,     -2.5f,    -0.5f,    0.5f,      -0.0f,     1e30f,     -1e30f,
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
  std::vector<float> values(count);
  for (float& value : values) {
    value = random() % 3 == 0 ? edges[random() % std::size(edges)]
                              : static_cast<float>(static_cast<int>(random() % 140001) - 70000) / 2.0f;
  }
  return values;
}

TEST(MixerKernels, VectorConversionsMatchThePortableOnes) {
  const OutputShape shapes[] = {OutputShape{},
                                OutputShapeFor(100, 6.0, 2, false),
                                OutputShapeFor(0, 0.0, 2, false),
                                OutputShapeFor(200, -3.0, 2, false),
                                OutputShapeFor(100, 0.0, 1, false),
                                OutputShapeFor(150, 12.0, 1, false),
                                OutputShapeFor(100, 0.0, 1, true)};
  std::mt19937 random(5);
  for (MixKernelSet set : VectorSets) {
    if (!MixKernelSetRuns(set)) continue;
    const KernelTable kernels = MixKernelsOf(set);
    for (int32_t frames : {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 884}) {
      const std::vector<float> mix = EdgeValues(random, 2 * static_cast<size_t>(frames));
      for (const OutputShape& shape : shapes) {
        std::vector<int16_t> expected(2 * frames + 1, 12345), converted(2 * frames + 1, 12345);
        ConvertMixToPcm(expected.data(), mix.data(), frames, shape, PortableKernels());
        ConvertMixToPcm(converted.data(), mix.data(), frames, shape, kernels);
        EXPECT_EQ(expected, converted) << MixKernelSetName(set) << ", " << frames << " frames, direct "
                                       << shape.direct << " cross " << shape.cross << " mono " << shape.mono;
        // Mono writes one value a frame and nothing beyond.
        if (shape.mono) {
          EXPECT_EQ(converted[frames], 12345);
        }
      }
      std::vector<float> cleared = mix;
      ClearMix(cleared.data(), frames, kernels);
      for (float value : cleared) ASSERT_EQ(value, 0.0f);
    }
  }
}

// The filter kernels sum in 32-bit integers: every row must keep a constant signal at its level
// and stay far enough from the limits that full-scale frames cannot overflow.
TEST(MixerKernels, FilterRowsKeepTheLevelAndTheSumInRange) {
  FirTables built;
  built.Prepare(Interpolation::Cubic);
  built.Prepare(Interpolation::Sinc);
  std::vector<const FirTable*> tables{built.Cubic()};
  for (double step : {0.5, 1.0, 1.1, 1.3, 1.9, 2.2, 2.9, 3.5, 5.0, 7.0, 16.0}) {
    tables.push_back(built.SincFor(static_cast<int64_t>(step * FrameUnit)));
  }
  for (const FirTable* table : tables) {
    ASSERT_NE(table, nullptr);
    const int64_t rows = int64_t{1} << (32 - table->phaseShift);
    for (int64_t row = 0; row < rows; ++row) {
      int32_t sum = 0;
      int32_t magnitude = 0;
      for (int t = 0; t < table->taps; ++t) {
        const int16_t c = table->coefficients[row * table->taps + t];
        sum += c;
        magnitude += std::abs(c);
      }
      ASSERT_EQ(sum, FirUnity) << table->taps << " taps, row " << row;
      ASSERT_LT(int64_t{magnitude} * 32768, int64_t{1} << 31) << table->taps << " taps, row " << row;
    }
  }
  // Wider kernels for higher steps, and the same one for steps in one range.
  EXPECT_EQ(built.SincFor(FrameUnit)->taps, 16);
  EXPECT_GT(built.SincFor(3 * FrameUnit)->taps, built.SincFor(FrameUnit)->taps);
  EXPECT_EQ(built.SincFor(FrameUnit / 3), built.SincFor(FrameUnit));
}

// Every player builds its own tables: they must come out the same bit for bit, or two players
// would mix one song differently. Each interpolation builds only what it reads, and a table once
// built stays where it is.
TEST(MixerKernels, FilterTablesAreBuiltAlikeAndOnlyForWhatReadsThem) {
  const std::vector<int64_t> steps{0, FrameUnit / 2, FrameUnit, FrameUnit * 5 / 4, FrameUnit * 3 / 2,
                                   2 * FrameUnit, FrameUnit * 5 / 2, 3 * FrameUnit, 4 * FrameUnit,
                                   6 * FrameUnit, 8 * FrameUnit, 100 * FrameUnit};
  FirTables tables;
  tables.Prepare(Interpolation::Nearest);
  tables.Prepare(Interpolation::Linear);
  EXPECT_EQ(tables.Cubic(), nullptr);
  for (int64_t step : steps) EXPECT_EQ(tables.SincFor(step), nullptr) << step;

  tables.Prepare(Interpolation::Cubic);
  const FirTable* cubic = tables.Cubic();
  ASSERT_NE(cubic, nullptr);
  EXPECT_EQ(cubic->taps, 4);
  for (int64_t step : steps) EXPECT_EQ(tables.SincFor(step), nullptr) << step;

  tables.Prepare(Interpolation::Sinc);
  tables.Prepare(Interpolation::Cubic);
  EXPECT_EQ(tables.Cubic(), cubic);
  EXPECT_EQ(tables.Cubic()->coefficients, cubic->coefficients);

  const FirTables& other = SharedFirTables();
  std::vector<const FirTable*> pairs{cubic, other.Cubic()};
  for (int64_t step : steps) {
    pairs.push_back(tables.SincFor(step));
    pairs.push_back(other.SincFor(step));
  }
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const FirTable* a = pairs[i];
    const FirTable* b = pairs[i + 1];
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a->coefficients, b->coefficients);
    ASSERT_EQ(a->taps, b->taps);
    ASSERT_EQ(a->phaseShift, b->phaseShift);
    ASSERT_EQ(a->variant, b->variant);
    const size_t values = (size_t{1} << (32 - a->phaseShift)) * static_cast<size_t>(a->taps);
    EXPECT_EQ(std::memcmp(a->coefficients, b->coefficients, values * sizeof(int16_t)), 0) << "table " << i / 2;
  }
}

// Without the tables they read, cubic and sinc read as linear does rather than reading nothing.
TEST(MixerKernels, FilterInterpolationWithoutTablesReadsAsLinear) {
  for (Interpolation interpolation : {Interpolation::Cubic, Interpolation::Sinc}) {
    RandomPool linear(3);
    RandomPool filtered(3);
    std::vector<float> linearMix(2 * 700), filteredMix(2 * 700);
    MixVoices(linear.voices.data(), linearMix.data(), 700, RampLength, 0, {Interpolation::Linear});
    MixVoices(filtered.voices.data(), filteredMix.data(), 700, RampLength, 0, {interpolation, PortableKernels()});
    EXPECT_EQ(MixDifference(linearMix, filteredMix), "") << NameOf(interpolation);
    EXPECT_TRUE(std::any_of(linearMix.begin(), linearMix.end(), [](float v) { return v != 0.0f; }));
  }
}

}  // namespace
