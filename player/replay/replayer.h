// The replayer's state: where the song stands (PlayState), its 32 channels and 256 voices, and what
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
#include "player/replay/voice.h"

struct Replayer;
using TickHandler = void (*)(Replayer& replayer);

struct Replayer : PlayState {
  Replayer() = default;
  // Channels point at voices of their own replayer.
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  int32_t mixRate = MixRate;  // output frames per second: ticks and steps follow it
  // Where the tracker's playback differs from the player's own rules, which rules this replayer
  // follows; set by its owner before the replayer is reset for a song, kept across resets.
  PlaybackFlags flags;
  // The host's run-time controls (Player::SetTempoFactor, SetPitchFactor); 1 plays the song as
  // written. ResetReplayer sets them to 1; the thread that fills blocks applies the player's.
  double tempoFactor = 1.0;  // ticks run this much faster: framesPerTick divided by it
  double pitchFactor = 1.0;  // voices step this much faster
  // Runs one tick; SongTick, unless a test watches the ticks go by.
  TickHandler tickHandler = nullptr;
  bool rowHasPositionJump = false;  // set by a position jump, read by a pattern break in the same row
  // The row the next order position starts at when its pattern simply runs out: 0, or the start row
  // of the last pattern loop that jumped back (patternLoopCarriesRow). Cleared on every order change.
  int32_t nextPatternRow = 0;
  // Rows of pattern delay this row (patternDelayRepeatsRow): the delay's ticks are set once the
  // row's speed is final.
  int32_t patternDelayRows = 0;
  Channel channels[MaxChannels];
  // Channel k plays on voice k or its twin k + 32; only voices 0..63 are mixed.
  Voice voices[VoiceCount];
  // Per sample (Sample::index): its finetune as this replayer plays it. The set-finetune effect
  // changes it for the rest of the song; the loaded sample keeps the file's value.
  std::vector<int8_t> finetunes;
};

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
