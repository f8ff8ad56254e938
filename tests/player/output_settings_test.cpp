// The player's output settings, each for what it promises: the rate keeps pitch and tempo in time,
// stereo separation narrows and widens, gain scales before the clip, mono gives a render one value
// a frame and a device the same value on both sides, and every interpolation renders. What a render
// mixes with (filter tables, kernel set) is the player's own, set up when the render begins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pelvoxa/player.h"
#include "player/output/output.h"
#include "player/replay/effects.h"
#include "tests/support/render_pcm.h"
#include "tests/support/song_bytes.h"
#include "tests/support/tiny_song.h"

namespace {

// One channel: a square wave of 32 frames a period played at C-4 (about 260 Hz), panned by
// panning, silenced by a set-volume 0 on row 2 (two rows of 6 ticks at 125 BPM: 240 ms).
struct SquareSong {
  TinySong tiny{1};
  explicit SquareSong(uint8_t panning) {
    tiny.AddInstrument(1000);
    tiny.Cell(0, 0) = {49, 1, 0, EffectSetPanning, panning};
    tiny.Cell(2, 0) = {0, 0, 0, EffectSetVolume, 0};
  }
  const Song* song() { return tiny.Start(); }
};

// A render with the settings, values as the sink receives them.
std::vector<int16_t> RenderWith(const Song* song, const PlayerSettings& settings, int64_t frames) {
  Player player;
  EXPECT_TRUE(player.SetSettings(settings));
  std::vector<int16_t> pcm;
  int64_t received = 0;
  const RenderResult result = player.Render(song, frames, [&](const int16_t* block, int32_t count) {
    pcm.insert(pcm.end(), block, block + static_cast<size_t>(count) * settings.channels);
    received += count;
    return true;
  });
  EXPECT_EQ(result.frames, frames);
  EXPECT_EQ(received, frames);
  return pcm;
}

PlayerSettings With(void (*change)(PlayerSettings&)) {
  PlayerSettings settings;
  change(settings);
  return settings;
}

TEST(OutputSettings, RateKeepsPitchAndTicksInTime) {
  SquareSong square(128);
  double pitch = 0.0;  // at 44100 Hz, the first rate rendered
  for (int32_t rate : {44100, 8000, 22050, 48000, 96000, MaxRate}) {
    PlayerSettings settings;
    settings.rate = rate;
    const std::vector<int16_t> pcm = RenderWith(square.song(), settings, rate / 2);
    // Pitch: rising zero crossings of the left side during the note.
    int rising = 0;
    int64_t first = -1, last = -1;
    int64_t lastSound = -1;
    for (int64_t k = 1; k < rate / 2; ++k) {
      if (pcm[2 * (k - 1)] < 0 && pcm[2 * k] >= 0) {
        if (first < 0) first = k;
        last = k;
        ++rising;
      }
      if (pcm[2 * k] != 0) lastSound = k;
    }
    ASSERT_GT(rising, 10) << rate;
    const double hertz = (rising - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
    if (rate == MixRate) pitch = hertz;
    EXPECT_NEAR(hertz, pitch, 0.2) << rate << " Hz";
    EXPECT_NEAR(hertz, 8363.0 / 32.0, 3.0) << rate << " Hz";
    // Tempo: the note falls silent at row 2 (240 ms), once the ramp (2.9 ms at any rate) is over.
    EXPECT_NEAR(static_cast<double>(lastSound) / rate, 0.240 + 128.0 / 44100.0, 0.0015) << rate << " Hz";
  }
}

TEST(OutputSettings, StereoSeparationNarrowsAndWidens) {
  SquareSong square(0);  // hard left
  const std::vector<int16_t> as = RenderWith(square.song(), PlayerSettings{}, 4000);
  const std::vector<int16_t> none = RenderWith(square.song(), With([](auto& s) { s.stereoSeparation = 0; }), 4000);
  const std::vector<int16_t> half = RenderWith(square.song(), With([](auto& s) { s.stereoSeparation = 50; }), 4000);
  const std::vector<int16_t> wide = RenderWith(square.song(), With([](auto& s) { s.stereoSeparation = 200; }), 4000);
  int64_t loud = 0;
  for (size_t k = 0; k < 4000; ++k) {
    const double left = as[2 * k];
    ASSERT_EQ(as[2 * k + 1], 0) << k;
    // Both sides alike: half of the left on each.
    ASSERT_EQ(none[2 * k], none[2 * k + 1]) << k;
    ASSERT_NEAR(none[2 * k], left / 2, 1.0) << k;
    // Half: three quarters left, a quarter right.
    ASSERT_NEAR(half[2 * k], left * 0.75, 1.0) << k;
    ASSERT_NEAR(half[2 * k + 1], left * 0.25, 1.0) << k;
    // Doubled difference: the far side in opposite phase.
    ASSERT_NEAR(wide[2 * k], left * 1.5, 1.5) << k;
    ASSERT_NEAR(wide[2 * k + 1], -left * 0.5, 1.0) << k;
    loud += std::abs(as[2 * k]) > 2000;
  }
  EXPECT_GT(loud, 2000);
}

TEST(OutputSettings, GainScalesBeforeTheClip) {
  SquareSong square(128);
  const std::vector<int16_t> plain = RenderWith(square.song(), PlayerSettings{}, 4000);
  for (double db : {-60.0, -20.0, -6.0, 3.5, 6.0}) {
    PlayerSettings settings;
    settings.gainDb = db;
    const std::vector<int16_t> pcm = RenderWith(square.song(), settings, 4000);
    const double factor = std::pow(10.0, db / 20.0);
    for (size_t i = 0; i < pcm.size(); ++i) ASSERT_NEAR(pcm[i], plain[i] * factor, 1.0 + factor / 2) << db << " dB";
  }
  // Far above full scale the square clips instead of wrapping.
  SquareSong left(0);
  PlayerSettings loudest;
  loudest.gainDb = MaxGainDb;
  const std::vector<int16_t> pcm = RenderWith(left.song(), loudest, 4000);
  EXPECT_EQ(*std::max_element(pcm.begin(), pcm.end()), 32767);
  EXPECT_EQ(*std::min_element(pcm.begin(), pcm.end()), -32768);
}

TEST(OutputSettings, MonoRenderGivesOneValueAFrame) {
  SquareSong square(64);  // off centre, so the two sides differ
  const std::vector<int16_t> stereo = RenderWith(square.song(), PlayerSettings{}, 4000);
  PlayerSettings settings;
  settings.channels = 1;
  settings.stereoSeparation = 200;  // mono is the middle whatever the separation
  const std::vector<int16_t> mono = RenderWith(square.song(), settings, 4000);
  ASSERT_EQ(mono.size(), 4000u);
  for (size_t k = 0; k < 4000; ++k) {
    ASSERT_NEAR(mono[k], (stereo[2 * k] + stereo[2 * k + 1]) / 2.0, 1.0) << k;
  }
  EXPECT_NE(stereo[2 * 1000], stereo[2 * 1000 + 1]);
}

// Playback keeps the device's stereo ring: mono goes to both sides of every frame.
TEST(OutputSettings, MonoPlaybackPutsTheMiddleOnBothSides) {
  SquareSong square(0);
  Player player;
  PlayerSettings settings;
  settings.channels = 1;
  ASSERT_TRUE(player.SetSettings(settings));
  Player::State& state = player.state();
  PrepareRingWithoutDevice(state, square.song());
  for (int b = 0; b < 4; ++b) FillBlock(state);
  const int16_t* ring = state.output.ring.get();
  int64_t sounding = 0;
  for (int64_t k = 0; k < 4 * BlockFrames; ++k) {
    ASSERT_EQ(ring[2 * k], ring[2 * k + 1]) << k;
    sounding += ring[2 * k] != 0;
  }
  EXPECT_GT(sounding, 3 * BlockFrames);
  StopPlayback(state);
}

// Each interpolation renders a song's opening as the default does, give or take the highs each
// keeps or loses: close to linear in shape and level, and only linear equal to the default.
TEST(OutputSettings, EveryInterpolationRendersASong) {
  const SongPtr song = LoadBytes(ReadCorpusFile("songs/dontyou.xm"));
  ASSERT_TRUE(song);
  constexpr int64_t Frames = 3 * MixRate;
  const std::vector<int16_t> fresh = RenderPcm(song.get(), Frames);
  const struct {
    Interpolation interpolation;
    double correlation;  // at least, with the default render
  } cases[] = {{Interpolation::Nearest, 0.8}, {Interpolation::Linear, 0.999999}, {Interpolation::Cubic, 0.99},
               {Interpolation::Sinc, 0.98}};
  for (const auto& c : cases) {
    PlayerSettings settings;
    settings.interpolation = c.interpolation;
    const std::vector<int16_t> pcm = RenderWith(song.get(), settings, Frames);
    ASSERT_EQ(pcm.size(), fresh.size());
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = 0; i < pcm.size(); ++i) {
      xy += static_cast<double>(fresh[i]) * pcm[i];
      xx += static_cast<double>(fresh[i]) * fresh[i];
      yy += static_cast<double>(pcm[i]) * pcm[i];
    }
    SCOPED_TRACE(testing::Message() << "interpolation " << static_cast<int>(c.interpolation));
    ASSERT_GT(xx, 0.0);
    EXPECT_GE(xy / std::sqrt(xx * yy), c.correlation);
    EXPECT_NEAR(std::sqrt(yy / xx), 1.0, 0.1);
    EXPECT_EQ(pcm == fresh, c.interpolation == Interpolation::Linear);
  }
}

// A player builds the filter tables its settings ask for when a render begins, keeps them for later
// renders, and builds nothing for nearest and linear.
TEST(OutputSettings, PlayerBuildsTheFilterTablesItsInterpolationReads) {
  SquareSong square(128);
  Player player;
  const FirTables& tables = player.state().output.firTables;
  const auto renderWith = [&](Interpolation interpolation) {
    PlayerSettings settings;
    settings.interpolation = interpolation;
    ASSERT_TRUE(player.SetSettings(settings));
    player.Render(square.song(), BlockFrames, [](const int16_t*, int32_t) { return true; });
  };
  renderWith(Interpolation::Nearest);
  renderWith(Interpolation::Linear);
  EXPECT_EQ(tables.Cubic(), nullptr);
  EXPECT_EQ(tables.SincFor(FrameUnit), nullptr);

  PlayerSettings sinc;
  sinc.interpolation = Interpolation::Sinc;
  ASSERT_TRUE(player.SetSettings(sinc));
  EXPECT_EQ(tables.SincFor(FrameUnit), nullptr);  // settings alone build nothing
  renderWith(Interpolation::Sinc);
  const FirTable* sincTable = tables.SincFor(FrameUnit);
  ASSERT_NE(sincTable, nullptr);
  EXPECT_EQ(tables.Cubic(), nullptr);
  EXPECT_EQ(player.state().output.mixing.options.firTables, &tables);

  renderWith(Interpolation::Cubic);
  ASSERT_NE(tables.Cubic(), nullptr);
  EXPECT_EQ(tables.SincFor(FrameUnit), sincTable);
  EXPECT_EQ(sincTable->coefficients, tables.SincFor(FrameUnit)->coefficients);
}

// Restores PELVOXA_MIX_KERNELS as it was when the test ends.
class KernelsVariable {
 public:
  KernelsVariable() {
    if (const char* value = std::getenv(Name)) saved_ = value;
  }
  ~KernelsVariable() {
    if (saved_) {
      setenv(Name, saved_->c_str(), 1);
    } else {
      unsetenv(Name);
    }
  }
  static void Set(const char* value) {
    if (value != nullptr) {
      setenv(Name, value, 1);
    } else {
      unsetenv(Name);
    }
  }

 private:
  static constexpr const char* Name = "PELVOXA_MIX_KERNELS";
  std::optional<std::string> saved_;
};

// The kernel set is looked up when each render begins, from the processor and PELVOXA_MIX_KERNELS
// (a set the processor does not run is not taken), and every set renders the same values.
TEST(OutputSettings, KernelSetIsChosenWhenARenderBegins) {
  const SongPtr song = LoadBytes(ReadCorpusFile("songs/dontyou.xm"));
  ASSERT_TRUE(song);
  KernelsVariable variable;
  KernelsVariable::Set(nullptr);
  const std::string best = MixKernelSetName(MixKernelSet::Fastest);
  const auto nameIfRuns = [&](MixKernelSet set) { return MixKernelSetRuns(set) ? MixKernelSetName(set) : best; };
  const struct {
    const char* variable;  // null: unset
    std::string kernels;
  } cases[] = {{"portable", "portable"},
               {"sse2", nameIfRuns(MixKernelSet::Sse2)},
               {"avx2", nameIfRuns(MixKernelSet::Avx2)},
               {nullptr, best},
               {"none of them", best}};
  PlayerSettings settings;
  settings.interpolation = Interpolation::Cubic;
  settings.stereoSeparation = 150;
  Player player;
  ASSERT_TRUE(player.SetSettings(settings));
  std::vector<int16_t> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable != nullptr ? c.variable : "unset");
    KernelsVariable::Set(c.variable);
    std::vector<int16_t> pcm;
    player.Render(song.get(), MixRate, [&](const int16_t* block, int32_t count) {
      pcm.insert(pcm.end(), block, block + 2 * static_cast<size_t>(count));
      return true;
    });
    EXPECT_EQ(player.state().output.mixing.options.kernels.name, c.kernels);
    ASSERT_EQ(pcm.size(), 2u * MixRate);
    if (expected.empty()) expected = pcm;
    EXPECT_TRUE(pcm == expected);
  }
}

// The float render is the 16-bit render before its last step: every value, times 32768, rounded
// half to even and clipped, is the 16-bit value, with every kernel set and output shape; a gain that
// drives the mix past full scale gives floats beyond 1.0, unclipped.
TEST(OutputSettings, FloatRenderRoundsToThe16BitRender) {
  const SongPtr song = LoadBytes(ReadCorpusFile("songs/dontyou.xm"));
  ASSERT_TRUE(song);
  KernelsVariable variable;
  const PlayerSettings shapes[] = {
      PlayerSettings{},
      With([](PlayerSettings& s) { s.gainDb = -7.3, s.stereoSeparation = 150, s.interpolation = Interpolation::Cubic; }),
      With([](PlayerSettings& s) { s.channels = 1, s.stereoSeparation = 40; }),
      With([](PlayerSettings& s) { s.gainDb = 18.0, s.interpolation = Interpolation::Sinc, s.rate = 48000; }),
      With([](PlayerSettings& s) { s.stereoSeparation = 0; }),
  };
  constexpr int64_t Frames = 3 * MixRate;
  for (const char* kernels : {"portable", "sse2", "avx2"}) {
    KernelsVariable::Set(kernels);
    for (size_t i = 0; i < std::size(shapes); ++i) {
      SCOPED_TRACE(std::string(kernels) + ", settings " + std::to_string(i));
      const PlayerSettings& settings = shapes[i];
      const std::vector<int16_t> pcm = RenderWith(song.get(), settings, Frames);
      Player player;
      ASSERT_TRUE(player.SetSettings(settings));
      std::vector<float> floats;
      const RenderResult result = player.Render(song.get(), Frames, [&](const float* block, int32_t count) {
        floats.insert(floats.end(), block, block + static_cast<size_t>(count) * settings.channels);
        return true;
      });
      EXPECT_EQ(result.frames, Frames);
      ASSERT_EQ(floats.size(), pcm.size());
      float peak = 0.0f;
      size_t differing = 0;
      for (size_t k = 0; k < pcm.size(); ++k) {
        const float scaled = std::clamp(floats[k] * 32768.0f, -32768.0f, 32767.0f);
        differing += static_cast<int16_t>(std::lrintf(scaled)) != pcm[k];
        peak = std::max(peak, std::abs(floats[k]));
      }
      EXPECT_EQ(differing, 0u);
      if (settings.gainDb > 10.0) {
        EXPECT_GT(peak, 1.0f);
      }
    }
  }
}

}  // namespace
