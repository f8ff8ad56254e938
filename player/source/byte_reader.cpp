// Reads of a whole song file by offset, each checked against the file's size.
#include "player/source/byte_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Formats into a 256-byte buffer, so a message longer than 255 characters is cut there; vsnprintf
// still ends it with a NUL.
std::string Format(const char* format, va_list arguments) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, arguments);
  return text;
}

}  // namespace

uint16_t ByteReader::U16le(int64_t at) const {
  // The whole field is checked first, so a field that only half lies inside the file gives 0
  // rather than its real bytes mixed with the zeros U8 returns past the end.
  if (!Has(at, 2)) return 0;
  return static_cast<uint16_t>(U8(at) | (U8(at + 1) << 8));
}

uint16_t ByteReader::U16be(int64_t at) const {
  if (!Has(at, 2)) return 0;
  return static_cast<uint16_t>((U8(at) << 8) | U8(at + 1));
}

uint32_t ByteReader::U32le(int64_t at) const {
  if (!Has(at, 4)) return 0;
  // Two little-endian halves, the low one at `at`: bytes 01 02 03 04 give 0x04030201.
  return static_cast<uint32_t>(U16le(at)) | (static_cast<uint32_t>(U16le(at + 2)) << 16);
}

std::span<const uint8_t> ByteReader::Bytes(int64_t at, int64_t count) const {
  // Empty for a start outside the file or a count of 0 or less; otherwise the count is clipped:
  // size 100, at 98, count 4 gives 2 bytes.
  if (at < 0 || at >= Size() || count <= 0) return {};
  const int64_t available = std::min(count, Size() - at);
  return bytes_.subspan(static_cast<size_t>(at), static_cast<size_t>(available));
}

std::string ByteReader::Text(int64_t at, int64_t width) const {
  std::string text;
  for (const uint8_t c : Bytes(at, width)) {
    if (c == 0) break;
    text += (c >= 32 && c < 127) ? static_cast<char>(c) : ' ';
  }
  // When every character is a blank, or none was kept, find_last_not_of gives npos, and npos + 1
  // wraps to 0, which empties the string.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

bool ByteReader::TagIs(int64_t at, const char* tag) const {
  const std::span<const uint8_t> bytes = Bytes(at, 4);
  // A tag cut short by the file's end fails the size test, so memcmp never reads fewer than 4 real
  // bytes.
  return bytes.size() == 4 && std::memcmp(bytes.data(), tag, 4) == 0;
}

void ByteReader::Fail(const char* format, ...) const {
  // report_ is a reference, so this const method can still write it; a later Fail leaves the first
  // reason in place.
  if (!report_.error.empty()) return;
  va_list arguments;
  va_start(arguments, format);
  report_.error = Format(format, arguments);
  va_end(arguments);
}

void ByteReader::Warn(const char* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  // Warnings pile up in call order with no limit or merging.
  report_.warnings.push_back(Format(format, arguments));
  va_end(arguments);
}
