// Renders and judgements of the trackers' playback-test modules.
#include "tests/support/suite_judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Pitch is judged only where enough windows have one on both sides.
constexpr int MinPitchWindows = 10;

}  // namespace

std::vector<int16_t> RenderWithProfile(const Song* song, PlaybackProfile profile, double seconds, uint32_t muted) {
  Player player;
  PlayerSettings settings;
  settings.profile = profile;
  EXPECT_TRUE(player.SetSettings(settings));
  player.SetMutedChannels(muted);
  const int64_t frames = seconds > 0 ? static_cast<int64_t>(seconds * MixRate) : RenderUntilEnd;
  std::vector<int16_t> pcm;
  player.Render(song, frames, [&pcm](const int16_t* block, int32_t count) {
    pcm.insert(pcm.end(), block, block + 2 * count);
    return true;
  });
  return pcm;
}

std::vector<int16_t> RenderFrom(const std::vector<int16_t>& pcm, double seconds) {
  const auto skip = std::min(pcm.size(), static_cast<size_t>(seconds * MixRate) * 2);
  return std::vector<int16_t>(pcm.begin() + static_cast<std::ptrdiff_t>(skip), pcm.end());
}

std::vector<int16_t> SpeedUpRight(const std::vector<int16_t>& pcm, double speed, const std::vector<double>& starts) {
  const size_t frames = pcm.size() / 2;
  std::vector<int16_t> out = pcm;
  for (size_t k = 0; k < starts.size(); ++k) {
    const auto first = static_cast<size_t>(starts[k] * MixRate);
    const size_t last = k + 1 < starts.size() ? static_cast<size_t>(starts[k + 1] * MixRate) : frames;
    for (size_t i = first; i < std::min(last, frames); ++i) {
      const double at = static_cast<double>(first) + static_cast<double>(i - first) * speed;
      const auto j = static_cast<size_t>(at);
      const double fraction = at - static_cast<double>(j);
      const double here = j < frames ? pcm[2 * j + 1] : 0;
      const double next = j + 1 < frames ? pcm[2 * (j + 1) + 1] : 0;
      out[2 * i + 1] = static_cast<int16_t>(std::lround(here * (1 - fraction) + next * fraction));
    }
  }
  return out;
}

void ExpectLeftMatchesRight(const std::string& what, const std::vector<int16_t>& rendered,
                            const LeftRightLimits& limits, const std::string& note) {
  CompareOptions options;
  options.pitchToleranceCents = limits.pitchCents;
  options.floorDb = limits.floorDb;
  const std::vector<int16_t> pcm = limits.rightSpeed != 1.0 ? SpeedUpRight(rendered, limits.rightSpeed, limits.rightStarts) : rendered;
  const ChannelComparison c = CompareChannels(pcm, options);
  std::printf("%-40s loudness %5.1f%% of %4d, pitch %5.1f%% of %4d\n", what.c_str(), 100 * c.LoudnessMissShare(),
              c.loudWindows, 100 * c.PitchMissShare(), c.pitchWindows);
  ASSERT_GT(c.loudWindows, 10) << what << ": nothing to compare";
  EXPECT_LE(c.LoudnessMissShare(), limits.loudnessMiss) << what << ": " << Describe(c, options) << "; " << note;
  if (c.pitchWindows >= MinPitchWindows) {
    EXPECT_LE(c.PitchMissShare(), limits.pitchMiss) << what << ": " << Describe(c, options) << "; " << note;
  }
}

void ExpectChannelsCancel(const std::string& what, const Song* song, PlaybackProfile profile, int reference) {
  const std::vector<int16_t> mix = RenderWithProfile(song, profile, 0);
  const std::vector<int16_t> alone = RenderWithProfile(song, profile, 0, ~(1u << reference));
  const double aloneDb = PeakWindowDbfs(alone);
  const std::vector<double> levels = WindowLevelsDbfs(mix);
  const auto loud = std::count_if(levels.begin(), levels.end(), [&](double db) { return db - aloneDb >= -25; });
  const double loudShare = levels.empty() ? 1.0 : static_cast<double>(loud) / static_cast<double>(levels.size());
  std::printf("%-40s residue %6.1f dB at its peak against channel %d alone, %4.1f%% of %zu windows above -25 dB\n",
              what.c_str(), PeakWindowDbfs(mix) - aloneDb, reference, 100 * loudShare, levels.size());
  EXPECT_LT(aloneDb, -3) << what << ": channel " << reference << " plays nothing: nothing cancels";
  EXPECT_LE(loudShare, 0.05) << what << ": the cancelling channels do not cancel";
}
