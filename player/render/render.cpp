// Offline rendering on the block path of playback (FillBlock), and the song-end rule. The end is
// found at the tick that starts the repeated row, so a render stops on that exact frame, not at a
// block boundary.
#include "pelvoxa/render.h"

#include <algorithm>

#include "player/output/output.h"
#include "player/replay/sequencer.h"
#include "pelvoxa/song.h"

bool SongEndWatch::TickRepeatsRow(const Song& song) {
  rowStart_ = song.tick == 0;
  if (!rowStart_) return false;
  // The row this tick starts: the pending targets take effect now.
  order_ = song.nextOrderPosition >= 0 ? song.nextOrderPosition : song.orderPosition;
  row_ = song.nextRow >= 0 ? song.nextRow : song.row;
  if (order_ < 0 || order_ > 255 || row_ < 0 || row_ >= RowsPerOrder) return false;
  const size_t key = static_cast<size_t>(order_) * RowsPerOrder + static_cast<size_t>(row_);
  const bool repeats = played_.test(key);
  played_.set(key);
  return repeats;
}

void SongEndWatch::TickDone(const Song& song) {
  if (!rowStart_) return;
  // Only a pattern loop leaves nextOrderPosition unset and names a row other than the next one.
  const bool loopsBack = song.nextOrderPosition == -1 && song.nextRow >= 0 && song.nextRow <= song.row;
  if (!loopsBack || order_ < 0 || order_ > 255) return;
  for (int32_t row = song.nextRow; row <= std::min(song.row, RowsPerOrder - 1); ++row) {
    played_.reset(static_cast<size_t>(order_) * RowsPerOrder + static_cast<size_t>(row));
  }
}

namespace {

// The render in progress: FillBlock calls the song's tickHandler, which is swapped for Watch while
// a render runs. One render at a time, on one thread.
struct RenderWatch {
  TickHandler songTick = nullptr;
  SongEndWatch rows;
  int64_t endFrame = -1;  // frame at which the song came back to a played row; -1 = not yet
};

RenderWatch* activeWatch = nullptr;

void Watch(Song* song) {
  RenderWatch& watch = *activeWatch;
  if (watch.rows.TickRepeatsRow(*song) && watch.endFrame < 0) watch.endFrame = song->framesMixed;
  watch.songTick(song);
  watch.rows.TickDone(*song);
}

}  // namespace

RenderResult RenderSong(Song* song, int64_t frames, const PcmSink& sink) {
  if (song == nullptr) return {RenderEnd::NoSong, 0};
  if (!BeginOfflineOutput(song)) return {RenderEnd::Busy, 0};
  const bool untilEnd = frames < 0;
  const int64_t limit = untilEnd ? RenderCapFrames : frames;

  RenderWatch watch;
  watch.songTick = song->tickHandler != nullptr ? song->tickHandler : SongTick;
  activeWatch = &watch;
  song->tickHandler = Watch;

  RenderResult result{untilEnd ? RenderEnd::Cap : RenderEnd::Limit, 0};
  while (result.frames < limit) {
    const int32_t block = Output.fillIndex.load(std::memory_order_relaxed);
    FillBlock();
    int64_t stop = limit;
    if (untilEnd && watch.endFrame >= 0 && watch.endFrame < stop) {
      stop = watch.endFrame;
      result.end = RenderEnd::SongEnd;
    }
    const auto count = static_cast<int32_t>(std::min<int64_t>(BlockFrames, stop - result.frames));
    if (count > 0 && !sink(BlockPcm(block), count)) {
      result.end = RenderEnd::Stopped;
      break;
    }
    result.frames += count;
    if (result.frames >= stop) break;
  }

  song->tickHandler = watch.songTick;
  activeWatch = nullptr;
  EndOfflineOutput();
  return result;
}

RenderResult WalkSong(Song* song, int64_t frames, SongWalker& walker) {
  if (song == nullptr) return {RenderEnd::NoSong, 0};
  if (Output.currentSong != nullptr) return {RenderEnd::Busy, 0};
  const bool untilEnd = frames < 0;
  const int64_t limit = untilEnd ? RenderCapFrames : frames;
  ResetReplayer(song);
  SongEndWatch rows;

  // Blocks of BlockFrames from frame 0, as playback mixes them: the song time is truncated run by
  // run, and the runs end at tick and block boundaries alike.
  int64_t walked = 0;
  int32_t inBlock = 0;
  while (walked < limit) {
    if (song->tickFramesLeft == 0) {
      if (rows.TickRepeatsRow(*song) && untilEnd) return {RenderEnd::SongEnd, walked};
      if (!walker.BeforeTick(*song)) return {RenderEnd::Stopped, walked};
      RunSongTick(song);
      rows.TickDone(*song);
      walker.AfterTick(*song);
      song->tickFramesLeft = std::max(song->framesPerTick, 1);
    }
    const auto run = static_cast<int32_t>(
        std::min<int64_t>({song->tickFramesLeft, BlockFrames - inBlock, limit - walked}));
    AdvanceSongClock(song, run);
    song->tickFramesLeft -= run;
    walked += run;
    inBlock = (inBlock + run) % BlockFrames;
  }
  return {untilEnd ? RenderEnd::Cap : RenderEnd::Limit, walked};
}
