// The rules a replayer plays a song by, one table per tracker family: the XM rules (row.cpp and
// tick_effects.cpp) for the native and ft2 profiles, ProTracker's for pt2 (pt2_rules.cpp) and Scream
// Tracker 3's for st3 (st3_rules.cpp). The sequencer reaches them through the table only, so no
// profile is compared anywhere; within a family, the profile's named flags (playback_flags.h) say
// where its trackers part.
#pragma once

#include <cstdint>

#include "pelvoxa/profile.h"

struct Replayer;
struct Channel;

struct ReplayRules {
  // The row's first tick: every channel's cell, notes, instruments and the row-start effects.
  void (*startRow)(Replayer& replayer);
  // Every later tick of the row, the ticks of pattern-delay repetitions included.
  void (*laterTick)(Replayer& replayer);
  // Gives each channel its starting state once the replayer is reset for a song; null leaves the
  // channels zero-filled, as the XM rules expect.
  void (*startChannels)(Replayer& replayer);
  // The frequency a channel's period sounds at, in TrackerFrequency's unit (2^-16 Hz), 0 for none
  // (the voice holds still); null for the XM arithmetic of voice.cpp.
  int64_t (*frequencyOf)(const Replayer& replayer, const Channel& channel);
  // The pattern-loop count channel c holds, 0 when it runs no loop, which the song-end watch keys
  // the rows of a loop by; null for the XM channels' own loopCounter.
  int32_t (*loopCounterOf)(const Replayer& replayer, int channel);
};

// The pattern-loop count channel c holds, by its rules.
int32_t LoopCounterOf(const Replayer& replayer, int channel);

// The rules of a profile's tracker family.
const ReplayRules& RulesOf(PlaybackProfile profile);

// The families' tables.
extern const ReplayRules XmRules;
extern const ReplayRules Pt2Rules;
extern const ReplayRules St3Rules;
