// The installed song reader and the SongFile wrappers that forward to it.
#include "pelvoxa/song_reader.h"

#include <new>

namespace {
// The one reader for the whole process: zeroed until SetSongReader installs one, and read by every
// wrapper below at the time of each call.
SongReader installedReader{};
}

void SetSongReader(SongOpenCallback open, SongCloseCallback close, SongReadCallback read,
                   SongSeekCallback seek, SongTellCallback tell) {
  // All five callbacks or none: a partial set clears the reader, which lets IsSongReaderInstalled
  // test open alone.
  if (open && close && read && seek && tell) {
    installedReader = {open, close, read, seek, tell};
  } else {
    installedReader = {};
  }
}

bool IsSongReaderInstalled() { return installedReader.open != nullptr; }

SongReader CurrentSongReader() { return installedReader; }

SongFile* OpenSongFile(const char* name) {
  if (!IsSongReaderInstalled()) return nullptr;
  auto* file = new (std::nothrow) SongFile{};
  if (file == nullptr) return nullptr;
  file->handle = installedReader.open(name);
  // A handle of 0 means open failed, so the record is freed without calling close.
  if (file->handle == 0) {
    delete file;
    return nullptr;
  }
  return file;
}

void CloseSongFile(SongFile* file) {
  if (file == nullptr) return;
  if (installedReader.close) installedReader.close(file->handle);
  delete file;
}

int32_t ReadSongFile(void* buffer, int32_t size, SongFile* file) {
  // 0 both for a null file and when no reader is installed; a caller reading until 0 takes either
  // as the end.
  if (file == nullptr || !installedReader.read) return 0;
  return installedReader.read(buffer, size, file->handle);
}

int32_t SeekSongFile(SongFile* file, int32_t offset, int32_t mode) {
  if (file == nullptr || !installedReader.seek) return 0;
  return installedReader.seek(file->handle, offset, mode);
}

int32_t TellSongFile(SongFile* file) {
  if (file == nullptr || !installedReader.tell) return 0;
  return installedReader.tell(file->handle);
}
