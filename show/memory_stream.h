// MemoryStream: the show's song source, the five reader callbacks over the song built into the
// executable. Every open is a stream of its own over the same bytes, which it never copies or frees.
#pragma once

#include <cstdint>

#include "pelvoxa/song_reader.h"

struct MemoryStream {
  int32_t length;       // number of song bytes
  int32_t position;     // offset of the next byte to read, 0..length
  const uint8_t* data;  // first song byte
};

// The callbacks, in the order SetSongReader takes them. The name given to open is not looked at.
SongHandle MemoryStreamOpen(const char* name);
int32_t MemoryStreamClose(SongHandle handle);
int32_t MemoryStreamRead(void* buffer, int32_t size, SongHandle handle);
int32_t MemoryStreamSeek(SongHandle handle, int32_t offset, int32_t mode);
int32_t MemoryStreamTell(SongHandle handle);
