// The song walk: the replayer's ticks from the song's start exactly as playback meets them, without
// mixing, with the song time advanced run by run across block boundaries as the block filler does.
#pragma once

#include <cstdint>

#include "pelvoxa/render.h"

struct Replayer;

// Stops a walk before the tick that starts the first row of an order position.
class OrderSeeker final : public SongWalker {
 public:
  explicit OrderSeeker(int32_t order) : order_(order) {}
  bool BeforeTick(const PlayState& state) override {
    const int32_t next = state.nextOrderPosition >= 0 ? state.nextOrderPosition : state.orderPosition;
    return !(state.tick == 0 && next == order_);
  }
  void AfterTick(const PlayState&) override {}

 private:
  int32_t order_;
};

// Walks on every tick; only the frame limit and the song's end stop it.
class AnyTick final : public SongWalker {
 public:
  bool BeforeTick(const PlayState&) override { return true; }
  void AfterTick(const PlayState&) override {}
};

// Resets the replayer for the song and walks it on the tick loop in blocks of blockFrames: for
// frames, or, with RenderUntilEnd, up to the end of its passes-th pass (SongEnd), at most the render
// cap at the replayer's rate (Cap) however many passes. Leaves the replayer where the walk stopped.
RenderResult WalkReplayer(Replayer& replayer, const Song* song, int64_t frames, int passes, int32_t blockFrames,
                          SongWalker& walker);
