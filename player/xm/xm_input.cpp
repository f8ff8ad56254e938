// The loader's bounded input over a SongFile: exact reads, 64-bit positions checked against the
// source's size before the reader sees them, little-endian integers.
#include <algorithm>
#include <limits>

#include "player/xm/xm_format.h"

XmInput::XmInput(SongFile* file) : file_(file), size_(0), position_(0) {
  SeekSongFile(file_, std::numeric_limits<int32_t>::max(), SeekFromStart);
  size_ = std::max<int32_t>(TellSongFile(file_), 0);
  SeekSongFile(file_, 0, SeekFromStart);
}

int64_t XmInput::ReadUpTo(void* buffer, int64_t size) {
  const int64_t count = std::clamp<int64_t>(size, 0, Remaining());
  if (count == 0) return 0;
  const int64_t got = std::clamp<int64_t>(ReadSongFile(buffer, static_cast<int32_t>(count), file_), 0, count);
  position_ += got;
  return got;
}

bool XmInput::Read(void* buffer, int64_t size) {
  if (size < 0 || size > Remaining()) {
    SeekTo(size_);
    return false;
  }
  return ReadUpTo(buffer, size) == size;
}

bool XmInput::ReadU8(uint8_t& value) { return Read(&value, 1); }

bool XmInput::ReadU16(uint16_t& value) {
  uint8_t bytes[2];
  if (!Read(bytes, sizeof bytes)) return false;
  value = DecodeU16(bytes);
  return true;
}

bool XmInput::ReadU32(uint32_t& value) {
  uint8_t bytes[4];
  if (!Read(bytes, sizeof bytes)) return false;
  value = DecodeU32(bytes);
  return true;
}

bool XmInput::SeekTo(int64_t position) {
  const bool inside = position >= 0 && position <= size_;
  position_ = std::clamp<int64_t>(position, 0, size_);
  SeekSongFile(file_, static_cast<int32_t>(position_), SeekFromStart);
  return inside;
}
