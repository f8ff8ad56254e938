// The replayer's clock: SetSongBpm turns a tempo into frames per tick, SongTick runs one tick.
#pragma once

#include <cstdint>

struct Song;

// Stores bpm and sets framesPerTick (882 at 125 BPM).
void SetSongBpm(Song* song, int32_t bpm);
// One tick: row processing on the first tick of a row, tick effects on the others.
void SongTick(Song* song);
