// The replayer's clock. FillBlock calls SongTick through the song's tickHandler whenever the frames
// of the current tick are used up; the row and tick work is in row.cpp and tick_effects.cpp.
#include "player/replay/sequencer.h"

#include <cstring>

#include "player/replay/channel.h"
#include "player/replay/row.h"
#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "player/replay/tick_effects.h"
#include "player/replay/voice.h"

void SetSongBpm(Song* song, int32_t bpm) {
  song->bpm = bpm;
  if (bpm <= 0) {
    // Only a file header can ask for this (the tempo effect sets 32..255); the loader rejects it,
    // and a tick is kept finite should a caller pass it anyway.
    song->framesPerTick = MixRate * 5 / 2;
    return;
  }
  // The historic formula with its single-precision constants, evaluated in double precision: for
  // every bpm 1..255 it equals floor(110250 / bpm).
  const double quarter = static_cast<double>(0.4f);
  const double thousand = static_cast<double>(1000.0f);
  const double milli = static_cast<double>(0.001f);
  song->framesPerTick = static_cast<int32_t>(MixRate * (thousand / (bpm * quarter)) * milli);
}

void ResetReplayer(Song* song) {
  std::memset(VoicePool, 0, sizeof VoicePool);
  for (int i = 0; i < VoiceCount; ++i) {
    VoicePool[i].index = i;
    VoicePool[i].step = 1;
  }
  song->globalVolume = song->initialGlobalVolume;
  song->nextOrderPosition = -1;
  song->speed = song->defaultSpeed;
  song->nextRow = -1;
  song->row = 0;
  song->orderPosition = 0;
  song->tickFramesLeft = 0;
  song->tick = 0;
  song->patternDelayTicks = 0;
  song->timeMs = 0;
  song->framesMixed = 0;
  SetSongBpm(song, song->defaultBpm);
  const int channels = song->channelCount < MaxChannels ? song->channelCount : MaxChannels;
  for (int i = 0; i < channels; ++i) {
    std::memset(&ChannelTable[i], 0, sizeof ChannelTable[i]);
    ChannelTable[i].voice = &VoicePool[i];
  }
}

// A restart position outside the order list would name a pattern that may not exist: restart at 0.
static int32_t RestartOrder(const Song& song) {
  if (song.restartPosition < 0 || song.restartPosition >= song.songLength) return 0;
  return song.restartPosition;
}

void SongTick(Song* song) {
  if (song->tick == 0) {
    if (song->nextOrderPosition >= 0) song->orderPosition = song->nextOrderPosition;
    if (song->nextRow >= 0) song->row = song->nextRow;
    ProcessRow(song);
    if (song->nextRow == -1) {
      song->nextRow = song->row + 1;
      const Pattern& pattern = song->patterns[song->orderTable[song->orderPosition]];
      if (song->nextRow >= pattern.rowCount) {
        song->nextOrderPosition = song->orderPosition + 1;
        if (song->nextOrderPosition >= song->songLength) song->nextOrderPosition = RestartOrder(*song);
        song->nextRow = 0;
      }
    }
  } else {
    ProcessTickEffects(song);
  }
  ++song->tick;
  if (song->tick >= song->speed + song->patternDelayTicks) {
    song->patternDelayTicks = 0;
    song->tick = 0;
  }
}
