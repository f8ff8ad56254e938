// The replayer's state: where the song stands (PlayState), its 64 channels and 256 voices, and what
// the set-finetune effect changed, all owned by one player. Only the thread that fills the player's
// blocks touches it while a song plays; the song itself is only read.
#pragma once

#include <cstdint>
#include <vector>

#include "pelvoxa/render.h"
#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "player/replay/channel.h"
#include "player/replay/playback_flags.h"
#include "player/replay/rules.h"
#include "player/replay/voice.h"

struct Replayer;
using TickHandler = void (*)(Replayer& replayer);

// Scream Tracker 3's song-wide state (st3 rules): its pattern loop and a pending break belong to the
// song, not a channel.
struct ScreamTrackerSong {
  int32_t loopStart = -1;  // SB0's row; -1: none in this pattern
  int32_t loopCount = 0;
  int32_t loopBackTo = -1;  // the row a loop jumps back to after this row; -1: none
  bool breakPending = false;  // B or C waits for the row's end (or a loop's)
  int32_t breakRow = 0;
  int32_t jumpOrder = -1;
  uint16_t random = 0;  // the per-tick number that the random vibrato adds to its phase
};

struct Replayer : PlayState {
  Replayer() = default;
  // Channels point at voices of their own replayer.
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  int32_t mixRate = MixRate;  // output frames per second: ticks and steps follow it
  // Where the tracker's playback differs from the player's own rules, which rules this replayer
  // follows; set by its owner (UseProfile) before the replayer is reset for a song, kept across resets.
  PlaybackFlags flags;
  // The host's run-time controls (Player::SetTempoFactor, SetPitchFactor); 1 plays the song as
  // written. ResetReplayer sets them to 1; the thread that fills blocks applies the player's.
  double tempoFactor = 1.0;  // ticks run this much faster: framesPerTick divided by it
  double pitchFactor = 1.0;  // voices step this much faster
  const ReplayRules* rules = &XmRules;
  // Runs one tick; SongTick, unless a test watches the ticks go by.
  TickHandler tickHandler = nullptr;
  bool rowHasPositionJump = false;  // set by a position jump, read by a pattern break in the same row
  // The row the next order position starts at when its pattern simply runs out: 0, or the start row
  // of the last pattern loop that jumped back (patternLoopCarriesRow). Cleared on every order change.
  int32_t nextPatternRow = 0;
  // Rows of pattern delay this row (patternDelayRepeatsRow): the delay's ticks are set once the
  // row's speed is final.
  int32_t patternDelayRows = 0;
  // A tempo that takes effect from the next tick (tempoChangeWaitsATick); 0 for none.
  int32_t pendingBpm = 0;
  ScreamTrackerSong screamTracker;
  ImpulseTrackerSong impulseTracker;
  // Where the IT rules' random sequence (volume and panning swing, random waveforms) starts at each
  // reset: the player's own, so that a render is the same every time.
  uint32_t randomSeed = 0x2F6B4A1Du;
  Channel channels[MaxChannels];
  // Channel k plays on voice k or its twin k + MaxChannels; every voice is mixed. The IT rules
  // give notes any voice, and keep their own state of each beside it (itVoices).
  Voice voices[VoiceCount];
  ImpulseTrackerVoice itVoices[VoiceCount];
  // Per sample (Sample::index): its finetune as this replayer plays it. The set-finetune effect
  // changes it for the rest of the song; the loaded sample keeps the file's value.
  std::vector<int8_t> finetunes;
};

// Follow a profile's flags and its family's rules from the next reset on.
inline void UseProfile(Replayer& replayer, PlaybackProfile profile) {
  replayer.flags = FlagsOf(profile);
  replayer.rules = &RulesOf(profile);
}

// The tick within the row as effects count it: with patternDelayRepeatsRow a pattern delay plays
// the row again and the count starts over on each repetition (PatternDelay-NoteDelay).
inline int32_t EffectTickOf(const Replayer& replayer) {
  if (replayer.flags.patternDelayRepeatsRow && replayer.speed > 0) return replayer.tick % replayer.speed;
  return replayer.tick;
}

// The finetune the replayer plays sample with.
inline int8_t FinetuneOf(const Replayer& replayer, const Sample& sample) {
  const auto index = static_cast<size_t>(sample.index);
  return sample.index >= 0 && index < replayer.finetunes.size() ? replayer.finetunes[index] : sample.finetune;
}
