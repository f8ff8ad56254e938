// Pulled playback: the host's own audio callback pulls the song through Read, on the host's thread,
// with no ring and no thread of the player's. The reader mixes Render's blocks one at a time into a
// block of its own and hands out as many frames as each call asks, so the values are Render's
// whatever the counts. The next block is mixed as soon as the last frame of one is read, so that
// the block the next frame lies in is always mixed: the row clock, the channel states and the
// events answer for the very frame read up to (the latency is zero).
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "pelvoxa/player.h"
#include "player/mix/bits.h"
#include "player/mix/mixer.h"
#include "player/output/output.h"

namespace {

// Sync stamps taken in turn: the queries copy one while the next block's is written.
constexpr int32_t ReadStampCount = 2;

// Hands on the block's events that fall before frame below of the output (read by now): into the
// queue for PollEvents, and to the callback.
void HandOnEvents(Player::State& state, int64_t below) {
  Reading& reading = state.reading;
  SyncState& sync = state.sync;
  BlockEvents& events = reading.blockEvents;
  while (events.delivered < events.count && events.events[static_cast<size_t>(events.delivered)].outputFrame < below) {
    const SongEvent& event = events.events[static_cast<size_t>(events.delivered++)];
    sync.events.Push(event);
    if (sync.activeCallback != nullptr) sync.activeCallback(event, sync.activeCallbackUser);
  }
  if (events.overflowed != 0) {
    reading.dropped.store(reading.dropped.load(std::memory_order_relaxed) + events.overflowed, std::memory_order_relaxed);
    events.overflowed = 0;
  }
}

// The stamp Order, Row, TimeMs and Heard read, as playback's block filler writes it.
void StampBlock(Player::State& state) {
  const Replayer& replayer = state.replayer;
  BlockStamp& stamp = state.output.stamps[0];
  stamp.order.store(replayer.orderPosition, std::memory_order_relaxed);
  stamp.row.store(replayer.row, std::memory_order_relaxed);
  stamp.time.store(replayer.timeMs, std::memory_order_relaxed);
  stamp.frame.store(replayer.framesMixed, std::memory_order_relaxed);
  stamp.speed.store(replayer.speed, std::memory_order_relaxed);
  stamp.bpm.store(replayer.bpm, std::memory_order_relaxed);
  stamp.ended.store(state.end.ended, std::memory_order_relaxed);
  for (int c = 0; c < MaxChannels; ++c) stamp.levels[c].store(state.reading.gains[c], std::memory_order_relaxed);
}

// Mixes the block after the one read, with the host's tempo, speed and pitch taken first.
void MixNextBlock(Player::State& state) {
  Reading& reading = state.reading;
  const int32_t blockFrames = state.output.format.blockFrames;
  TakeControls(state);
  // The shape of the block's values: the player's, with the gain and separation set last
  // (SetGainAndSeparation), taken whole once a block as the ring's filler takes them.
  const uint64_t factors = state.output.ringShapeFactors.load(std::memory_order_relaxed);
  reading.shape = state.output.mixing.sinkShape;
  reading.shape.direct = BitsAs<float>(static_cast<uint32_t>(factors >> 32));
  reading.shape.cross = BitsAs<float>(static_cast<uint32_t>(factors));
  reading.blockEvents.count = 0;
  reading.blockEvents.delivered = 0;
  reading.stampIndex = (reading.stampIndex + 1) % ReadStampCount;
  const int64_t songStart = state.replayer.framesMixed;
  MixBlock(state, reading.mix.get(), nullptr, blockFrames,
           BlockRecord{nullptr, &state.output.syncStamps[reading.stampIndex], reading.gains});
  // Converted when a Read first asks for the block, in the form it asks (as the render converts it).
  reading.pcmReady = false;
  reading.shapedReady = false;
  reading.offset = 0;
  reading.songFrames = blockFrames;
  const int64_t endFrame = state.end.endFrame;
  if (reading.end == ReadEnd::Stop && endFrame >= 0 && endFrame < songStart + blockFrames) {
    reading.songFrames = static_cast<int32_t>(std::max<int64_t>(endFrame - songStart, 0));
  }
  StampBlock(state);
  reading.heardStamp.store(reading.stampIndex, std::memory_order_release);
}

// The song's end under ReadEnd::Stop, at frame end of the output: the end itself is heard there.
void EndSong(Player::State& state, int64_t end) {
  BlockEvents& events = state.reading.blockEvents;
  HandOnEvents(state, end);
  while (events.delivered < events.count) {
    const SongEvent& event = events.events[static_cast<size_t>(events.delivered++)];
    if (event.kind != SongEventKind::SongEnd || event.outputFrame != end) continue;
    state.sync.events.Push(event);
    if (state.sync.activeCallback != nullptr) state.sync.activeCallback(event, state.sync.activeCallbackUser);
  }
  state.reading.ended.store(true, std::memory_order_release);
}

// A seek the owner asked for, taken at the frame read up to: what was mixed past it, and its
// events, are never heard.
void TakeSeek(Player::State& state) {
  std::atomic<int64_t>& request = state.sync.controls.seekFrame;
  if (request.load(std::memory_order_relaxed) < 0) return;
  const int64_t frame = request.exchange(-1, std::memory_order_acquire);
  if (frame < 0) return;
  Reading& reading = state.reading;
  reading.blockEvents.count = 0;
  reading.blockEvents.delivered = 0;
  BeginSongAt(state, state.playing, StartPoint{0, frame}, reading.readFrames.load(std::memory_order_relaxed), false);
  reading.ended.store(false, std::memory_order_relaxed);
  MixNextBlock(state);
  if (reading.songFrames == 0) EndSong(state, reading.readFrames.load(std::memory_order_relaxed));
}

// The block's values as a Read of Value takes them, converted whole (as Render converts it).
template <typename Value>
const Value* BlockValues(Player::State& state) {
  Reading& reading = state.reading;
  const MixSetup& mixing = state.output.mixing;
  const int32_t blockFrames = state.output.format.blockFrames;
  if constexpr (std::is_same_v<Value, float>) {
    if (!reading.shapedReady) ShapeMixToFloat(reading.shaped.get(), reading.mix.get(), blockFrames, reading.shape);
    reading.shapedReady = true;
    return reading.shaped.get();
  } else {
    if (!reading.pcmReady) {
      ConvertMixToPcm(reading.pcm.get(), reading.mix.get(), blockFrames, reading.shape, mixing.options.kernels);
    }
    reading.pcmReady = true;
    return reading.pcm.get();
  }
}

template <typename Value>
int32_t ReadFrames(Player::State& state, Value* out, int32_t frames, int32_t width) {
  Reading& reading = state.reading;
  const int32_t blockFrames = state.output.format.blockFrames;
  int32_t done = 0;
  while (done < frames) {
    const Value* block = BlockValues<Value>(state);
    const int32_t count = std::min(frames - done, reading.songFrames - reading.offset);
    std::memcpy(out + static_cast<size_t>(done) * width, block + static_cast<size_t>(reading.offset) * width,
                static_cast<size_t>(count) * width * sizeof(Value));
    reading.offset += count;
    done += count;
    const int64_t read = reading.readFrames.load(std::memory_order_relaxed) + count;
    reading.readFrames.store(read, std::memory_order_release);
    HandOnEvents(state, read);
    if (reading.offset < reading.songFrames) continue;
    if (reading.songFrames < blockFrames) {
      EndSong(state, read);
      break;
    }
    MixNextBlock(state);
    if (reading.songFrames == 0) {
      EndSong(state, read);
      break;
    }
  }
  return done;
}

template <typename Value>
int32_t ReadInto(Player::State& state, Value* out, int32_t frames) {
  if (out == nullptr || frames <= 0) return 0;
  const bool reading = state.pulled && state.playing != nullptr;
  const int32_t width = reading ? state.playingSettings.channels : state.settings.channels;
  int32_t done = 0;
  if (reading) {
    TakeSeek(state);
    if (!state.sync.paused.load(std::memory_order_relaxed) && !state.reading.ended.load(std::memory_order_relaxed)) {
      done = ReadFrames(state, out, frames, width);
    }
  }
  std::fill(out + static_cast<size_t>(done) * width, out + static_cast<size_t>(frames) * width, Value{0});
  return done;
}

}  // namespace

bool Player::BeginReading(const Song* song, int32_t orderPosition, ReadEnd end) {
  Stop();
  if (song == nullptr || orderPosition < 0 || orderPosition >= std::min<int>(song->songLength, 256)) return false;
  State& state = *state_;
  state.playingSettings = state.settings;
  Output& output = state.output;
  output.format = OutputFormatFor(state.settings.rate, state.settings.bufferMilliseconds);
  output.mixing = MixSetupFor(state.settings, output.firTables, output.filterScratch, output.format.blockFrames);
  output.ringShapeFactors.store(ShapeFactorsOf(output.mixing.ringShape), std::memory_order_relaxed);
  UseProfileFor(state, *song);
  const size_t values = static_cast<size_t>(output.format.blockFrames) * 2;
  Reading& reading = state.reading;
  reading.mix = std::make_unique<float[]>(values);
  reading.pcm = std::make_unique<int16_t[]>(values);
  reading.shaped = std::make_unique<float[]>(values);
  if (!reading.blockEvents.events) reading.blockEvents.events = std::make_unique<SongEvent[]>(BlockEvents::Capacity);
  reading.blockEvents.overflowed = 0;
  output.stamps = std::make_unique<BlockStamp[]>(1);
  output.syncStamps = std::make_unique<SyncStamp[]>(ReadStampCount);
  output.playIndex.store(0, std::memory_order_relaxed);
  reading.end = end;
  reading.stampIndex = ReadStampCount - 1;
  reading.readFrames.store(0, std::memory_order_relaxed);
  reading.dropped.store(0, std::memory_order_relaxed);
  reading.ended.store(false, std::memory_order_relaxed);
  state.sync.paused.store(false, std::memory_order_relaxed);
  state.sync.controls.seekFrame.store(-1, std::memory_order_relaxed);
  state.pulled = true;
  state.playing = song;
  BeginSongAt(state, song, StartPoint{orderPosition, -1}, 0, true);
  MixNextBlock(state);
  if (reading.songFrames == 0) EndSong(state, 0);
  return true;
}

void Player::EndReading() {
  if (state_->pulled) StopPlayback(*state_);
}

bool Player::IsReading() const { return state_->pulled && state_->playing != nullptr; }

int32_t Player::Read(int16_t* pcm, int32_t frames) { return ReadInto(*state_, pcm, frames); }

int32_t Player::Read(float* pcm, int32_t frames) { return ReadInto(*state_, pcm, frames); }

void ReleaseReading(Player::State& state) {
  Reading& reading = state.reading;
  reading.mix.reset();
  reading.pcm.reset();
  reading.shaped.reset();
  reading.blockEvents.count = 0;
  reading.blockEvents.delivered = 0;
  state.output.stamps.reset();
  state.output.syncStamps.reset();
}
