// Which family's rules each profile plays by, and the XM family's table over row.cpp and
// tick_effects.cpp.
#include "player/replay/rules.h"

#include "player/replay/replayer.h"
#include "player/replay/row.h"
#include "player/replay/tick_effects.h"

namespace {

// Channels start at the song's panning: a MOD's the Amiga's, an XM's 0 for every channel, where the
// XM rules have always started them until an instrument number sets it.
void StartXmChannels(Replayer& r) {
  for (int i = 0; i < MaxChannels; ++i) r.channels[i].panning = r.song->channelPanning[i];
}

}  // namespace

const ReplayRules XmRules{ProcessRow, ProcessTickEffects, StartXmChannels, nullptr, nullptr};

int32_t LoopCounterOf(const Replayer& replayer, int channel) {
  if (replayer.rules->loopCounterOf != nullptr) return replayer.rules->loopCounterOf(replayer, channel);
  return replayer.channels[channel].loopCounter;
}

const ReplayRules& RulesOf(PlaybackProfile profile) {
  switch (profile) {
    case PlaybackProfile::Pt2: return Pt2Rules;
    case PlaybackProfile::St3: return St3Rules;
    case PlaybackProfile::Native:
    case PlaybackProfile::Ft2: break;
  }
  return XmRules;
}
