// Playback profiles: whose rules a player follows. A song carries the profile it plays with by
// default (Song::defaultProfile); a player may ask for another one through PlayerSettings::profile.
//
//   Native  the player's own rules, exactly as the intro has always played its song. Songs loaded
//           through the classic LoadSong (default_player.h) play with it. The player has rules of
//           its own for XM only: a MOD or S3M plays by its tracker's profile, Pt2 or St3.
//   Ft2     the behaviour of the tracker the XM format comes from (FastTracker 2): its pattern-loop
//           and pattern-delay timing, key-off and note-delay rules, effect memories, arpeggio and
//           tremor quirks, and F00 ending the song. XM songs loaded through LoadSongFromFile,
//           LoadSongFromMemory and LoadSongFromReader (load.h) play with it. It plays a MOD as that
//           tracker played one; an S3M, which it never read, plays by St3.
//   Pt2     ProTracker 1/2's rules for MOD songs, their default: Amiga periods and finetune tables,
//           the tracker's arpeggio, vibrato and slide limits, sample swaps at the loop end, its
//           sample offset, retrigger and tempo timing. An XM or S3M plays by its own default.
//   St3     Scream Tracker 3's rules for S3M songs, their default: one shared effect memory, fast
//           slides, period limits, its retrigger, tremor, global volume and S commands. An XM or
//           MOD plays by its own default.
//
//   PlayerSettings settings;
//   settings.profile = PlaybackProfile::Native;  // unset: each song's own default
//   player.SetSettings(settings);
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class PlaybackProfile : uint8_t {
  Native = 0,
  Ft2 = 1,
  Pt2 = 2,
  St3 = 3,
};

// "native", "ft2", "pt2" or "st3": the names tools show and accept.
const char* ProfileName(PlaybackProfile profile);
// The profile of a name as ProfileName spells it; empty for any other text.
std::optional<PlaybackProfile> ProfileFromName(std::string_view name);
