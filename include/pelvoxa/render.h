// Offline rendering: a song mixed on the same block path as playback, without device or thread,
// as fast as the mixer goes; and the rule every tool uses for where a song ends.
//
//   RenderSong(song, RenderUntilEnd, [&](const int16_t* pcm, int32_t frames) {
//     return sf_writef_short(file, pcm, frames) == frames;
//   });
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>

#include "pelvoxa/settings.h"

struct Song;

// A song ends the first time playback comes back to an order position and row it has already
// played, other than by a pattern loop (E6x) repeating its rows: the end of the order list going
// to the restart position, or a jump or break backward. Feed it every tick of the song.
class SongEndWatch {
 public:
  // Before the tick: true when the tick starts a row that has been played already.
  bool TickRepeatsRow(const Song& song);
  // After the tick: a pattern loop that jumps back frees its rows to be played again.
  void TickDone(const Song& song);

 private:
  static constexpr int RowsPerOrder = 256;
  std::bitset<256 * RowsPerOrder> played_;
  bool rowStart_ = false;
  int32_t order_ = 0;
  int32_t row_ = 0;
};

// Songs that never come back to a played row stop after this long.
constexpr int64_t RenderCapFrames = int64_t{30} * 60 * MixRate;
// Frame count that asks RenderSong to stop where the song ends.
constexpr int64_t RenderUntilEnd = -1;

// Receives the rendered PCM (frames x 2 values, left first) in order; false stops the render.
using PcmSink = std::function<bool(const int16_t* pcm, int32_t frames)>;

enum class RenderEnd {
  SongEnd,  // the song came back to a played row; the last frame is the one before it
  Limit,    // the frame count asked for was rendered
  Cap,      // RenderCapFrames rendered before the song ended
  Stopped,  // the sink said stop
  Busy,     // a song is playing: rendering and playing are exclusive
  NoSong,   // null song
};

struct RenderResult {
  RenderEnd end;
  int64_t frames;  // frames handed to the sink
};

// Renders the song from its start: frames of output, or RenderUntilEnd for up to the frame where
// the song ends (at most RenderCapFrames). Leaves the song stopped.
RenderResult RenderSong(Song* song, int64_t frames, const PcmSink& sink);

// A walk through the song without mixing: the replayer's ticks exactly as playback meets them, the
// song time advanced run by run across block boundaries as FillBlock does, and the same end rule, at
// the cost of the ticks alone. BeforeTick sees the song before each tick and may stop the walk there
// (false); AfterTick sees it after the tick.
struct SongWalker {
  virtual ~SongWalker() = default;
  virtual bool BeforeTick(const Song& song) = 0;
  virtual void AfterTick(const Song& song) = 0;
};

// Walks the song from its start for frames, or RenderUntilEnd for up to its end (at most
// RenderCapFrames). The result's frames are the frames walked; Stopped when the walker stopped it,
// Busy while a song plays. Leaves the replayer in the state the walk reached.
RenderResult WalkSong(Song* song, int64_t frames, SongWalker& walker);
