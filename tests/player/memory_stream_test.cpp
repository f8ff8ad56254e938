// The memory stream's bounds: short reads at the end, clamped seeks, hostile offsets and sizes.
#include "pelvoxa/memory_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

#include "pelvoxa/player.h"

namespace {

// Each byte's value is its offset plus one, so a read value shows where it came from: offset 34
// holds 35 and offset 39 holds 40.
std::array<uint8_t, 40> bytes = [] {
  std::array<uint8_t, 40> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i + 1);
  return b;
}();

// Points the memory source at the shared bytes before opening a fresh handle, and closes that
// handle when the test's stream goes out of scope.
struct Stream {
  Stream() {
    SetMemoryStreamSource(bytes.data(), bytes.size());
    handle = MemoryStreamOpen("");
  }
  ~Stream() { MemoryStreamClose(handle); }
  SongHandle handle;
};

TEST(MemoryStream, ReadNearTheEndIsShortAndLeavesTheRestOfTheBuffer) {
  Stream s;
  MemoryStreamSeek(s.handle, 34, SeekFromStart);
  uint8_t buffer[17];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  // Only 6 of the 40 bytes remain after offset 34, so 6 come back; buffer[6] keeping 0xEE shows
  // nothing past them is written.
  EXPECT_EQ(MemoryStreamRead(buffer, 17, s.handle), 6);
  EXPECT_EQ(buffer[0], 35);
  EXPECT_EQ(buffer[6], 0xEE);
  EXPECT_EQ(MemoryStreamTell(s.handle), 40);
  // At the end a read returns 0 and leaves the buffer as the last read filled it.
  EXPECT_EQ(MemoryStreamRead(buffer, 17, s.handle), 0);
  EXPECT_EQ(buffer[0], 35);
}

TEST(MemoryStream, ReadEndingExactlyAtTheEndIsServedInFull) {
  Stream s;
  MemoryStreamSeek(s.handle, 30, SeekFromStart);
  uint8_t buffer[10];
  // 30 + 10 is exactly 40, so the full count is served.
  EXPECT_EQ(MemoryStreamRead(buffer, 10, s.handle), 10);
  EXPECT_EQ(buffer[9], 40);
}

TEST(MemoryStream, SeeksStayInsideTheBytes) {
  struct Case {
    int32_t start, offset, mode, expected;
  } cases[] = {
      {0, 1000, SeekFromStart, 40},       {10, 5, SeekFromCurrent, 15},   {10, 2, 2, 10},
      {10, -20, SeekFromCurrent, 0},      {10, -5, SeekFromStart, 0},     {10, INT_MAX, SeekFromCurrent, 40},
      {10, INT_MIN, SeekFromCurrent, 0},
  };
  // Each case gets its own stream, so no position carries over. The table expects results clamped
  // into 0..40, even for INT_MAX and INT_MIN offsets; raw mode 2 leaves the position at 10.
  for (const Case& c : cases) {
    Stream s;
    MemoryStreamSeek(s.handle, c.start, SeekFromStart);
    MemoryStreamSeek(s.handle, c.offset, c.mode);
    EXPECT_EQ(MemoryStreamTell(s.handle), c.expected) << c.start << " " << c.offset << " " << c.mode;
  }
}

TEST(MemoryStream, NegativeReadSizeCopiesNothing) {
  Stream s;
  uint8_t buffer[4] = {};
  // Negative sizes, INT_MIN among them, copy nothing and leave the position at 0.
  EXPECT_EQ(MemoryStreamRead(buffer, -1, s.handle), 0);
  EXPECT_EQ(MemoryStreamRead(buffer, INT_MIN, s.handle), 0);
  EXPECT_EQ(MemoryStreamTell(s.handle), 0);
  EXPECT_EQ(buffer[0], 0);
}

TEST(MemoryStream, TwoOpensAreIndependentAndAnyNameOpensTheSource) {
  SetMemoryStreamSource(bytes.data(), bytes.size());
  SongHandle a = MemoryStreamOpen("");
  // The name is not checked, and each handle keeps its own position.
  SongHandle b = MemoryStreamOpen("whatever.xm");
  uint8_t buffer[8];
  MemoryStreamRead(buffer, 8, a);
  EXPECT_EQ(MemoryStreamTell(a), 8);
  EXPECT_EQ(MemoryStreamTell(b), 0);
  EXPECT_EQ(MemoryStreamRead(buffer, 1, b), 1);
  EXPECT_EQ(buffer[0], 1);
  MemoryStreamClose(a);
  MemoryStreamClose(b);
}

TEST(SongReader, OneNullCallbackClearsAllAndLoadSongFails) {
  // Passing nullptr for one of the five callbacks leaves no reader installed, and loading then
  // fails; reinstalling the memory reader afterwards restores one.
  SetSongReader(MemoryStreamOpen, MemoryStreamClose, MemoryStreamRead, nullptr, MemoryStreamTell);
  EXPECT_FALSE(IsSongReaderInstalled());
  EXPECT_EQ(LoadSong("", nullptr), nullptr);
  InstallMemoryStreamReader();
  EXPECT_TRUE(IsSongReaderInstalled());
}

}  // namespace
