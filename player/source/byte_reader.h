// The whole bytes of a song file, read by offset for the loaders that jump about a file (MOD, S3M):
// every field is decoded from the bytes explicitly, and a read that falls past the end comes back
// as zeros, so no offset a file states can read outside it. The load's report travels with the
// bytes, for the reason a load fails, each repair the loader makes and the song's information, which
// the loader's walk records as it meets it. A walk to the depth Information reads the headers and
// names and leaves pattern cells and sample frames unread (the song it builds is only released).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pelvoxa/load.h"

enum class LoadDepth { Song, Information };

class ByteReader {
 public:
  ByteReader(std::span<const uint8_t> bytes, SongLoadReport& report, LoadDepth depth = LoadDepth::Song)
      : bytes_(bytes), report_(report), depth_(depth) {}

  // The song's information, which the loader's walk fills in.
  SongInfo& Info() const { return report_.info; }
  // Whether the walk reads only what the information needs: no cells, no sample frames.
  bool InformationOnly() const { return depth_ == LoadDepth::Information; }

  int64_t Size() const { return static_cast<int64_t>(bytes_.size()); }
  // Whether count bytes from at lie inside the file.
  bool Has(int64_t at, int64_t count) const { return at >= 0 && count >= 0 && count <= Size() - at; }
  // Little- and big-endian fields; 0 for a field that does not lie wholly inside the file.
  uint8_t U8(int64_t at) const { return Has(at, 1) ? bytes_[static_cast<size_t>(at)] : 0; }
  uint16_t U16le(int64_t at) const;
  uint16_t U16be(int64_t at) const;
  uint32_t U32le(int64_t at) const;
  // The bytes from at on, at most count of them: fewer where the file ends first.
  std::span<const uint8_t> Bytes(int64_t at, int64_t count) const;
  // A fixed-width text field: printable characters, others as blanks, cut at the first NUL, trailing
  // blanks removed.
  std::string Text(int64_t at, int64_t width) const;
  // Whether the 4 bytes at `at` spell `tag`.
  bool TagIs(int64_t at, const char* tag) const;

  // Records why the load fails (printf-style); the first reason wins.
  [[gnu::format(printf, 2, 3)]] void Fail(const char* format, ...) const;
  // Records a repair the loader made to a damaged file: one line, what was wrong and what was done.
  [[gnu::format(printf, 2, 3)]] void Warn(const char* format, ...) const;

 private:
  std::span<const uint8_t> bytes_;
  SongLoadReport& report_;
  LoadDepth depth_;
};
