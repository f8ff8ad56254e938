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

// Resets the replayer for the song and walks it for frames, or RenderUntilEnd for up to its end (at
// most RenderCapFrames), in blocks of blockFrames. Leaves the replayer where the walk stopped.
RenderResult WalkReplayer(Replayer& replayer, const Song* song, int64_t frames, int32_t blockFrames,
                          SongWalker& walker);
