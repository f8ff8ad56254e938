// The behaviours in which the tracker's playback differs from the player's own rules, one named flag
// each. A profile sets them (FlagsOf); the replayer reads them where the behaviour lives, so a
// profile's name is compared nowhere else. Each flag names the test module that pins it: the
// modules of the tracker's own playback tests, where the left channel is the player and the right
// the tracker's recording.
#pragma once

#include "pelvoxa/profile.h"

struct PlaybackFlags {
  // ---- Song flow ----
  // After a pattern loop jumped back, the next pattern starts at the loop's start row instead of row
  // 0 (roadblas, PatLoop-Break, PatLoop-Overflow, PatLoop-Weird).
  bool patternLoopCarriesRow = false;
  // A pattern delay plays the row again instead of lengthening it: the tick count starts over on
  // each repeat, the cells are read only on the first, and the repeats' first tick runs the
  // later-tick effects (PatternDelay-NoteDelay, PatternDelaysRetrig).
  bool patternDelayRepeatsRow = false;
  // F00 leaves the speed as it is instead of making every tick a row start (roadblas).
  bool speedZeroIgnored = false;
};

PlaybackFlags FlagsOf(PlaybackProfile profile);
