// Song sources as callbacks: the five reader callbacks (open, close, read, seek, tell) through which a
// host hands the player a song's bytes, with the argument orders they have always had. A load takes
// them as an argument (load.h); the default player also keeps one installed set (default_player.h).
//
// What a load relies on, and no more:
//   open(name)                returns a handle on the source's first byte, or 0 when it cannot.
//   read(buffer, size, h)     copies up to size bytes from where h stands and moves h on by as many;
//                             returns that count, 0 at the end, below 0 when the source fails.
//   close(h)                  ends the handle.
// A load reads the source once, from its start up to the first read that returns 0 (or, for a
// source whose first SongHeadBytes name no format, no further than those), and takes at most
// MaxSongBytes (load.h): the song has exactly the bytes its reads delivered. seek(h, offset,
// mode) and tell(h) complete the set of five and must be given, but no load calls them, so a seek
// that goes past the end, or a tell that answers a size never read, cannot lend a song bytes it
// does not have.
#pragma once

#include <cstdint>

using SongHandle = std::intptr_t;  // opaque, 0 = failure to open
using SongOpenCallback = SongHandle (*)(const char* name);
using SongCloseCallback = int32_t (*)(SongHandle handle);
using SongReadCallback = int32_t (*)(void* buffer, int32_t size, SongHandle handle);
using SongSeekCallback = int32_t (*)(SongHandle handle, int32_t offset, int32_t mode);
using SongTellCallback = int32_t (*)(SongHandle handle);

constexpr int32_t SeekFromStart = 0;
constexpr int32_t SeekFromCurrent = 1;

// The five callbacks as one value.
struct SongReader {
  SongOpenCallback open;
  SongCloseCallback close;
  SongReadCallback read;
  SongSeekCallback seek;
  SongTellCallback tell;
};

// The same five with a context of the caller's: open receives it beside the name, and the handle
// open returns is what the other four receive, so no callback needs state of its own.
using SongOpenInContextCallback = SongHandle (*)(void* context, const char* name);
struct ContextSongReader {
  void* context;
  SongOpenInContextCallback open;
  SongCloseCallback close;
  SongReadCallback read;
  SongSeekCallback seek;
  SongTellCallback tell;
};
