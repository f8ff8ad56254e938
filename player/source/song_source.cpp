// Byte spans and files as song sources: both become a MemoryStream behind the installed reader,
// so tools and tests exercise the very path the show loads its embedded song by.
#include "pelvoxa/song_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "pelvoxa/load_error.h"
#include "pelvoxa/memory_stream.h"
#include "pelvoxa/player.h"

Song* LoadSongFromBytes(std::span<const uint8_t> bytes, std::string* why, SampleDataHook sampleDataHook) {
  if (!SetMemoryStreamSource(bytes.data(), bytes.size())) {
    if (why) *why = "the file is larger than 2 GiB";
    return nullptr;
  }
  const SongReader previous = CurrentSongReader();
  InstallMemoryStreamReader();
  Song* song = LoadSong("", sampleDataHook);
  SetSongReader(previous.open, previous.close, previous.read, previous.seek, previous.tell);
  SetMemoryStreamSource(nullptr, 0);
  if (song == nullptr && why) *why = LastLoadError();
  return song;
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
    if (bytes.size() + count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      tooLarge = true;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (tooLarge || failed) {
    if (why) *why = tooLarge ? "the file is larger than 2 GiB" : "read error";
    return false;
  }
  return true;
}

Song* LoadSongFromFile(const std::string& path, std::string* why, SampleDataHook sampleDataHook) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes, why)) return nullptr;
  return LoadSongFromBytes(bytes, why, sampleDataHook);
}
