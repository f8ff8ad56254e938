// The replayer's clock: SetSongBpm turns a tempo into frames per tick, SongTick runs one tick.
#pragma once

#include <cstdint>

struct Song;

// Stores bpm and sets framesPerTick (882 at 125 BPM).
void SetSongBpm(Song* song, int32_t bpm);
// Playback's starting state: clears the voice pool (each voice's index set, step 1), gives the song's
// run-time fields their start values and zero-fills its channels, bound to voices 0..channelCount-1.
void ResetReplayer(Song* song);
// One tick: row processing on the first tick of a row, tick effects on the others.
void SongTick(Song* song);
