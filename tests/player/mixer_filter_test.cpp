// Voices with IT's resonant filter: the filter kernels of every instruction set and interpolation
// against the reference that resamples into a buffer and filters frame by frame, pass by pass, bit
// for bit (the mix and every field of the voice, the filter's history among them), over a table of
// voices: loops of each kind, short loops, ramps and glides, filters that clamp, histories that die
// away, and the filter switched on and off between blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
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

struct Coefficients {
  float a;
  float b;
  float c;
};
// A low cutoff without resonance, a resonant one, and one that rings past the filter's reach on a
// loud square wave.
constexpr Coefficients Gentle{0.0625f, 1.3f, -0.3625f};
constexpr Coefficients Resonant{0.004f, 1.985f, -0.989f};
constexpr Coefficients Ringing{1.0f, 1.9995f, -0.99995f};

struct FilterCase {
  const char* name;
  uint32_t length;      // frames of the sample
  uint8_t loopMode;     // LoopNone, LoopForward, LoopPingPong
  uint32_t loopStart;
  uint32_t loopLength;
  bool square;          // a square wave of 256 frames, else a sine with noise; silent where amplitude is 0
  int32_t amplitude;
  uint64_t step;        // 32.32
  int32_t direction;
  Coefficients filter;
  float history;        // y1 and y2 at the start
  int32_t volume;       // target on both sides, 0..255
  int32_t current;      // 24.8 current volume on both sides: a ramp where it is not volume * 256
  bool glide;           // Voice::exponentialRamp
  bool turnsEarly;      // Voice::pingPongTurnsEarly
  bool toggle;          // the filter goes off for the second block and on again for the third
  int32_t frames[3];    // frames of each block
  bool beforeLoop;      // starts before its loop, else halfway into it (or from its end, going back)
};

constexpr uint64_t Frame = uint64_t{1} << 32;

const FilterCase Cases[] = {
    {"no loop, ends inside the block", 3000, LoopNone, 0, 0, false, 12000, Frame + 0x3456789, 1, Resonant, 0.0f,
     200, 200 * 256, false, false, false, {700, 1500, 900}, false},
    {"forward loop, steady", 1200, LoopForward, 300, 700, false, 12000, 3 * Frame / 2 + 77, 1, Gentle, 0.0f, 180,
     180 * 256, false, false, false, {1000, 1024, 333}, false},
    {"ping-pong loop, going back, turning early", 900, LoopPingPong, 100, 500, false, 15000, 2 * Frame + 12345, 2,
     Resonant, 0.0f, 255, 255 * 256, true, true, false, {517, 1300, 64}, false},
    {"a new note ramps in", 4000, LoopForward, 0, 4000, false, 12000, Frame / 3, 1, Resonant, 0.0f, 220, 0, false,
     false, false, {9, 255, 1000}, false},
    {"a glide from loud to soft", 4000, LoopForward, 2000, 2000, false, 12000, Frame + 999, 1, Gentle, 0.0f, 20,
     240 * 256, true, false, false, {3, 200, 801}, false},
    {"short forward loop at a high pitch", 40, LoopForward, 30, 3, false, 15000, 7 * Frame + 0x12345678, 1, Resonant,
     0.0f, 150, 150 * 256, false, false, false, {300, 700, 1}, false},
    {"short ping-pong loop with a glide", 40, LoopPingPong, 20, 2, false, 15000, 5 * Frame + 321, 1, Gentle, 0.0f,
     160, 20 * 256, true, true, false, {128, 513, 50}, false},
    {"a filter that rings past its reach", 256, LoopForward, 0, 256, true, 32767, Frame, 1, Ringing, 0.0f, 255,
     255 * 256, false, false, false, {2048, 2048, 777}, false},
    {"a faint history over silence dies away", 600, LoopForward, 0, 600, false, 0, Frame, 1, Resonant, 3e-19f, 255,
     255 * 256, false, false, false, {300, 300, 600}, false},
    {"switched off for a block and on again", 3000, LoopForward, 1000, 2000, false, 12000, Frame + 0x789abcd, 1,
     Resonant, 0.0f, 128, 100 * 256, true, false, true, {400, 400, 400}, false},
    {"at gain 0 the filter still runs", 2000, LoopForward, 0, 2000, false, 12000, Frame / 2 + 3, 1, Resonant, 0.0f,
     0, 0, true, false, false, {500, 500, 500}, false},
    {"a glide that enters its loop", 3000, LoopForward, 1500, 1000, false, 12000, Frame, 1, Resonant, 0.0f,
     200, 30 * 256, true, false, false, {300, 1200, 600}, true},
};

struct FilteredVoice {
  std::vector<int16_t> frames;
  Sample sample{};
  Voice voice{};
};

// The sample as the loader leaves it (the frame at the loop's end continues the waveform, and one
// more is readable), and a voice on it set up as the case says.
void Build(const FilterCase& c, FilteredVoice& made) {
  made.frames.assign(c.length + 2, 0);
  uint32_t noise = 12345;
  for (uint32_t i = 0; i < c.length; ++i) {
    noise = noise * 1103515245u + 12345u;
    const double wave = c.square ? ((i / 128) % 2 == 0 ? 1.0 : -1.0)
                                 : 0.8 * std::sin(0.05 * i) + 0.2 * (static_cast<int32_t>(noise >> 16) % 1000) / 1000.0;
    made.frames[i] = static_cast<int16_t>(std::lround(std::fmax(-1.0, std::fmin(1.0, wave)) * c.amplitude));
  }
  Sample& s = made.sample;
  s.length = c.length;
  s.loopMode = c.loopMode;
  s.loopStart = c.loopStart;
  s.loopLength = c.loopMode == LoopNone ? c.length : c.loopLength;
  const uint32_t end = s.loopStart + s.loopLength;
  if (c.loopMode == LoopForward) made.frames[end] = made.frames[s.loopStart];
  if (c.loopMode == LoopPingPong) made.frames[end] = made.frames[end - 1];
  s.data = made.frames.data();
  s.bits = 16;

  Voice& v = made.voice;
  v.sample = &made.sample;
  v.step = static_cast<int32_t>(c.step >> 32);
  v.stepFraction = static_cast<uint32_t>(c.step);
  v.position = static_cast<int32_t>(c.direction == 2 ? c.loopStart + c.loopLength - 1 : c.loopStart + c.loopLength / 2);
  // Two glide pieces of a quarter of the ramp length before the loop, at one frame a frame: the
  // third piece starts just inside the loop, where the interpolations that read frames before the
  // position read the loop's end.
  if (c.beforeLoop) v.position = static_cast<int32_t>(c.loopStart) - RampLength / 2;
  v.positionFraction = 0x9abcdef0u;
  v.direction = c.direction;
  v.volumeLeft = c.volume;
  v.volumeRight = c.volume * 3 / 4;
  v.currentVolumeLeft = c.current;
  v.currentVolumeRight = c.current * 3 / 4;
  // A ramp only where the current volume is off its target.
  if (c.current == c.volume * 256) {
    v.lastVolumeLeft = v.volumeLeft;
    v.lastVolumeRight = v.volumeRight;
    v.currentVolumeRight = v.volumeRight * 256;
  }
  v.exponentialRamp = c.glide;
  v.pingPongTurnsEarly = c.turnsEarly;
  v.filterOn = true;
  v.filterA = c.filter.a;
  v.filterB = c.filter.b;
  v.filterC = c.filter.c;
  v.filterHistory[0] = v.filterHistory[1] = c.history;
}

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

const char* NameOf(Interpolation interpolation) {
  static const char* const names[] = {"nearest", "linear", "cubic", "sinc"};
  return names[static_cast<int>(interpolation)];
}

// Three blocks of the case's voice into a mix that already holds other voices' values.
struct Mixed {
  std::vector<float> mix;
  Voice voice;
};

Mixed MixCase(const FilterCase& c, const MixOptions& options) {
  FilteredVoice made;
  Build(c, made);
  std::vector<Voice> voices(VoiceCount);
  ClearVoices(voices.data());
  voices[0] = made.voice;
  Mixed result;
  for (int block = 0; block < 3; ++block) {
    if (c.toggle) voices[0].filterOn = block != 1;
    std::vector<float> mix(2 * static_cast<size_t>(c.frames[block]));
    for (size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<float>(static_cast<int>(i % 37) - 18) * 0.375f;
    MixVoices(voices.data(), mix.data(), c.frames[block], RampLength, {}, options);
    result.mix.insert(result.mix.end(), mix.begin(), mix.end());
  }
  result.voice = voices[0];
  return result;
}

TEST(MixerFilter, FilterKernelsMixAsTheReferenceFilter) {
  for (Interpolation interpolation : Interpolations) {
    MixOptions reference = TestMixOptions(interpolation, MixKernelSet::Portable);
    reference.filterKernels = false;
    reference.chunkShortLoops = false;
    for (const FilterCase& c : Cases) {
      const Mixed expected = MixCase(c, reference);
      for (MixKernelSet set : Sets) {
        if (!MixKernelSetRuns(set)) continue;
        const Mixed mixed = MixCase(c, TestMixOptions(interpolation, set));
        const std::string where = std::string(c.name) + ", " + NameOf(interpolation) + ", " + MixKernelSetName(set);
        EXPECT_EQ(MixDifference(expected.mix, mixed.mix), "") << where;
        EXPECT_EQ(VoiceDifference(expected.voice, mixed.voice), "") << where;
      }
    }
  }
}

// Every case at once, as voices of one pool, with voices without a filter between them: the filters
// run side by side, eight voices at a time, and the mix still takes each frame's voices in their
// order. Some voices end inside a block, one goes into a short loop, one is heard with its filter
// off for a block; the mix and every voice match the reference bit for bit.
TEST(MixerFilter, VoicesFilteredSideBySideMixAsVoiceAfterVoice) {
  constexpr int Copies = 2;  // each case twice: more voices than a batch holds
  struct Pool {
    std::vector<FilteredVoice> made;
    std::vector<Voice> voices;
  };
  const auto build = [](Pool& pool) {
    pool.made.resize(std::size(Cases) * Copies);
    pool.voices.assign(VoiceCount, Voice{});
    ClearVoices(pool.voices.data());
    int v = 0;
    for (size_t i = 0; i < pool.made.size(); ++i) {
      Build(Cases[i % std::size(Cases)], pool.made[i]);
      pool.made[i].voice.sample = &pool.made[i].sample;
      pool.voices[v] = pool.made[i].voice;
      // Every third voice plays without its filter, between filtered ones.
      if (i % 3 == 1) pool.voices[v].filterOn = false;
      v += 1 + static_cast<int>(i % 2);  // and some places stay empty
    }
  };
  const auto mixAll = [&](const MixOptions& options, Pool& pool) {
    std::vector<float> all;
    for (int32_t frames : {517, 884, 3, 1000}) {
      std::vector<float> mix(2 * static_cast<size_t>(frames));
      for (size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<float>(static_cast<int>(i % 29) - 14) * 0.25f;
      MixVoices(pool.voices.data(), mix.data(), frames, RampLength, {}, options);
      all.insert(all.end(), mix.begin(), mix.end());
    }
    return all;
  };
  for (Interpolation interpolation : Interpolations) {
    MixOptions reference = TestMixOptions(interpolation, MixKernelSet::Portable);
    reference.filterKernels = false;
    reference.chunkShortLoops = false;
    Pool expected;
    build(expected);
    const std::vector<float> expectedMix = mixAll(reference, expected);
    for (MixKernelSet set : Sets) {
      if (!MixKernelSetRuns(set)) continue;
      Pool pool;
      build(pool);
      const std::vector<float> mix = mixAll(TestMixOptions(interpolation, set), pool);
      const std::string where = std::string(NameOf(interpolation)) + ", " + MixKernelSetName(set);
      EXPECT_EQ(MixDifference(expectedMix, mix), "") << where;
      for (int v = 0; v < VoiceCount; ++v) {
        EXPECT_EQ(VoiceDifference(expected.voices[v], pool.voices[v]), "") << where << ", voice " << v;
      }
    }
  }
}

// The cases reach the edges they name: the ringing filter is held at its reach (the voice's left
// gain is 1), and the faint history is set to 0.
TEST(MixerFilter, FilterIsHeldAtItsReachAndFaintHistoryEnds) {
  const MixOptions options = TestMixOptions(Interpolation::Linear, MixKernelSet::Fastest);
  const auto find = [](const std::string& name) {
    for (const FilterCase& c : Cases) {
      if (name == c.name) return c;
    }
    ADD_FAILURE() << "no case " << name;
    return Cases[0];
  };
  const Mixed ringing = MixCase(find("a filter that rings past its reach"), options);
  float loudest = 0.0f;
  for (float value : ringing.mix) loudest = std::fmax(loudest, std::fabs(value));
  EXPECT_GT(loudest, ResonantFilterReach - 20.0f);
  EXPECT_LT(loudest, ResonantFilterReach + 20.0f);
  const Mixed faint = MixCase(find("a faint history over silence dies away"), options);
  EXPECT_EQ(faint.voice.filterHistory[0], 0.0f);
  EXPECT_EQ(faint.voice.filterHistory[1], 0.0f);
}

}  // namespace
