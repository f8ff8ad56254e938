// The show's memory stream over the embedded song: short reads at the end, clamped seeks, hostile
// offsets and sizes, independent opens; and the installed reader of the default player.
#include "show/memory_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "pelvoxa/default_player.h"

// These are the bytes every handle from MemoryStreamOpen reads from, and the tests compare reads
// against them directly.
extern const unsigned char EmbeddedSong[];
extern const std::size_t EmbeddedSongSize;

namespace {

// Held as int32_t so it compares directly with the positions MemoryStreamTell returns.
const int32_t Length = static_cast<int32_t>(EmbeddedSongSize);

// Opens a fresh handle at position 0 and closes it at scope end, even when an assertion fails.
struct Stream {
  Stream() : handle(MemoryStreamOpen("")) {}
  ~Stream() { MemoryStreamClose(handle); }
  SongHandle handle;
};

TEST(MemoryStream, StreamsTheEmbeddedSong) {
  Stream s;
  uint8_t buffer[17];
  EXPECT_EQ(MemoryStreamRead(buffer, 17, s.handle), 17);
  EXPECT_TRUE(std::equal(buffer, buffer + 17, EmbeddedSong));
}

// Only the 6 remaining bytes are copied, and buffer[6..16] keep 0xEE. A read at the end returns 0
// and writes nothing.
TEST(MemoryStream, ReadNearTheEndIsShortAndLeavesTheRestOfTheBuffer) {
  Stream s;
  MemoryStreamSeek(s.handle, Length - 6, SeekFromStart);
  uint8_t buffer[17];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  EXPECT_EQ(MemoryStreamRead(buffer, 17, s.handle), 6);
  EXPECT_EQ(buffer[0], EmbeddedSong[Length - 6]);
  EXPECT_EQ(buffer[6], 0xEE);
  EXPECT_EQ(MemoryStreamTell(s.handle), Length);
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  EXPECT_EQ(MemoryStreamRead(buffer, 17, s.handle), 0);
  EXPECT_EQ(buffer[0], 0xEE);
}

TEST(MemoryStream, ReadEndingExactlyAtTheEndIsServedInFull) {
  Stream s;
  MemoryStreamSeek(s.handle, Length - 10, SeekFromStart);
  uint8_t buffer[10];
  EXPECT_EQ(MemoryStreamRead(buffer, 10, s.handle), 10);
  EXPECT_EQ(buffer[9], EmbeddedSong[Length - 1]);
}

// Positions are clamped to 0..Length. 10 + INT_MAX and 10 + INT_MIN land on Length and 0 rather
// than wrapping. A mode value of 2 leaves the position at 10.
TEST(MemoryStream, SeeksStayInsideTheBytes) {
  struct Case {
    int32_t start, offset, mode, expected;
  } cases[] = {
      {0, Length + 1000, SeekFromStart, Length}, {10, 5, SeekFromCurrent, 15}, {10, 2, 2, 10},
      {10, -20, SeekFromCurrent, 0},             {10, -5, SeekFromStart, 0},   {10, INT_MAX, SeekFromCurrent, Length},
      {10, INT_MIN, SeekFromCurrent, 0},
  };
  for (const Case& c : cases) {
    Stream s;
    MemoryStreamSeek(s.handle, c.start, SeekFromStart);
    MemoryStreamSeek(s.handle, c.offset, c.mode);
    EXPECT_EQ(MemoryStreamTell(s.handle), c.expected) << c.start << " " << c.offset << " " << c.mode;
  }
}

// A negative size reads nothing, leaves the position at 0 and leaves the buffer untouched.
TEST(MemoryStream, NegativeReadSizeCopiesNothing) {
  Stream s;
  uint8_t buffer[4] = {};
  EXPECT_EQ(MemoryStreamRead(buffer, -1, s.handle), 0);
  EXPECT_EQ(MemoryStreamRead(buffer, INT_MIN, s.handle), 0);
  EXPECT_EQ(MemoryStreamTell(s.handle), 0);
  EXPECT_EQ(buffer[0], 0);
}

// The name is ignored, and each handle keeps its own position: reading 8 bytes from a leaves b at
// 0.
TEST(MemoryStream, TwoOpensAreIndependentAndAnyNameOpensTheSong) {
  SongHandle a = MemoryStreamOpen("");
  SongHandle b = MemoryStreamOpen("whatever.xm");
  uint8_t buffer[8];
  MemoryStreamRead(buffer, 8, a);
  EXPECT_EQ(MemoryStreamTell(a), 8);
  EXPECT_EQ(MemoryStreamTell(b), 0);
  EXPECT_EQ(MemoryStreamRead(buffer, 1, b), 1);
  EXPECT_EQ(buffer[0], EmbeddedSong[0]);
  MemoryStreamClose(a);
  MemoryStreamClose(b);
}

// A single null callback leaves no reader installed, so LoadSong returns null with this error.
// Installing all five again restores loading, and a successful load clears the error to an empty
// string.
TEST(SongReader, OneNullCallbackClearsAllAndLoadSongFails) {
  SetSongReader(MemoryStreamOpen, MemoryStreamClose, MemoryStreamRead, nullptr, MemoryStreamTell);
  EXPECT_FALSE(IsSongReaderInstalled());
  EXPECT_EQ(LoadSong("", nullptr), nullptr);
  EXPECT_STREQ(LastLoadError(), "cannot open the song source");
  SetSongReader(MemoryStreamOpen, MemoryStreamClose, MemoryStreamRead, MemoryStreamSeek, MemoryStreamTell);
  EXPECT_TRUE(IsSongReaderInstalled());
  Song* song = LoadSong("", nullptr);
  ASSERT_NE(song, nullptr);
  EXPECT_STREQ(LastLoadError(), "");
  EXPECT_TRUE(FreeSong(song));
}

}  // namespace
