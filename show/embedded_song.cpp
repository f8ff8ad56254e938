// The song built into the executable: the memory stream over its bytes is installed as the song
// reader, and the song is loaded under the empty name.
#include "show/embedded_song.h"

#include "pelvoxa/default_player.h"
#include "show/memory_stream.h"

Song* LoadEmbeddedSong() {
  SetSongReader(MemoryStreamOpen, MemoryStreamClose, MemoryStreamRead, MemoryStreamSeek, MemoryStreamTell);
  return LoadSong("", nullptr);
}
