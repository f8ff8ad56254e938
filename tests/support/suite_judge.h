// Judging a tracker's playback-test module, as the public suites lay them out: renders under a
// profile, the left/right comparison with its thresholds, and the cancellation check for modules
// whose channels must cancel. Shared by the MOD and S3M suite tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "tests/support/channel_compare.h"

// The song's first pass (or its first seconds) under a profile, channels muted by the mask.
std::vector<int16_t> RenderWithProfile(const Song* song, PlaybackProfile profile, double seconds, uint32_t muted = 0);
// The render from `seconds` on.
std::vector<int16_t> RenderFrom(const std::vector<int16_t>& pcm, double seconds);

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
};

// The right side played `speed` times faster (linear interpolation) from each of `starts` on, the
// left as it is.
std::vector<int16_t> SpeedUpRight(const std::vector<int16_t>& pcm, double speed, const std::vector<double>& starts);

// Left against right over the render: prints the shares, and fails when a share passes its limit
// (pitch only where enough windows have a pitch on both sides). `what` names the module.
void ExpectLeftMatchesRight(const std::string& what, const std::vector<int16_t>& pcm, const LeftRightLimits& limits,
                            const std::string& note = "");
// The mix against channel `reference` alone: a cancelling pair leaves at most 5 % of the windows
// within 25 dB of the reference's loudest.
void ExpectChannelsCancel(const std::string& what, const Song* song, PlaybackProfile profile, int reference = 0);
