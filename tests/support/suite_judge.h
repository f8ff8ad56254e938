// Judging a tracker's playback-test module, as the public suites lay them out: renders under a
// profile (or, to show which module pins a flag, under the profile with that flag cleared), the
// left/right comparison with its thresholds, and the cancellation check for modules whose channels
// must cancel. Each judge returns a verdict, so that a test can expect a module to pass as the
// tracker plays it and to fail without the flag that pins it. Shared by the MOD and S3M suite tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "player/replay/playback_flags.h"
#include "tests/support/channel_compare.h"

// How a module is rendered: by a profile, with one of its flags cleared, or none.
struct Rendering {
  PlaybackProfile profile;
  bool PlaybackFlags::*cleared = nullptr;
};

// The song's first pass (or its first seconds), channels muted by the mask. As the profile asks, it
// renders through a Player; with a flag cleared, through the replayer and mixer directly, on the
// same block path of 128-frame ramps and linear interpolation.
std::vector<int16_t> RenderModule(const Song* song, const Rendering& rendering, double seconds, uint32_t muted = 0);

struct LeftRightLimits {
  double loudnessMiss = 0.05;  // largest share of loud windows whose levels may differ
  double pitchMiss = 0.05;     // largest share of pitched windows whose pitches may differ
  double pitchCents = 60;
  double floorDb = 40;         // below each side's loudest window by this much: silent
  // A recording that the module plays slower than it was made runs this many times faster once
  // resampled, so that its pitch and timing line up with the player's again; 1: as it is.
  double rightSpeed = 1.0;
  // Where the module starts its recordings, in seconds: each runs faster from its own start.
  std::vector<double> rightStarts = {0.0};
  double untilSeconds = 0;  // judged up to here; 0: the whole first pass
};

// The right side played `speed` times faster (linear interpolation) from each of `starts` on, the
// left as it is.
std::vector<int16_t> SpeedUpRight(const std::vector<int16_t>& pcm, double speed, const std::vector<double>& starts);

struct Verdict {
  bool passes = false;
  std::string text;  // the measures, for the log and a failure's message
};

// Left against right over the render: the shares of windows that differ within the limits (pitch
// only where enough windows have a pitch on both sides).
Verdict LeftMatchesRight(const std::vector<int16_t>& pcm, const LeftRightLimits& limits);
// The mix against channel `reference` alone: a cancelling pair leaves at most 5 % of the windows
// within 25 dB of the reference's loudest.
Verdict ChannelsCancel(const Song* song, const Rendering& rendering, int reference = 0);
