// Playback: nothing plays yet, so every query answers 0.
#include "player/player.h"

bool PlaySong(Song*) { return false; }
bool StopSong(Song* song) { return song != nullptr; }
int GetSongOrder(Song*) { return 0; }
int GetSongRow(Song*) { return 0; }
int32_t GetSongTime(Song*) { return 0; }
