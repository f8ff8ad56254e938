// The load calls: a file, bytes in memory or reader callbacks become a song source for the XM
// loader, each load with its own source and report, so loads on different threads never meet.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "pelvoxa/load.h"
#include "player/source/song_source.h"
#include "player/xm/xm_format.h"

namespace {

constexpr size_t MaxSongBytes = std::numeric_limits<int32_t>::max();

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
  Song* song = LoadXmSong(source, hook, out);
  CloseSongFile(file);
  return WithTrackerProfile(song);
}

}  // namespace

Song* LoadSongFromMemory(std::span<const uint8_t> bytes, SongLoadReport* report, SampleDataHook sampleDataHook) {
  SongLoadReport scratch;
  SongLoadReport& out = ReportOrScratch(report, scratch);
  if (bytes.size() > MaxSongBytes) {
    out.error = "the file is larger than 2 GiB";
    return nullptr;
  }
  MemorySource source(bytes);
  return WithTrackerProfile(LoadXmSong(source, sampleDataHook, out));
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
