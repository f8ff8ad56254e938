// Where a song's bytes come from: a reader's source is read to its end and the song has exactly the
// bytes its reads delivered, whatever its seek and tell answer; a file too large for a song, or a
// device, is refused before anything of it is read.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pelvoxa/load.h"
#include "tests/support/song_bytes.h"
#include "tests/support/tool_run.h"

namespace {

// A source over bytes in memory as a C library stream behaves: a seek goes wherever it is asked,
// past the end too, and tell answers where it went. Reads deliver at most chunk bytes each.
struct StreamLike {
  const std::vector<uint8_t>* bytes = nullptr;
  int64_t position = 0;
  int32_t chunk = 1 << 30;
  int64_t failAt = -1;  // a read from here on fails
};
StreamLike Stream;

SongHandle StreamOpen(void* context, const char*) {
  Stream = *static_cast<StreamLike*>(context);
  return 1;
}
int32_t StreamClose(SongHandle) { return 0; }
int32_t StreamRead(void* buffer, int32_t size, SongHandle) {
  if (Stream.failAt >= 0 && Stream.position >= Stream.failAt) return -1;
  const auto held = static_cast<int64_t>(Stream.bytes->size());
  const int64_t count = std::clamp<int64_t>(std::min<int64_t>(size, Stream.chunk), 0, std::max<int64_t>(held - Stream.position, 0));
  if (count > 0) std::memcpy(buffer, Stream.bytes->data() + Stream.position, static_cast<size_t>(count));
  Stream.position += count;
  return static_cast<int32_t>(count);
}
int32_t StreamSeek(SongHandle, int32_t offset, int32_t mode) {
  Stream.position = mode == SeekFromStart ? offset : Stream.position + offset;
  return 0;
}
int32_t StreamTell(SongHandle) { return static_cast<int32_t>(std::min<int64_t>(Stream.position, INT32_MAX)); }

Song* LoadThroughStream(StreamLike stream, SongLoadReport& report) {
  const ContextSongReader reader{&stream, StreamOpen, StreamClose, StreamRead, StreamSeek, StreamTell};
  return LoadSongFromReader(reader, "song", &report);
}

// A sample that states 16 M frames in a file of a few hundred bytes: its length, and the repairs.
struct Loaded {
  std::string error;
  std::vector<uint32_t> lengths;
  std::vector<std::string> warnings;
  bool operator==(const Loaded&) const = default;
};
Loaded Summary(Song* song, const SongLoadReport& report) {
  Loaded loaded{report.error, {}, report.warnings};
  if (song == nullptr) return loaded;
  for (int i = 0; i < song->instrumentCount; ++i)
    for (int j = 0; j < song->instruments[i].sampleCount; ++j) loaded.lengths.push_back(song->instruments[i].samples[j]->length);
  FreeSong(song);
  return loaded;
}

std::vector<uint8_t> SongClaimingAHugeSample() {
  xm::Sample sample;
  sample.frames = {1, 2, 3};
  std::vector<uint8_t> bytes = xm::Write(SongWithSamples({sample}));
  Put32(bytes, SampleHeaderAt(0), 16u << 20);
  return bytes;
}

TEST(SongSource, ReaderSourcesHaveTheBytesTheirReadsDelivered) {
  const std::vector<uint8_t> bytes = SongClaimingAHugeSample();
  SongLoadReport fromMemory;
  const Loaded expected = Summary(LoadSongFromMemory(bytes, &fromMemory), fromMemory);
  ASSERT_EQ(expected.lengths.size(), 1u);
  EXPECT_LE(expected.lengths[0], (2u << 20) + 3);  // the bytes present and the silence budget
  EXPECT_FALSE(expected.warnings.empty());  // the cut is reported
  for (const int32_t chunk : {1 << 30, 7, 1}) {
    SongLoadReport report;
    StreamLike stream{&bytes, 0, chunk, -1};
    EXPECT_EQ(Summary(LoadThroughStream(stream, report), report), expected) << "reads of " << chunk;
  }
}

TEST(SongSource, ReaderThatFailsFailsTheLoad) {
  const std::vector<uint8_t> bytes = SongClaimingAHugeSample();
  SongLoadReport report;
  StreamLike stream{&bytes, 0, 64, 128};
  EXPECT_EQ(LoadThroughStream(stream, report), nullptr);
  EXPECT_EQ(report.error, "the song source cannot be read");
}

// A source that never ends and names no format: refused once its first bytes have told that, not
// after the most a song may hold.
int64_t EndlessDelivered = 0;
SongHandle EndlessOpen(void*, const char*) {
  EndlessDelivered = 0;
  return 1;
}
int32_t EndlessRead(void* buffer, int32_t size, SongHandle) {
  std::memset(buffer, 0, static_cast<size_t>(size));
  EndlessDelivered += size;
  return size;
}

TEST(SongSource, AnEndlessSourceOfNoFormatIsRefusedAfterItsFirstBytes) {
  const ContextSongReader reader{nullptr, EndlessOpen, StreamClose, EndlessRead, StreamSeek, StreamTell};
  SongLoadReport report;
  EXPECT_EQ(LoadSongFromReader(reader, "zeros", &report), nullptr);
  EXPECT_TRUE(report.error.starts_with("not a song this player reads")) << report.error;
  EXPECT_LE(EndlessDelivered, int64_t{1} << 17);
  // The first bytes of each format are enough to go on; none is taken for another.
  EXPECT_FALSE(BeginsSong(std::vector<uint8_t>(SongHeadBytes, 0)));
  for (const char* song : {"songs/dontyou.xm", "modsuite/ptoffset.mod", "s3msuite/ParamMemory.s3m", "itsuite/Fade-Porta.it"}) {
    const std::vector<uint8_t> bytes = ReadCorpusFile(song);
    ASSERT_GE(bytes.size(), SongHeadBytes) << song;
    EXPECT_TRUE(BeginsSong(std::span(bytes).first(SongHeadBytes))) << song;
  }
}

// Refused before anything is read: the bytes never grow.
TEST(SongSource, FilesTooLargeForASongAndDevicesAreRefusedUnread) {
  ScratchFolder scratch;
  const std::string sparse = scratch.File("sparse.xm");
  const int fd = open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, MaxSongBytes + 1), 0);  // holes: no disk space taken
  close(fd);
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {sparse, "the file of 268435457 bytes holds more than a song may (256 MiB)"},
      {"/dev/zero", "not a file (a device or a socket)"},
      {scratch.File(""), "Is a directory"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    std::string why;
    EXPECT_FALSE(ReadFileBytes(c.path, bytes, &why)) << c.path;
    EXPECT_EQ(why, c.reason) << c.path;
    EXPECT_EQ(bytes.capacity(), 0u) << c.path;
    SongLoadReport report;
    EXPECT_EQ(LoadSongFromFile(c.path, &report), nullptr) << c.path;
    EXPECT_EQ(report.error, c.reason) << c.path;
  }
}

}  // namespace
