// MemoryStream: a song source over bytes in memory, as the five reader callbacks. The bytes are
// chosen with SetMemoryStreamSource before opening; the stream never copies or frees them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pelvoxa/song_reader.h"

struct MemoryStream {
  int32_t length;       // number of song bytes
  int32_t position;     // offset of the next byte to read, 0..length
  const uint8_t* data;  // first song byte
};

// Chooses the bytes that the next MemoryStreamOpen streams over; false (and nothing chosen) when
// the span is longer than a stream can address (2^31 - 1 bytes) or data is null with a size.
bool SetMemoryStreamSource(const void* data, std::size_t size);

// The callbacks, in the order SetSongReader takes them. The name given to open is not looked at.
SongHandle MemoryStreamOpen(const char* name);
int32_t MemoryStreamClose(SongHandle handle);
int32_t MemoryStreamRead(void* buffer, int32_t size, SongHandle handle);
int32_t MemoryStreamSeek(SongHandle handle, int32_t offset, int32_t mode);
int32_t MemoryStreamTell(SongHandle handle);

// Installs the five MemoryStream callbacks as the song reader.
void InstallMemoryStreamReader();
