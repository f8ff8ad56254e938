// The host's queries of what is heard beside the sound: the row clock and the channel states from
// the sync stamp of the block the frame heard lies in, and the events from the queue. They run on
// the owner's thread while the mixing (or reading) thread writes stamps and pushes events, and
// never wait for it: a stamp rewritten under a copy is copied again.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pelvoxa/player.h"
#include "player/output/output.h"

namespace {

// Copies of a stamp are tried this often before a query gives up; each try fails only when the
// thread that mixes rewrites that very stamp meanwhile, which takes it a block's time at least.
constexpr int CopyTries = 16;

// Device playback: the frame heard, from the device between the mixing thread's polls, never before
// the mixing thread's last reading nor past what the ring holds.
int64_t DeviceHeardFrame(const Player::State& state) {
  const Output& output = state.output;
  int64_t heard = output.playedFrames.load(std::memory_order_acquire);
  if (output.device) heard = std::max(heard, output.device->FramesHeardNow());
  return std::clamp<int64_t>(heard, 0, output.filledFrames.load(std::memory_order_acquire));
}

// The output frame heard and the stamp of the block it lies in (the block before, when the device
// has played all that was mixed). False when nothing plays.
bool HeardStamp(const Player::State& state, int64_t& heard, const SyncStamp*& stamp) {
  if (state.playing == nullptr || !state.output.syncStamps) return false;
  if (state.pulled) {
    heard = state.reading.readFrames.load(std::memory_order_acquire);
    stamp = &state.output.syncStamps[state.reading.heardStamp.load(std::memory_order_acquire)];
    return true;
  }
  const OutputFormat& format = state.output.format;
  heard = DeviceHeardFrame(state);
  const int64_t filled = state.output.filledFrames.load(std::memory_order_acquire);
  const int64_t frame = heard < filled ? heard : std::max<int64_t>(heard - 1, 0);
  stamp = &state.output.syncStamps[frame / format.blockFrames % format.blockCount];
  return true;
}

// Whether the stamp covers the frame heard: it was written for that block and not since rewritten.
bool Covers(const StampHead& head, int64_t heard) {
  return head.frames > 0 && heard >= head.outputStart && heard <= head.outputStart + head.frames;
}

RowClock ClockAt(const StampHead& head, const TickMark* marks, int64_t heard, int32_t rate) {
  int32_t i = std::clamp(head.markCount, 1, MaxTickMarks) - 1;
  while (i > 0 && marks[i].outputFrame > heard) --i;
  const TickMark& mark = marks[i];
  RowClock clock;
  clock.order = mark.order;
  clock.pattern = mark.pattern;
  clock.row = mark.row;
  clock.tick = mark.tick;
  clock.speed = mark.speed;
  clock.bpm = mark.bpm;
  const int64_t into = std::clamp<int64_t>(heard - mark.outputFrame, 0, mark.length);
  const double ofTick = mark.length > 0 ? static_cast<double>(into) / mark.length : 0.0;
  const double fraction = (mark.tick + ofTick) / std::max(mark.ticksInRow, 1);
  clock.rowFraction = std::clamp(fraction, 0.0, std::nextafter(1.0, 0.0));
  clock.rows = static_cast<double>(mark.rowIndex) + clock.rowFraction;
  clock.frame = head.songStart + (heard - head.outputStart);
  clock.seconds = static_cast<double>(clock.frame) / rate;
  clock.outputFrame = heard;
  clock.ended = head.endFrame >= 0 && clock.frame >= head.endFrame;
  return clock;
}

}  // namespace

bool Player::IsPlaying() const {
  const State& state = *state_;
  if (state.playing == nullptr || state.sync.paused.load(std::memory_order_relaxed)) return false;
  return !(state.pulled && state.reading.ended.load(std::memory_order_acquire));
}

int64_t Player::LatencyFrames() const {
  const State& state = *state_;
  if (state.playing == nullptr || state.pulled) return 0;
  return std::max<int64_t>(state.output.filledFrames.load(std::memory_order_acquire) - DeviceHeardFrame(state), 0);
}

bool Player::CopyRowClock(RowClock& clock) const {
  const State& state = *state_;
  for (int attempt = 0; attempt < CopyTries; ++attempt) {
    int64_t heard = 0;
    const SyncStamp* stamp = nullptr;
    if (!HeardStamp(state, heard, stamp)) return false;
    StampHead head;
    TickMark marks[MaxTickMarks];
    const bool whole = ReadVersioned(stamp->version, [&] {
      head = stamp->head.Load();
      const int32_t count = std::clamp(head.markCount, 0, MaxTickMarks);
      for (int32_t i = 0; i < count; ++i) marks[i] = stamp->marks[i].Load();
    });
    if (!whole || !Covers(head, heard) || head.markCount < 1) continue;
    clock = ClockAt(head, marks, heard, state.playingSettings.rate);
    clock.playing = IsPlaying();
    return true;
  }
  return false;
}

bool Player::CopyChannelStates(ChannelStates& states) const {
  const State& state = *state_;
  for (int attempt = 0; attempt < CopyTries; ++attempt) {
    int64_t heard = 0;
    const SyncStamp* stamp = nullptr;
    if (!HeardStamp(state, heard, stamp)) return false;
    StampHead head;
    ChannelState channels[MaxChannels];
    const bool whole = ReadVersioned(stamp->version, [&] {
      head = stamp->head.Load();
      const int32_t count = std::clamp(head.channels, 0, MaxChannels);
      for (int32_t c = 0; c < count; ++c) channels[c] = stamp->channels[c].Load();
    });
    if (!whole || !Covers(head, heard)) continue;
    states.channels = std::clamp(head.channels, 0, MaxChannels);
    states.frame = head.songStart + head.frames;
    std::copy(channels, channels + states.channels, states.channel);
    return true;
  }
  return false;
}

int32_t Player::PollEvents(SongEvent* events, int32_t capacity) {
  State& state = *state_;
  SyncState& sync = state.sync;
  if (events == nullptr || capacity <= 0 || !sync.events.Prepared()) return 0;
  // Pulled playback queues only what was read; device playback what was mixed, heard once the
  // device has played past it.
  int64_t heard = INT64_MAX;
  if (state.playing != nullptr && !state.pulled) {
    heard = DeviceHeardFrame(state) - 1;
  } else if (state.playing == nullptr && sync.heardAtStop != INT64_MAX) {
    heard = sync.heardAtStop - 1;
  }
  int64_t dropped = sync.dropped.load(std::memory_order_relaxed);
  const int32_t taken = sync.events.Take(sync.pollCursor, events, capacity, heard, dropped);
  sync.dropped.store(dropped, std::memory_order_relaxed);
  return taken;
}

int64_t Player::DroppedEvents() const {
  const State& state = *state_;
  return state.sync.dropped.load(std::memory_order_relaxed) + state.reading.dropped.load(std::memory_order_relaxed);
}

void Player::SetEventKinds(uint32_t kinds) { state_->sync.kinds = kinds & AllSongEvents; }

void Player::SetEventCallback(SongEventCallback callback, void* user) {
  state_->sync.callback = callback;
  state_->sync.callbackUser = user;
}
