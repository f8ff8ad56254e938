// The song built into the executable: the memory stream is bound to its bytes and installed as
// the song reader, and the song is loaded under the empty name.
#include "show/embedded_song.h"

#include <cstddef>

#include "pelvoxa/memory_stream.h"
#include "pelvoxa/player.h"

extern const unsigned char EmbeddedSong[];
extern const std::size_t EmbeddedSongSize;

Song* LoadEmbeddedSong() {
  if (!SetMemoryStreamSource(EmbeddedSong, EmbeddedSongSize)) return nullptr;
  SetSongReader(MemoryStreamOpen, MemoryStreamClose, MemoryStreamRead, MemoryStreamSeek, MemoryStreamTell);
  return LoadSong("", nullptr);
}
