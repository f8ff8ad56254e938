// The load calls: a file, bytes in memory or reader callbacks become a song, each load with its own
// bytes and report, so loads on different threads never meet. A file's size is asked before it is
// read, and a reader's source is read to its end once: the bytes a song has are the bytes its reads
// delivered, at most MaxSongBytes. The format is told by the first bytes, never the name: XM by its
// signature, IT by its own at 0, S3M by its own at 44, MOD by the tag at 1080 or the checks that make
// a tagless file Soundtracker's. Each format's loader records the song's information in the walk that
// loads it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pelvoxa/load.h"
#include "player/it/it_format.h"
#include "player/mod/mod_format.h"
#include "player/s3m/s3m_format.h"
#include "player/source/byte_reader.h"
#include "player/source/song_source.h"
#include "player/xm/xm_format.h"

namespace {

static_assert(MaxSongBytes <= std::numeric_limits<int32_t>::max(), "positions of a song fit the reader's 32 bits");

static_assert(SongHeadBytes == ModTagOffset + ModTagSize, "a MOD's tag is the last mark a format is told by");

enum class Format { Xm, S3m, Mod, It, Unknown };

Format FormatOf(std::span<const uint8_t> head) {
  if (head.size() >= XmSignatureSize && std::memcmp(head.data(), XmSignature, XmSignatureSize) == 0) return Format::Xm;
  if (LooksLikeIt(head)) return Format::It;
  if (LooksLikeS3m(head)) return Format::S3m;
  if (ModLayoutOf(head)) return Format::Mod;
  return Format::Unknown;
}

constexpr char UnknownFormat[] =
    "not a song this player reads: no XM signature (\"Extended Module: \"), no IT signature (\"IMPM\"), no S3M "
    "signature (\"SCRM\" at byte 44), and no MOD tag at byte 1080 nor a 15-sample MOD layout";

std::string TooLarge(const char* what) {
  return std::string(what) + " holds more than a song may (" + std::to_string(MaxSongBytes >> 20) + " MiB)";
}

SongLoadReport& ReportOrScratch(SongLoadReport* report, SongLoadReport& scratch) {
  SongLoadReport& chosen = report != nullptr ? *report : scratch;
  chosen = SongLoadReport{};
  return chosen;
}

// An XM song from these load calls plays as its tracker played it unless a player asks otherwise;
// the XM format has no channel volumes (all 64), and names its tracker in its header.
Song* FinishXmSong(Song* song, std::span<const uint8_t> bytes) {
  if (song == nullptr) return nullptr;
  song->defaultProfile = PlaybackProfile::Ft2;
  song->format = SongFormat::Xm;
  std::memset(song->channelVolume, 64, sizeof song->channelVolume);
  SongLoadReport unused;
  const ByteReader reader(bytes, unused);
  const std::string tracker = reader.Text(XmTrackerOffset, XmTrackerSize);
  std::strncpy(song->tracker, tracker.c_str(), sizeof song->tracker - 1);
  return song;
}

// A song of any format from its whole bytes, which are held to MaxSongBytes.
Song* LoadBytes(std::span<const uint8_t> bytes, SampleDataHook hook, SongLoadReport& out) {
  switch (FormatOf(bytes.first(std::min(bytes.size(), SongHeadBytes)))) {
    case Format::Xm: {
      MemorySource source(bytes);
      return FinishXmSong(LoadXmSong(source, hook, out), bytes);
    }
    case Format::S3m:
      return LoadS3mSong(bytes, hook, out);
    case Format::It:
      return LoadItSong(bytes, hook, out);
    case Format::Mod:
      return LoadModSong(bytes, hook, out);
    case Format::Unknown:
      break;
  }
  out.error = UnknownFormat;
  return nullptr;
}

// Reads the opened source from its start to its end: until a read delivers nothing, or until its
// first bytes name no format (the load then refuses what it has, for that reason). False with the
// reason when a read fails or the source holds more than a song may.
bool ReadWholeSource(SongFile* file, std::vector<uint8_t>& bytes, std::string& why) {
  constexpr int32_t Chunk = 1 << 16;
  for (;;) {
    const size_t held = bytes.size();
    const auto asked = static_cast<int32_t>(std::min<int64_t>(Chunk, MaxSongBytes + 1 - static_cast<int64_t>(held)));
    bytes.resize(held + static_cast<size_t>(asked));
    const int32_t got = ReadSongFile(bytes.data() + held, asked, file);
    if (got < 0 || got > asked) {
      why = "the song source cannot be read";
      return false;
    }
    bytes.resize(held + static_cast<size_t>(got));
    if (got == 0) return true;
    if (held < SongHeadBytes && bytes.size() >= SongHeadBytes && !BeginsSong(bytes)) return true;
    if (static_cast<int64_t>(bytes.size()) > MaxSongBytes) {
      why = TooLarge("the song source");
      return false;
    }
  }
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
  std::vector<uint8_t> bytes;
  std::string why;
  const bool read = ReadWholeSource(file, bytes, why);
  CloseSongFile(file);
  if (!read) {
    out.error = why;
    return nullptr;
  }
  return LoadBytes(bytes, hook, out);
}

}  // namespace

bool BeginsSong(std::span<const uint8_t> head) {
  return FormatOf(head.first(std::min(head.size(), SongHeadBytes))) != Format::Unknown;
}

Song* LoadSongFromMemory(std::span<const uint8_t> bytes, SongLoadReport* report, SampleDataHook sampleDataHook) {
  SongLoadReport scratch;
  SongLoadReport& out = ReportOrScratch(report, scratch);
  if (static_cast<int64_t>(bytes.size()) > MaxSongBytes) {
    out.error = TooLarge("the song");
    return nullptr;
  }
  return LoadBytes(bytes, sampleDataHook, out);
}

Song* LoadSongFromFile(const std::string& path, SongLoadReport* report, SampleDataHook sampleDataHook) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ReadFileBytes(path, bytes, &why)) {
    if (report != nullptr) {
      *report = SongLoadReport{};
      report->error = why;
    }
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
  // Asked before anything is read: a file too large for a song, or a device that never ends
  // (/dev/zero), is refused at once. A pipe cannot say its size; it is read up to the limit.
  struct stat status {};
  std::string refused;
  if (fstat(fileno(file), &status) != 0) {
    refused = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    refused = std::strerror(EISDIR);
  } else if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
    refused = "not a file (a device or a socket)";
  } else if (S_ISREG(status.st_mode) && status.st_size > MaxSongBytes) {
    refused = TooLarge(("the file of " + std::to_string(status.st_size) + " bytes").c_str());
  }
  if (!refused.empty()) {
    std::fclose(file);
    if (why) *why = refused;
    return false;
  }
  if (S_ISREG(status.st_mode)) bytes.reserve(static_cast<size_t>(status.st_size));
  uint8_t chunk[1 << 16];
  size_t count;
  bool tooLarge = false;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (static_cast<int64_t>(bytes.size() + count) > MaxSongBytes) {
      tooLarge = true;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
  const int error = std::ferror(file) != 0 ? errno : 0;
  std::fclose(file);
  if (tooLarge || error != 0) {
    if (why) *why = tooLarge ? TooLarge("the file") : std::strerror(error);
    bytes.clear();
    bytes.shrink_to_fit();
    return false;
  }
  return true;
}
