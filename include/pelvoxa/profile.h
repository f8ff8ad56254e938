// Playback profiles: whose rules a player follows where XM players differ. A song carries the
// profile it plays with by default (Song::defaultProfile); a player may ask for another one through
// PlayerSettings::profile.
//
//   Native  the player's own rules, exactly as the intro has always played its song. Songs loaded
//           through the classic LoadSong (default_player.h) play with it.
//   Ft2     the behaviour of the tracker the XM format comes from (FastTracker 2): its pattern-loop
//           and pattern-delay timing, key-off and note-delay rules, effect memories, arpeggio and
//           tremor quirks, and F00 ending the song. Songs loaded through LoadSongFromFile,
//           LoadSongFromMemory and LoadSongFromReader (load.h) play with it.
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
};

// "native" or "ft2": the names tools show and accept.
const char* ProfileName(PlaybackProfile profile);
// The profile of a name as ProfileName spells it; empty for any other text.
std::optional<PlaybackProfile> ProfileFromName(std::string_view name);
