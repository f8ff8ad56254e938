// Song sources as the loader reads them: bytes in memory, and the five reader callbacks behind the
// SongFile record and its wrappers, through which a load reads a host's source into memory whole.
// Each source is the loader's own for the length of one load.
#pragma once

#include <cstdint>
#include <span>

#include "pelvoxa/song_reader.h"

// The bytes of one opened song, read, sought and told in the reader callbacks' terms.
class SongSource {
 public:
  virtual ~SongSource() = default;
  // Copies up to size bytes to buffer; returns the count copied.
  virtual int32_t Read(void* buffer, int32_t size) = 0;
  // Moves to offset (SeekFromStart) or by it (SeekFromCurrent).
  virtual void Seek(int32_t offset, int32_t mode) = 0;
  virtual int32_t Tell() = 0;
  // The bytes the source holds, every one of them readable.
  virtual int64_t Size() = 0;
};

// A source opened through reader callbacks: the handle open returned, and the four callbacks that
// take it.
struct SongFile {
  SongHandle handle;
  SongCloseCallback close;
  SongReadCallback read;
  SongSeekCallback seek;
  SongTellCallback tell;
};

// Opens name through the callbacks; null when open returns 0 or a callback is missing.
SongFile* OpenSongFile(const SongReader& reader, const char* name);
SongFile* OpenSongFile(const ContextSongReader& reader, const char* name);
// Calls close with the handle and frees the record; null is ignored.
void CloseSongFile(SongFile* file);
// The callbacks with the file's handle, in their own argument orders; 0 for a null file.
int32_t ReadSongFile(void* buffer, int32_t size, SongFile* file);
int32_t SeekSongFile(SongFile* file, int32_t offset, int32_t mode);
int32_t TellSongFile(SongFile* file);

// Bytes in memory as a source: reads and seeks stay inside the span, whatever they ask.
class MemorySource final : public SongSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int32_t Read(void* buffer, int32_t size) override;
  void Seek(int32_t offset, int32_t mode) override;
  int32_t Tell() override { return static_cast<int32_t>(position_); }
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::span<const uint8_t> bytes_;
  int64_t position_ = 0;
};
