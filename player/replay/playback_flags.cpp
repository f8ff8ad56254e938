// The profiles' flag sets and their names.
#include "player/replay/playback_flags.h"

PlaybackFlags FlagsOf(PlaybackProfile profile) {
  PlaybackFlags flags;  // all clear: the player's own rules
  if (profile != PlaybackProfile::Ft2) return flags;
  flags.patternLoopCarriesRow = true;
  flags.patternDelayRepeatsRow = true;
  flags.speedZeroIgnored = true;
  return flags;
}

const char* ProfileName(PlaybackProfile profile) {
  return profile == PlaybackProfile::Ft2 ? "ft2" : "native";
}

std::optional<PlaybackProfile> ProfileFromName(std::string_view name) {
  if (name == "native") return PlaybackProfile::Native;
  if (name == "ft2") return PlaybackProfile::Ft2;
  return std::nullopt;
}
