// The host's run-time controls: tempo, speed and pitch, taken by the thread that fills blocks before
// its next block (TakeControls), and the seeks. A seek's target frame is found here, on the owner's
// thread, by a walk of the song on a player of its own with the settings playback began with; then
// device playback restarts there, and pulled playback hands the frame to the reading thread.
#include <algorithm>
#include <cmath>

#include "pelvoxa/player.h"
#include "player/output/output.h"

namespace {

// Stops a walk before the tick that starts a row of an order position, noting the frame.
class OrderRowSeeker final : public SongWalker {
 public:
  OrderRowSeeker(int32_t order, int32_t row) : order_(order), row_(row) {}
  bool BeforeTick(const PlayState& state) override {
    const int32_t order = state.nextOrderPosition >= 0 ? state.nextOrderPosition : state.orderPosition;
    const int32_t row = state.nextRow >= 0 ? state.nextRow : state.row;
    if (state.tick != 0 || order != order_ || row != row_) return true;
    frame = state.framesMixed;
    return false;
  }
  void AfterTick(const PlayState&) override {}
  int64_t frame = -1;

 private:
  int32_t order_;
  int32_t row_;
};

// Finds the frame at which the row clock reads rows: the tick of row number floor(rows) that the
// fraction falls in, and the frames into it, as the clock counts them (rows are counted from the
// start through loops and jumps, the song going round its own loop).
class RowsSeeker final : public SongWalker {
 public:
  explicit RowsSeeker(double rows) : row_(static_cast<int64_t>(rows)), fraction_(rows - std::floor(rows)) {}
  bool BeforeTick(const PlayState& state) override {
    if (frame >= 0) return false;
    follower_.Before(state);
    return true;
  }
  void AfterTick(const PlayState& state) override {
    follower_.After(state);
    const TickMark& mark = follower_.Mark();
    if (follower_.RowsStarted() - 1 != row_) return;
    const double ticks = fraction_ * mark.ticksInRow;
    if (mark.tick < static_cast<int32_t>(ticks)) return;  // a later tick of the row
    const double into = std::max(ticks - mark.tick, 0.0) * mark.length;
    frame = mark.songFrame + std::min<int64_t>(static_cast<int64_t>(into), mark.length - 1);
  }
  int64_t frame = -1;

 private:
  TickFollower follower_;
  int64_t row_;
  double fraction_;
};

// The walk of a seek, on a player of its own: the playing one's replayer is the mixing thread's.
RenderResult WalkLikePlayback(const Player::State& state, int64_t frames, SongWalker& walker) {
  Player scratch;
  scratch.SetSettings(state.playingSettings);
  return scratch.Walk(state.playing, frames, walker);
}

bool SeekTo(Player::State& state, int64_t frame) {
  if (state.pulled) {
    state.sync.controls.seekFrame.store(frame, std::memory_order_release);
    return true;
  }
  return RestartPlaybackAt(state, frame);
}

}  // namespace

bool Player::SetBpm(int32_t bpm) {
  if (state_->playing == nullptr || bpm < MinTempoBpm || bpm > MaxTempoBpm) return false;
  state_->sync.controls.bpm.store(bpm, std::memory_order_relaxed);
  return true;
}

bool Player::SetSpeed(int32_t speed) {
  if (state_->playing == nullptr || speed < MinTicksPerRow || speed > MaxTicksPerRow) return false;
  state_->sync.controls.speed.store(speed, std::memory_order_relaxed);
  return true;
}

bool Player::SetTempoFactor(double factor) {
  if (!(factor >= MinTempoFactor && factor <= MaxTempoFactor)) return false;
  state_->sync.controls.tempoFactor.store(factor, std::memory_order_relaxed);
  return true;
}

bool Player::SetPitchFactor(double factor) {
  if (!(factor >= MinPitchFactor && factor <= MaxPitchFactor)) return false;
  state_->sync.controls.pitchFactor.store(factor, std::memory_order_relaxed);
  return true;
}

bool Player::SeekToFrame(int64_t frame) {
  State& state = *state_;
  if (state.playing == nullptr || frame < 0 || frame > RenderCapFramesAt(state.playingSettings.rate)) return false;
  return SeekTo(state, frame);
}

bool Player::SeekToOrder(int32_t orderPosition, int32_t row) {
  State& state = *state_;
  const Song* song = state.playing;
  if (song == nullptr || orderPosition < 0 || orderPosition >= std::min<int>(song->songLength, 256) || row < 0) return false;
  OrderRowSeeker seeker(orderPosition, row);
  WalkLikePlayback(state, RenderUntilEnd, seeker);
  return seeker.frame >= 0 && SeekTo(state, seeker.frame);
}

bool Player::SeekToRow(double rows) {
  State& state = *state_;
  // Far beyond any song's rows within the render cap, and within what the count can hold.
  constexpr double MostRows = 1e12;
  if (state.playing == nullptr || !(rows >= 0.0 && rows < MostRows)) return false;
  RowsSeeker seeker(rows);
  WalkLikePlayback(state, RenderCapFramesAt(state.playingSettings.rate), seeker);
  return seeker.frame >= 0 && SeekTo(state, seeker.frame);
}
