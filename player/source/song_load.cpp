// The load calls: a file, bytes in memory or reader callbacks become a song. The format is told by
// the file's first bytes, never its name: XM by its signature, S3M by its own at 44, MOD by the tag at
// 1080 or the checks that make a tagless file Soundtracker's. XM is read as a stream from the source;
// MOD and S3M, whose offsets point back and forth, from the whole bytes. Each load has its own source
// and report, so loads on different threads never meet.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "pelvoxa/load.h"
#include "player/mod/mod_format.h"
#include "player/s3m/s3m_format.h"
#include "player/source/byte_reader.h"
#include "player/source/song_source.h"
#include "player/xm/xm_format.h"

namespace {

constexpr size_t MaxSongBytes = std::numeric_limits<int32_t>::max();
// Enough of a file's start to tell its format: a MOD's tag ends at 1084.
constexpr int32_t HeadBytes = static_cast<int32_t>(ModTagOffset + ModTagSize);
constexpr int XmTrackerNameOffset = 38;
constexpr int XmTrackerNameSize = 20;

enum class Format { Xm, S3m, Mod, Unknown };

Format FormatOf(std::span<const uint8_t> head) {
  if (head.size() >= XmSignatureSize && std::memcmp(head.data(), XmSignature, XmSignatureSize) == 0) return Format::Xm;
  if (LooksLikeS3m(head)) return Format::S3m;
  if (ModLayoutOf(head)) return Format::Mod;
  return Format::Unknown;
}

constexpr char UnknownFormat[] =
    "not a song this player reads: no XM signature (\"Extended Module: \"), no S3M signature (\"SCRM\" at "
    "byte 44), and no MOD tag at byte 1080 nor a 15-sample MOD layout";

SongLoadReport& ReportOrScratch(SongLoadReport* report, SongLoadReport& scratch) {
  SongLoadReport& chosen = report != nullptr ? *report : scratch;
  chosen = SongLoadReport{};
  return chosen;
}

// An XM song from these load calls plays as its tracker played it unless a player asks otherwise;
// the XM format has no channel volumes (all 64), and names its tracker in its header.
Song* FinishXmSong(Song* song, std::span<const uint8_t> head) {
  if (song == nullptr) return nullptr;
  song->defaultProfile = PlaybackProfile::Ft2;
  song->format = SongFormat::Xm;
  std::memset(song->channelVolume, 64, sizeof song->channelVolume);
  SongLoadReport unused;
  const ByteReader reader(head, unused);
  const std::string tracker = reader.Text(XmTrackerNameOffset, XmTrackerNameSize);
  std::strncpy(song->tracker, tracker.c_str(), sizeof song->tracker - 1);
  return song;
}

// A MOD or S3M from its whole bytes.
Song* LoadWholeBytes(Format format, std::span<const uint8_t> bytes, SampleDataHook hook, SongLoadReport& out) {
  if (format == Format::S3m) return LoadS3mSong(bytes, hook, out);
  return LoadModSong(bytes, hook, out);
}

// Every byte of a source, through its callbacks.
bool ReadWholeSource(SongSource& source, std::vector<uint8_t>& bytes) {
  source.Seek(std::numeric_limits<int32_t>::max(), SeekFromStart);
  const int32_t size = std::max<int32_t>(source.Tell(), 0);
  source.Seek(0, SeekFromStart);
  bytes.resize(static_cast<size_t>(size));
  int32_t done = 0;
  while (done < size) {
    const int32_t got = source.Read(bytes.data() + done, size - done);
    if (got <= 0) break;
    done += std::min(got, size - done);
  }
  bytes.resize(static_cast<size_t>(done));
  return true;
}

template <typename Reader>
Song* LoadThroughReader(const Reader& reader, const char* name, SongLoadReport* report, SampleDataHook hook) {
  SongLoadReport scratch;
  SongLoadReport& out = ReportOrScratch(report, scratch);
  SongFile* file = OpenSongFile(reader, name != nullptr ? name : "");
  if (file == nullptr) {
    out.error = "cannot open the song source";
    return nullptr;
  }
  ReaderSource source(file);
  std::vector<uint8_t> head(HeadBytes);
  source.Seek(0, SeekFromStart);
  const int32_t got = std::clamp(source.Read(head.data(), HeadBytes), 0, HeadBytes);
  head.resize(static_cast<size_t>(got));
  source.Seek(0, SeekFromStart);
  Song* song = nullptr;
  const Format format = FormatOf(head);
  if (format == Format::Xm) {
    song = FinishXmSong(LoadXmSong(source, hook, out), head);
  } else if (format == Format::Unknown) {
    out.error = UnknownFormat;
  } else {
    std::vector<uint8_t> bytes;
    ReadWholeSource(source, bytes);
    song = LoadWholeBytes(format, bytes, hook, out);
  }
  CloseSongFile(file);
  return song;
}

}  // namespace

Song* LoadSongFromMemory(std::span<const uint8_t> bytes, SongLoadReport* report, SampleDataHook sampleDataHook) {
  SongLoadReport scratch;
  SongLoadReport& out = ReportOrScratch(report, scratch);
  if (bytes.size() > MaxSongBytes) {
    out.error = "the file is larger than 2 GiB";
    return nullptr;
  }
  const Format format = FormatOf(bytes.first(std::min<size_t>(bytes.size(), HeadBytes)));
  if (format == Format::Unknown) {
    out.error = UnknownFormat;
    return nullptr;
  }
  if (format != Format::Xm) return LoadWholeBytes(format, bytes, sampleDataHook, out);
  MemorySource source(bytes);
  return FinishXmSong(LoadXmSong(source, sampleDataHook, out), bytes.first(std::min<size_t>(bytes.size(), HeadBytes)));
}

Song* LoadSongFromFile(const std::string& path, SongLoadReport* report, SampleDataHook sampleDataHook) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ReadFileBytes(path, bytes, &why)) {
    if (report != nullptr) *report = SongLoadReport{why, {}};
    return nullptr;
  }
  return LoadSongFromMemory(bytes, report, sampleDataHook);
}

Song* LoadSongFromReader(const SongReader& reader, const char* name, SongLoadReport* report,
                         SampleDataHook sampleDataHook) {
  return LoadThroughReader(reader, name, report, sampleDataHook);
}

Song* LoadSongFromReader(const ContextSongReader& reader, const char* name, SongLoadReport* report,
                         SampleDataHook sampleDataHook) {
  return LoadThroughReader(reader, name, report, sampleDataHook);
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string* why) {
  bytes.clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  uint8_t chunk[1 << 16];
  size_t count;
  bool tooLarge = false;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (bytes.size() + count > MaxSongBytes) {
      tooLarge = true;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
  const int error = std::ferror(file) != 0 ? errno : 0;
  std::fclose(file);
  if (tooLarge || error != 0) {
    if (why) *why = tooLarge ? "the file is larger than 2 GiB" : std::strerror(error);
    return false;
  }
  return true;
}
