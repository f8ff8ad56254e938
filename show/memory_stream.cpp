// The memory stream: bounds-checked reads and seeks over the embedded song. Every position stays in
// 0..length whatever offsets or sizes a caller passes, so no copy ever leaves the song bytes.
#include "show/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

extern const unsigned char EmbeddedSong[];
extern const std::size_t EmbeddedSongSize;

namespace {
MemoryStream* StreamOf(SongHandle handle) { return reinterpret_cast<MemoryStream*>(handle); }
}  // namespace

SongHandle MemoryStreamOpen(const char*) {
  auto* stream = new (std::nothrow) MemoryStream{};
  if (stream == nullptr) return 0;
  stream->data = EmbeddedSong;
  stream->length = static_cast<int32_t>(std::min<std::size_t>(EmbeddedSongSize, std::numeric_limits<int32_t>::max()));
  return reinterpret_cast<SongHandle>(stream);
}

int32_t MemoryStreamClose(SongHandle handle) {
  delete StreamOf(handle);
  return 0;
}

int32_t MemoryStreamRead(void* buffer, int32_t size, SongHandle handle) {
  MemoryStream* stream = StreamOf(handle);
  // A negative size asks for nothing: it would otherwise move the position backwards.
  if (stream == nullptr || buffer == nullptr || size <= 0) return 0;
  const int32_t count = std::min(size, stream->length - stream->position);
  if (count <= 0) return 0;
  std::memcpy(buffer, stream->data + stream->position, static_cast<std::size_t>(count));
  stream->position += count;
  return count;
}

int32_t MemoryStreamSeek(SongHandle handle, int32_t offset, int32_t mode) {
  MemoryStream* stream = StreamOf(handle);
  if (stream == nullptr) return 0;
  int64_t position = stream->position;
  if (mode == SeekFromStart) position = offset;
  if (mode == SeekFromCurrent) position += offset;
  // A seek past the end stops at the end; one before the start stops at the start.
  stream->position = static_cast<int32_t>(std::clamp<int64_t>(position, 0, stream->length));
  return 0;
}

int32_t MemoryStreamTell(SongHandle handle) {
  MemoryStream* stream = StreamOf(handle);
  return stream == nullptr ? 0 : stream->position;
}
