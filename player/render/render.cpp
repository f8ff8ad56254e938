// Offline rendering on the block path of playback (MixBlock) and the song walk, on a player's own
// replayer. The end is found at the tick that starts the repeated row, so a render stops on that
// exact frame, not at a block boundary.
#include <algorithm>
#include <memory>

#include "player/output/output.h"
#include "player/render/song_end.h"
#include "player/render/walk.h"
#include "player/replay/sequencer.h"

namespace {

// The song walk's own end rule, fed every tick.
class WalkWithEnd {
 public:
  WalkWithEnd(const Song& song, SongWalker& walker) : walker_(walker) { rows_.Begin(song); }
  // False when the walk stops before this tick: the song ended (when that is asked) or the walker said so.
  bool BeforeTick(const Replayer& replayer, bool stopAtEnd, RenderEnd& end) {
    if (rows_.TickRepeatsRow(replayer) && stopAtEnd) {
      end = RenderEnd::SongEnd;
      return false;
    }
    if (!walker_.BeforeTick(replayer)) {
      end = RenderEnd::Stopped;
      return false;
    }
    return true;
  }
  void AfterTick(const Replayer& replayer) {
    rows_.TickDone(replayer);
    walker_.AfterTick(replayer);
  }

 private:
  SongWalker& walker_;
  SongEndWatch rows_;
};

// Passes counted by PassCounter: the walk stops before the tick that starts pass passes + 1.
class PassWalker final : public SongWalker {
 public:
  PassWalker(const Song& song, int passes) : passes_(passes) { counter_.Begin(song); }
  bool BeforeTick(const PlayState& state) override {
    if (counter_.TickStartsPass(state) && ++ended_ == passes_) return false;
    return true;
  }
  void AfterTick(const PlayState& state) override { counter_.TickDone(state); }

 private:
  PassCounter counter_;
  int passes_;
  int ended_ = 0;
};

// Whatever a render leaves behind is released on every way out, a throwing sink included.
struct RenderBuffers {
  explicit RenderBuffers(int32_t blockFrames)
      : mix(std::make_unique<float[]>(static_cast<size_t>(blockFrames) * 2)),
        pcm(std::make_unique<int16_t[]>(static_cast<size_t>(blockFrames) * 2)) {}
  std::unique_ptr<float[]> mix;
  std::unique_ptr<int16_t[]> pcm;
};

}  // namespace

RenderResult WalkReplayer(Replayer& replayer, const Song* song, int64_t frames, int32_t blockFrames,
                          SongWalker& walker) {
  const bool untilEnd = frames < 0;
  const int64_t limit = untilEnd ? RenderCapFrames * replayer.mixRate / MixRate : frames;
  ResetReplayer(replayer, song);
  WalkWithEnd watch(*song, walker);

  // Blocks of blockFrames from frame 0, as playback mixes them: the song time is truncated run by
  // run, and the runs end at tick and block boundaries alike.
  int64_t walked = 0;
  int32_t inBlock = 0;
  RenderEnd end = untilEnd ? RenderEnd::Cap : RenderEnd::Limit;
  while (walked < limit) {
    if (replayer.tickFramesLeft == 0) {
      if (!watch.BeforeTick(replayer, untilEnd, end)) return {end, walked};
      RunSongTick(replayer);
      watch.AfterTick(replayer);
      replayer.tickFramesLeft = std::max(replayer.framesPerTick, 1);
    }
    const auto run = static_cast<int32_t>(
        std::min<int64_t>({replayer.tickFramesLeft, blockFrames - inBlock, limit - walked}));
    AdvanceSongClock(replayer, run);
    replayer.tickFramesLeft -= run;
    walked += run;
    inBlock = (inBlock + run) % blockFrames;
  }
  return {end, walked};
}

RenderResult Player::Render(const Song* song, int64_t frames, const PcmSink& sink) {
  if (song == nullptr) return {RenderEnd::NoSong, 0};
  State& state = *state_;
  if (state.playing != nullptr) return {RenderEnd::Busy, 0};
  const OutputFormat format = OutputFormatFor(state.settings.rate, state.settings.bufferMilliseconds);
  state.output.format = format;
  state.output.mixing = MixSetupFor(state.settings, state.output.firTables);
  state.replayer.mixRate = format.rate;
  UseProfileFor(state, *song);
  ResetReplayer(state.replayer, song);
  state.end = EndWatch{};
  state.end.rows.Begin(*song);

  const bool untilEnd = frames < 0;
  const int64_t limit = untilEnd ? RenderCapFrames * format.rate / MixRate : frames;
  RenderBuffers buffers(format.blockFrames);
  RenderResult result{untilEnd ? RenderEnd::Cap : RenderEnd::Limit, 0};
  while (result.frames < limit) {
    MixBlock(state, buffers.mix.get(), buffers.pcm.get(), format.blockFrames, nullptr);
    int64_t stop = limit;
    if (untilEnd && state.end.endFrame >= 0 && state.end.endFrame < stop) {
      stop = state.end.endFrame;
      result.end = RenderEnd::SongEnd;
    }
    const auto count = static_cast<int32_t>(std::min<int64_t>(format.blockFrames, stop - result.frames));
    if (count > 0 && !sink(buffers.pcm.get(), count)) {
      result.end = RenderEnd::Stopped;
      break;
    }
    result.frames += count;
    if (result.frames >= stop) break;
  }
  return result;
}

RenderResult Player::Walk(const Song* song, int64_t frames, SongWalker& walker) {
  if (song == nullptr) return {RenderEnd::NoSong, 0};
  State& state = *state_;
  if (state.playing != nullptr) return {RenderEnd::Busy, 0};
  const OutputFormat format = OutputFormatFor(state.settings.rate);
  state.replayer.mixRate = format.rate;
  UseProfileFor(state, *song);
  return WalkReplayer(state.replayer, song, frames, format.blockFrames, walker);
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
  PassWalker counter(*song, passes);
  const RenderResult walk = Walk(song, RenderCapFrames * state_->settings.rate / MixRate * passes, counter);
  return walk.end == RenderEnd::Stopped ? walk.frames : -1;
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
