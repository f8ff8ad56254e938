// The song source: five reader callbacks installed once by the host, and the SongFile wrappers
// through which the loader reads. The player never touches files itself.
#pragma once

#include <cstdint>

using SongHandle = std::intptr_t;  // opaque, 0 = failure to open
using SongOpenCallback = SongHandle (*)(const char* name);
using SongCloseCallback = int32_t (*)(SongHandle handle);
using SongReadCallback = int32_t (*)(void* buffer, int32_t size, SongHandle handle);
using SongSeekCallback = int32_t (*)(SongHandle handle, int32_t offset, int32_t mode);
using SongTellCallback = int32_t (*)(SongHandle handle);

constexpr int32_t SeekFromStart = 0;
constexpr int32_t SeekFromCurrent = 1;

struct SongReader {
  SongOpenCallback open;
  SongCloseCallback close;
  SongReadCallback read;
  SongSeekCallback seek;
  SongTellCallback tell;
};

struct SongFile {
  SongHandle handle;
};

// Installs all five callbacks, or clears all five if any is null.
void SetSongReader(SongOpenCallback open, SongCloseCallback close, SongReadCallback read,
                   SongSeekCallback seek, SongTellCallback tell);
// Whether all five callbacks are installed.
bool IsSongReaderInstalled();
// The installed reader (all null when none is).
SongReader CurrentSongReader();

SongFile* OpenSongFile(const char* name);
void CloseSongFile(SongFile* file);
int32_t ReadSongFile(void* buffer, int32_t size, SongFile* file);
int32_t SeekSongFile(SongFile* file, int32_t offset, int32_t mode);
int32_t TellSongFile(SongFile* file);
