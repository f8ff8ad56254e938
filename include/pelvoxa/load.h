// Loading XM songs: from a file, from bytes in memory, or through reader callbacks. Each load is
// independent of every other (any number may run at once on different threads) and says why it
// failed, or what it repaired in a damaged file, in its own report. A loaded song is read-only.
//
//   SongLoadReport report;
//   Song* song = LoadSongFromFile("song.xm", &report);
//   if (song == nullptr) std::fprintf(stderr, "cannot load song.xm: %s\n", report.error.c_str());
//   ...
//   FreeSong(song);
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pelvoxa/song.h"
#include "pelvoxa/song_info.h"
#include "pelvoxa/song_reader.h"

// The most bytes any load takes a song from (a file, bytes in memory, a reader's source): larger
// ones are refused with a reason, a file before any of it is read.
constexpr int64_t MaxSongBytes = int64_t{256} << 20;
// How many of a source's first bytes tell its format (a MOD's tag ends at byte 1084). A source read
// as a stream (a reader's, a pipe) whose first SongHeadBytes name no format the player reads is
// refused as soon as they have been read, not after MaxSongBytes.
constexpr size_t SongHeadBytes = 1084;
// Whether these first bytes of a source (its first SongHeadBytes, or the whole of a shorter one)
// begin a song of a format the player reads, as the loads tell formats.
bool BeginsSong(std::span<const uint8_t> head);

// What a load says beside the song.
struct SongLoadReport {
  std::string error;                  // why the load failed; empty when it succeeded
  std::vector<std::string> warnings;  // what a damaged file lacked and how it was repaired, in file order
  SongInfo info;                      // what the song says about itself, as far as the load read it
};

// Each returns the song, or null with the reason in report->error (report may be null). The hook,
// when given, supplies the sample data in place of the file's (see SampleDataHook).
Song* LoadSongFromFile(const std::string& path, SongLoadReport* report = nullptr,
                       SampleDataHook sampleDataHook = nullptr);
// The bytes are read during the call only.
Song* LoadSongFromMemory(std::span<const uint8_t> bytes, SongLoadReport* report = nullptr,
                         SampleDataHook sampleDataHook = nullptr);
// Opens name through the callbacks, reads the source to its end (the contract in song_reader.h) and
// closes it again before the song is made of those bytes.
Song* LoadSongFromReader(const SongReader& reader, const char* name, SongLoadReport* report = nullptr,
                         SampleDataHook sampleDataHook = nullptr);
Song* LoadSongFromReader(const ContextSongReader& reader, const char* name, SongLoadReport* report = nullptr,
                         SampleDataHook sampleDataHook = nullptr);

// Frees a song; false for null. The default player, which the intro uses, is stopped here if it
// plays the song; a song that any other player plays, renders or walks is refused (false) and stays
// loaded, so that no player reads a freed song: stop those players first. No player may start on
// a song while it is being freed.
bool FreeSong(Song* song);

struct SongDeleter {
  void operator()(Song* song) const { FreeSong(song); }
};
// A song freed when it goes out of scope.
using SongPtr = std::unique_ptr<Song, SongDeleter>;

// A whole file's bytes; false with the reason in *why (which may be null) when it cannot be read.
// A file larger than MaxSongBytes, a directory or a device is refused before anything is read; a
// pipe is read up to the limit.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string* why);
