// The load calls: a file, bytes in memory or reader callbacks become the bytes of a song for the XM
// loader, each load with its own bytes and report, so loads on different threads never meet. A
// file's size is asked before it is read, and a reader's source is read to its end once: the bytes
// a song has are the bytes its reads delivered, at most MaxSongBytes.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pelvoxa/load.h"
#include "player/source/song_source.h"
#include "player/xm/xm_format.h"

namespace {

static_assert(MaxSongBytes <= std::numeric_limits<int32_t>::max(), "positions of a song fit the reader's 32 bits");

std::string TooLarge(const char* what) {
  return std::string(what) + " holds more than a song may (" + std::to_string(MaxSongBytes >> 20) + " MiB)";
}

SongLoadReport& ReportOrScratch(SongLoadReport* report, SongLoadReport& scratch) {
  SongLoadReport& chosen = report != nullptr ? *report : scratch;
  chosen = SongLoadReport{};
  return chosen;
}

// Songs from these load calls play as the tracker played them unless a player asks otherwise.
Song* WithTrackerProfile(Song* song) {
  if (song != nullptr) song->defaultProfile = PlaybackProfile::Ft2;
  return song;
}

// Reads the opened source from its start to its end: until a read delivers nothing. False with the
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
  MemorySource source(bytes);
  return WithTrackerProfile(LoadXmSong(source, hook, out));
}

}  // namespace

Song* LoadSongFromMemory(std::span<const uint8_t> bytes, SongLoadReport* report, SampleDataHook sampleDataHook) {
  SongLoadReport scratch;
  SongLoadReport& out = ReportOrScratch(report, scratch);
  if (static_cast<int64_t>(bytes.size()) > MaxSongBytes) {
    out.error = TooLarge("the song");
    return nullptr;
  }
  MemorySource source(bytes);
  return WithTrackerProfile(LoadXmSong(source, sampleDataHook, out));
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
