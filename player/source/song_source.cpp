// The SongFile wrappers over a reader's callbacks, and the memory source.
#include "player/source/song_source.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// open is tested by each caller, because the plain and context readers' open callbacks take
// different arguments.
bool Complete(SongCloseCallback close, SongReadCallback read, SongSeekCallback seek, SongTellCallback tell) {
  return close != nullptr && read != nullptr && seek != nullptr && tell != nullptr;
}

SongFile* Opened(SongHandle handle, SongCloseCallback close, SongReadCallback read, SongSeekCallback seek,
                 SongTellCallback tell) {
  // A handle of 0 is open's failure; there is nothing to close.
  if (handle == 0) return nullptr;
  auto* file = new (std::nothrow) SongFile{handle, close, read, seek, tell};
  // When the record cannot be allocated, the handle is closed at once and null returned, so no
  // opened source outlives the call.
  if (file == nullptr) close(handle);
  return file;
}

}  // namespace

SongFile* OpenSongFile(const SongReader& reader, const char* name) {
  // All callbacks are checked before open is called, so a missing close can never strand an opened
  // handle.
  if (reader.open == nullptr || !Complete(reader.close, reader.read, reader.seek, reader.tell)) return nullptr;
  return Opened(reader.open(name), reader.close, reader.read, reader.seek, reader.tell);
}

SongFile* OpenSongFile(const ContextSongReader& reader, const char* name) {
  if (reader.open == nullptr || !Complete(reader.close, reader.read, reader.seek, reader.tell)) return nullptr;
  return Opened(reader.open(reader.context, name), reader.close, reader.read, reader.seek, reader.tell);
}

void CloseSongFile(SongFile* file) {
  if (file == nullptr) return;
  // close is called without a test because OpenSongFile only builds records whose callbacks are
  // all present.
  file->close(file->handle);
  delete file;
}

int32_t ReadSongFile(void* buffer, int32_t size, SongFile* file) {
  return file == nullptr ? 0 : file->read(buffer, size, file->handle);
}

int32_t SeekSongFile(SongFile* file, int32_t offset, int32_t mode) {
  return file == nullptr ? 0 : file->seek(file->handle, offset, mode);
}

int32_t TellSongFile(SongFile* file) { return file == nullptr ? 0 : file->tell(file->handle); }

int32_t MemorySource::Read(void* buffer, int32_t size) {
  // Clamped to what remains: with 100 bytes at position 90, a read of 20 copies 10; a negative
  // size, or a read at the end, copies nothing.
  const int64_t count = std::clamp<int64_t>(size, 0, static_cast<int64_t>(bytes_.size()) - position_);
  // A null buffer copies nothing and leaves the position where it was.
  if (count <= 0 || buffer == nullptr) return 0;
  std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(count));
  position_ += count;
  return static_cast<int32_t>(count);
}

void MemorySource::Seek(int32_t offset, int32_t mode) {
  int64_t position = position_;
  if (mode == SeekFromStart) position = offset;
  if (mode == SeekFromCurrent) position += offset;
  // An unknown mode keeps the old position; the result is held to 0 through size, so a start
  // offset of -5 gives 0 and a position equal to size reads nothing.
  position_ = std::clamp<int64_t>(position, 0, static_cast<int64_t>(bytes_.size()));
}
