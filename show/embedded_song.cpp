// Not yet bound: no embedded song loads.
#include "show/embedded_song.h"

Song* LoadEmbeddedSong() { return nullptr; }
