// Offline rendering on the block path of playback (MixBlock) and the song walk, on a player's own
// replayer, both on the tick loop (tick_loop.h). The end is found at the tick that starts the
// repeated row, so a render stops on that exact frame, not at a block boundary.
#include <algorithm>
#include <memory>
#include <type_traits>

#include "player/mix/mixer.h"
#include "player/output/output.h"
#include "player/render/tick_loop.h"
#include "player/render/walk.h"
#include "player/replay/sequencer.h"

namespace {

// The walk's side of the tick loop: the walker sees every tick, and the walk stops before the tick
// that ends the passes asked for (none: it never stops at the song's end).
class WalkHooks final : public TickLoopHooks {
 public:
  WalkHooks(SongWalker& walker, int passes) : walker_(walker), passes_(passes) {}
  bool BeforeTick(const Replayer& replayer, bool endsPass) override {
    if (endsPass && ++ended_ == passes_) {
      end = RenderEnd::SongEnd;
      return false;
    }
    if (!walker_.BeforeTick(replayer)) {
      end = RenderEnd::Stopped;
      return false;
    }
    return true;
  }
  void AfterTick(const Replayer& replayer) override { walker_.AfterTick(replayer); }
  RenderEnd end = RenderEnd::Limit;

 private:
  SongWalker& walker_;
  int passes_;
  int ended_ = 0;
};

// Whatever a render leaves behind is released on every way out, a throwing sink included.
struct RenderBuffers {
  explicit RenderBuffers(int32_t blockFrames)
      : mix(std::make_unique<float[]>(static_cast<size_t>(blockFrames) * 2)),
        pcm(std::make_unique<int16_t[]>(static_cast<size_t>(blockFrames) * 2)),
        shaped(std::make_unique<float[]>(static_cast<size_t>(blockFrames) * 2)) {}
  std::unique_ptr<float[]> mix;
  std::unique_ptr<int16_t[]> pcm;
  std::unique_ptr<float[]> shaped;
};

}  // namespace

int64_t RenderCapFramesAt(int32_t rate) { return RenderCapFrames * rate / MixRate; }

RenderResult WalkReplayer(Replayer& replayer, const Song* song, int64_t frames, int passes, int32_t blockFrames,
                          SongWalker& walker) {
  const bool untilEnd = frames < 0;
  const int64_t limit = untilEnd ? RenderCapFramesAt(replayer.mixRate) : frames;
  ResetReplayer(replayer, song);
  SongEndWatch watch;
  watch.Begin(*song);
  WalkHooks hooks(walker, untilEnd ? passes : 0);
  if (untilEnd) hooks.end = RenderEnd::Cap;

  // Blocks of blockFrames from frame 0, as playback mixes them: the song time is truncated run by
  // run, and the runs end at tick and block boundaries alike.
  int64_t walked = 0;
  while (walked < limit) {
    const auto block = static_cast<int32_t>(std::min<int64_t>(blockFrames, limit - walked));
    const int32_t run = RunTicks(replayer, watch, block, hooks);
    walked += run;
    if (run < block) return {hooks.end, walked};
  }
  return {untilEnd ? RenderEnd::Cap : RenderEnd::Limit, walked};
}

namespace {

// One render on the block path of playback, from the song's start or an exact frame: each block is
// mixed by MixBlock and handed to deliver(mix, count), which converts its first count frames for
// the sink and says whether to go on. The 16-bit and the float render differ only in that step.
// The render stops after limit frames (reporting limitEnd), or where the end rule, watching from
// the start frame, finds the song's end when watchEnd is set.
struct RenderSpan {
  int64_t startFrame = 0;
  int64_t limit = 0;
  RenderEnd limitEnd = RenderEnd::Limit;
  bool watchEnd = false;
};

template <typename Deliver>
RenderResult RenderBlocks(Player::State& state, const Song* song, const RenderSpan& span, Deliver&& deliver) {
  BeginRenderAt(state, song, span.startFrame);
  const OutputFormat& format = state.output.format;
  RenderBuffers buffers(format.blockFrames);
  RenderResult result{span.limitEnd, 0};
  while (result.frames < span.limit) {
    MixBlock(state, buffers.mix.get(), nullptr, format.blockFrames, BlockRecord{});
    int64_t stop = span.limit;
    if (span.watchEnd && state.end.endFrame >= 0 && state.end.endFrame < stop) {
      stop = state.end.endFrame;
      result.end = RenderEnd::SongEnd;
    }
    const auto count = static_cast<int32_t>(std::min<int64_t>(format.blockFrames, stop - result.frames));
    if (count > 0 && !deliver(buffers, count)) {
      result.end = RenderEnd::Stopped;
      break;
    }
    result.frames += count;
    if (result.frames >= stop) break;
  }
  return result;
}

template <typename Sink>
RenderResult RenderWith(Player::State& state, const RenderSpan& span, const Song* song, const Sink& sink) {
  if constexpr (std::is_same_v<Sink, PcmSink>) {
    return RenderBlocks(state, song, span, [&](RenderBuffers& buffers, int32_t count) {
      ConvertMixToPcm(buffers.pcm.get(), buffers.mix.get(), count, state.output.mixing.sinkShape,
                      state.output.mixing.options.kernels);
      return sink(buffers.pcm.get(), count);
    });
  } else {
    return RenderBlocks(state, song, span, [&](RenderBuffers& buffers, int32_t count) {
      ShapeMixToFloat(buffers.shaped.get(), buffers.mix.get(), count, state.output.mixing.sinkShape);
      return sink(buffers.shaped.get(), count);
    });
  }
}

template <typename Sink>
RenderResult RenderFrom(Player& player, const Song* song, int64_t startFrame, int64_t frames, const Sink& sink) {
  if (song == nullptr) return {RenderEnd::NoSong, 0};
  Player::State& state = player.state();
  if (state.playing != nullptr) return {RenderEnd::Busy, 0};
  const SongInUse use(song);
  const int64_t cap = RenderCapFramesAt(state.settings.rate);
  if (startFrame < 0 || startFrame > cap) return {RenderEnd::BadStart, 0};
  RenderSpan span{startFrame, frames, RenderEnd::Limit, false};
  if (frames < 0 && startFrame == 0) {
    span = {0, cap, RenderEnd::Cap, true};
  } else if (frames < 0) {
    // The end rule watching from a later frame has not seen the rows before it: where the song ends
    // as it plays from its start is found by a walk (ticks only) first.
    const int64_t length = player.SongLengthFrames(song);
    span = length < 0 ? RenderSpan{startFrame, cap - startFrame, RenderEnd::Cap, false}
                      : RenderSpan{startFrame, std::max<int64_t>(length - startFrame, 0), RenderEnd::SongEnd, false};
  }
  return RenderWith(state, span, song, sink);
}

}  // namespace

RenderResult Player::Render(const Song* song, int64_t frames, const PcmSink& sink) {
  return RenderFrom(*this, song, 0, frames, sink);
}

RenderResult Player::Render(const Song* song, int64_t frames, const FloatPcmSink& sink) {
  return RenderFrom(*this, song, 0, frames, sink);
}

RenderResult Player::RenderAt(const Song* song, int64_t startFrame, int64_t frames, const PcmSink& sink) {
  return RenderFrom(*this, song, startFrame, frames, sink);
}

RenderResult Player::RenderAt(const Song* song, int64_t startFrame, int64_t frames, const FloatPcmSink& sink) {
  return RenderFrom(*this, song, startFrame, frames, sink);
}

RenderResult Player::Walk(const Song* song, int64_t frames, SongWalker& walker) {
  if (song == nullptr) return {RenderEnd::NoSong, 0};
  State& state = *state_;
  if (state.playing != nullptr) return {RenderEnd::Busy, 0};
  const SongInUse use(song);
  const OutputFormat format = OutputFormatFor(state.settings.rate);
  state.replayer.mixRate = format.rate;
  UseProfileFor(state, *song);
  return WalkReplayer(state.replayer, song, frames, 1, format.blockFrames, walker);
}

PlaybackProfile Player::ProfileFor(const Song& song) const {
  return ProfileForSong(state_->settings.profile, song);
}

RenderResult RenderSong(const Song* song, int64_t frames, const PcmSink& sink) {
  Player player;
  return player.Render(song, frames, sink);
}

RenderResult WalkSong(const Song* song, int64_t frames, SongWalker& walker) {
  Player player;
  return player.Walk(song, frames, walker);
}

int64_t Player::SongLengthFrames(const Song* song, int passes) {
  if (song == nullptr || passes < 1) return -1;
  State& state = *state_;
  if (state.playing != nullptr) return -1;
  const SongInUse use(song);
  const OutputFormat format = OutputFormatFor(state.settings.rate);
  state.replayer.mixRate = format.rate;
  UseProfileFor(state, *song);
  // However many passes, the walk stops at the one render cap.
  AnyTick walker;
  const RenderResult walk = WalkReplayer(state.replayer, song, RenderUntilEnd, passes, format.blockFrames, walker);
  return walk.end == RenderEnd::SongEnd ? walk.frames : -1;
}

int64_t Player::OrderStartFrame(const Song* song, int32_t orderPosition) {
  if (song == nullptr || orderPosition < 0 || orderPosition >= std::min<int>(song->songLength, 256)) return -1;
  OrderSeeker seeker(orderPosition);
  const RenderResult walk = Walk(song, RenderUntilEnd, seeker);
  return walk.end == RenderEnd::Stopped ? walk.frames : -1;
}

int64_t SongLengthFrames(const Song* song, int passes) {
  Player player;
  return player.SongLengthFrames(song, passes);
}
