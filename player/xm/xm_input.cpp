// The loader's bounded input over a song source: exact reads, 64-bit positions checked against the
// source's size before the reader sees them, little-endian integers.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "player/xm/xm_format.h"

namespace {

// Messages longer than the 255 characters the buffer holds are cut short; vsnprintf always ends
// the text.
std::string Format(const char* format, va_list arguments) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, arguments);
  return text;
}

}  // namespace

// A negative size from the source reads as 0, so such a source behaves as empty.
XmInput::XmInput(SongSource& source, SongLoadReport& report, XmLoadDepth depth)
    : source_(source), report_(report), depth_(depth), size_(std::max<int64_t>(source.Size(), 0)), position_(0) {
  source_.Seek(0, SeekFromStart);
}

void XmInput::Fail(const char* format, ...) {
  // Only the first error is kept; later failures leave it in place.
  if (!report_.error.empty()) return;
  va_list arguments;
  va_start(arguments, format);
  report_.error = Format(format, arguments);
  va_end(arguments);
}

void XmInput::Warn(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  report_.warnings.push_back(Format(format, arguments));
  va_end(arguments);
}

int64_t XmInput::ReadUpTo(void* buffer, int64_t size) {
  // Requests are clamped to what is left: with 10 bytes remaining, a request for 16 reads 10, and
  // a negative source result counts as none.
  const int64_t count = std::clamp<int64_t>(size, 0, Remaining());
  if (count == 0) return 0;
  const int64_t got = std::clamp<int64_t>(source_.Read(buffer, static_cast<int32_t>(count)), 0, count);
  position_ += got;
  return got;
}

bool XmInput::Read(void* buffer, int64_t size) {
  // A read that cannot be met whole moves to the end and reads nothing, so later reads fail too.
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
  // Positions are clamped into 0..size: with size 100, SeekTo(150) lands at 100 and returns false.
  const bool inside = position >= 0 && position <= size_;
  position_ = std::clamp<int64_t>(position, 0, size_);
  source_.Seek(static_cast<int32_t>(position_), SeekFromStart);
  return inside;
}
