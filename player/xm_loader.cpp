// Song lifetime: no loader yet, so no song ever loads.
#include "player/player.h"

Song* LoadSong(const char*, SampleDataHook) { return nullptr; }
bool FreeSong(Song* song) { return song != nullptr; }
