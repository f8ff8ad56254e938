// The song built into the executable, read through the show's memory stream.
#pragma once

struct Song;

// Installs the memory-stream reader over the embedded song bytes and loads the song; null on failure.
Song* LoadEmbeddedSong();
