// Renders and judgements of the trackers' playback-test modules.
#include "tests/support/suite_judge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "player/mix/mixer.h"
#include "player/render/song_end.h"
#include "player/render/tick_loop.h"
#include "player/replay/replayer.h"
#include "player/replay/sequencer.h"

namespace {

// Pitch is judged only where enough windows have one on both sides.
constexpr int MinPitchWindows = 10;

// A fresh Player with only the profile and the mute mask set; every block is appended as
// interleaved stereo values.
std::vector<int16_t> RenderThroughPlayer(const Song* song, PlaybackProfile profile, int64_t frames, uint32_t muted) {
  Player player;
  PlayerSettings settings;
  settings.profile = profile;
  player.SetSettings(settings);
  player.SetMutedChannels(muted);
  std::vector<int16_t> pcm;
  player.Render(song, frames, [&pcm](const int16_t* block, int32_t count) {
    pcm.insert(pcm.end(), block, block + 2 * count);
    return true;
  });
  return pcm;
}

// The replayer's ticks, run on the shared tick loop, and the voice mixer, so that a flag can be
// cleared first; muted channels' voices are mixed silently, as the block path mixes them.
class MixingHooks : public TickLoopHooks {
 public:
  MixingHooks(Replayer& replayer, bool toEnd, uint64_t silent) : replayer_(replayer), toEnd_(toEnd), silent_(silent) {}
  // Stops before a tick that would end the pass only when rendering to the end; a render of fixed
  // length runs on past the pass.
  bool BeforeTick(const Replayer&, bool endsPass) override { return !(toEnd_ && endsPass); }
  void Run(int32_t, int32_t frames) override {
    // Each run mixes into a zeroed float buffer of 2 * frames values, then converts and appends
    // it, so pcm grows by exactly the frames the tick loop asks for.
    mix_.assign(static_cast<size_t>(2 * frames), 0.0f);
    // Default MixOptions with RampLength-frame ramps; voices whose bits are set in silent_ are
    // mixed without output.
    MixVoices(replayer_.voices, mix_.data(), frames, RampLength, silent_, MixOptions{});
    const size_t at = pcm.size();
    pcm.resize(at + static_cast<size_t>(2 * frames));
    ConvertMixToPcm(pcm.data() + at, mix_.data(), frames);
  }
  std::vector<int16_t> pcm;

 private:
  Replayer& replayer_;
  bool toEnd_;
  uint64_t silent_;
  std::vector<float> mix_;
};

std::vector<int16_t> RenderWithFlagCleared(const Song* song, const Rendering& rendering, int64_t frames, uint32_t muted) {
  auto replayer = std::make_unique<Replayer>();
  UseProfile(*replayer, rendering.profile);
  // The member pointer picks which flag to clear; it is cleared after UseProfile and before
  // ResetReplayer.
  replayer->flags.*rendering.cleared = false;
  ResetReplayer(*replayer, song);
  SongEndWatch end;
  end.Begin(*song);
  // A negative frame count renders until the song ends, but never more than RenderCapFrames.
  const int64_t limit = frames < 0 ? RenderCapFrames : frames;
  uint64_t silent = 0;
  for (int c = 0; c < MaxChannels; ++c) {
    // Each muted channel sets two voice bits, c and c + 32; muting channel 2 sets bits 2 and 34.
    if ((muted >> c) & 1) silent |= (uint64_t{1} << c) | (uint64_t{1} << (c + 32));
  }
  MixingHooks hooks(*replayer, frames < 0, silent);
  int64_t done = 0;
  while (done < limit) {
    // Blocks hold at most BlockFrames; the last is cut to what remains of the limit.
    const auto block = static_cast<int32_t>(std::min<int64_t>(BlockFrames, limit - done));
    const int32_t run = RunTicks(*replayer, end, block, hooks);
    done += run;
    if (run < block) break;  // the song's end
  }
  return std::move(hooks.pcm);
}

}  // namespace

std::vector<int16_t> RenderModule(const Song* song, const Rendering& rendering, double seconds, uint32_t muted) {
  // Zero or negative seconds mean the whole first pass; otherwise 2.5 s becomes 2.5 * MixRate
  // frames, truncated.
  const int64_t frames = seconds > 0 ? static_cast<int64_t>(seconds * MixRate) : RenderUntilEnd;
  // With no flag to clear, a Player renders; otherwise the replayer and mixer run directly.
  if (rendering.cleared == nullptr) return RenderThroughPlayer(song, rendering.profile, frames, muted);
  return RenderWithFlagCleared(song, rendering, frames, muted);
}

std::vector<int16_t> SpeedUpRight(const std::vector<int16_t>& pcm, double speed, const std::vector<double>& starts) {
  const size_t frames = pcm.size() / 2;
  std::vector<int16_t> out = pcm;
  for (size_t k = 0; k < starts.size(); ++k) {
    // A segment runs from its start to the next start, the last to the render's end; inside it,
    // output frame i reads the right side at first + (i - first) * speed, so with speed 1.5 and
    // first 0, frame 10 reads position 15.
    const auto first = static_cast<size_t>(starts[k] * MixRate);
    const size_t last = k + 1 < starts.size() ? static_cast<size_t>(starts[k + 1] * MixRate) : frames;
    for (size_t i = first; i < std::min(last, frames); ++i) {
      const double at = static_cast<double>(first) + static_cast<double>(i - first) * speed;
      const auto j = static_cast<size_t>(at);
      // A position of 15.25 blends 0.75 of frame 15 with 0.25 of frame 16; positions past the
      // render read 0, and only odd indices, the right side, are rewritten.
      const double fraction = at - static_cast<double>(j);
      const double here = j < frames ? pcm[2 * j + 1] : 0;
      const double next = j + 1 < frames ? pcm[2 * (j + 1) + 1] : 0;
      out[2 * i + 1] = static_cast<int16_t>(std::lround(here * (1 - fraction) + next * fraction));
    }
  }
  return out;
}

Verdict LeftMatchesRight(const std::vector<int16_t>& rendered, const LeftRightLimits& limits) {
  CompareOptions options;
  options.pitchToleranceCents = limits.pitchCents;
  options.floorDb = limits.floorDb;
  // The right side is resampled before the cut, so untilSeconds limits the render as the left
  // plays it.
  std::vector<int16_t> pcm = limits.rightSpeed != 1.0 ? SpeedUpRight(rendered, limits.rightSpeed, limits.rightStarts) : rendered;
  // Keeps at most untilSeconds * MixRate frames, two values each; a shorter render is left as it
  // is.
  if (limits.untilSeconds > 0) pcm.resize(std::min(pcm.size(), 2 * static_cast<size_t>(limits.untilSeconds * MixRate)));
  const ChannelComparison c = CompareChannels(pcm, options);
  char text[160];
  std::snprintf(text, sizeof text, "loudness %5.1f%% of %4d, pitch %5.1f%% of %4d", 100 * c.LoudnessMissShare(),
                c.loudWindows, 100 * c.PitchMissShare(), c.pitchWindows);
  // With fewer than MinPitchWindows windows pitched on both sides, pitch passes whatever its miss
  // share.
  const bool pitchPasses = c.pitchWindows < MinPitchWindows || c.PitchMissShare() <= limits.pitchMiss;
  // Passing also needs more than 10 loud windows, so a nearly silent render fails.
  return {c.loudWindows > 10 && c.LoudnessMissShare() <= limits.loudnessMiss && pitchPasses,
          std::string(text) + " (" + Describe(c, options) + ")"};
}

Verdict ChannelsCancel(const Song* song, const Rendering& rendering, int reference) {
  // Both renders cover the whole first pass; the second mutes every channel but reference.
  const std::vector<int16_t> mix = RenderModule(song, rendering, 0);
  const std::vector<int16_t> alone = RenderModule(song, rendering, 0, ~(1u << reference));
  const double aloneDb = PeakWindowDbfs(alone);
  const std::vector<double> levels = WindowLevelsDbfs(mix);
  // A mix window counts as loud within 25 dB of the reference's loudest window: with aloneDb at
  // -10, windows at -35 dB or above count.
  const auto loud = std::count_if(levels.begin(), levels.end(), [&](double db) { return db - aloneDb >= -25; });
  // An empty render counts as wholly loud, so it fails.
  const double loudShare = levels.empty() ? 1.0 : static_cast<double>(loud) / static_cast<double>(levels.size());
  char text[160];
  std::snprintf(text, sizeof text, "residue %6.1f dB at its peak against channel %d alone, %4.1f%% of %zu windows above -25 dB",
                PeakWindowDbfs(mix) - aloneDb, reference, 100 * loudShare, levels.size());
  // The reference alone must also peak below -3 dB of full scale.
  return {aloneDb < -3 && loudShare <= 0.05, text};
}
