// The replayer's clock: SetSongBpm turns a tempo into frames per tick, SongTick runs one tick.
#pragma once

#include <cstdint>

struct Replayer;
struct Song;

// Stores bpm and sets framesPerTick (882 at 125 BPM and 44100 Hz).
void SetSongBpm(Replayer& replayer, int32_t bpm);
// Playback's starting state for the song: clears the voices (each voice's index set, step 1), gives
// the position, tempo and time their start values, zero-fills the song's channels, bound to voices
// 0..channelCount-1, and takes every sample's finetune from the song.
void ResetReplayer(Replayer& replayer, const Song* song);
// One tick: row processing on the first tick of a row, tick effects on the others.
void SongTick(Replayer& replayer);
// The tick due now, through the replayer's tickHandler (SongTick when none is set).
void RunSongTick(Replayer& replayer);
