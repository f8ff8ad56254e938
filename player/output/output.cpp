// Playback for one player: the block filler, the mixing thread, starting and stopping the device.
// The replayer runs through RunSongTick, the mixer through MixVoices; the device is whatever the
// player's factory opens (audio_device.h).
#include "player/output/output.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "player/mix/mixer.h"
#include "player/render/tick_loop.h"
#include "player/render/walk.h"
#include "player/replay/sequencer.h"

namespace {

// The bits of a float as an integer and back (std::bit_cast, which the web toolchain's library lacks).
template <typename To, typename From>
To BitsAs(From value) {
  static_assert(sizeof(To) == sizeof(From));
  To result;
  std::memcpy(&result, &value, sizeof result);
  return result;
}

}  // namespace

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(5);
// Real-time priority of the mixing thread: above ordinary threads, below the system's own.
constexpr int MixingPriority = 10;

void AllocateRing(Output& output) {
  const OutputFormat& format = output.format;
  output.ring = std::make_unique<int16_t[]>(static_cast<size_t>(format.ringFrames) * 2);
  // 256 bytes to spare, so that the start can move up to a 16-byte boundary.
  constexpr size_t spare = 256 / sizeof(float);
  output.mixStorage = std::make_unique<float[]>(static_cast<size_t>(format.ringFrames) * 2 + spare);
  const auto address = reinterpret_cast<uintptr_t>(output.mixStorage.get());
  output.mix = output.mixStorage.get() + ((address + 15) / 16 * 16 - address) / sizeof(float);
  output.stamps = std::make_unique<BlockStamp[]>(static_cast<size_t>(format.blockCount));
  output.fillIndex.store(0, std::memory_order_relaxed);
  output.playIndex.store(0, std::memory_order_relaxed);
  output.filledFrames.store(0, std::memory_order_relaxed);
}

// The device has stopped and the thread has ended: nothing touches the ring any more.
void ReleaseRing(Output& output) {
  output.mix = nullptr;
  output.mixStorage.reset();
  output.ring.reset();
  output.stamps.reset();
  output.fillIndex.store(0, std::memory_order_relaxed);
  output.playIndex.store(0, std::memory_order_relaxed);
  output.filledFrames.store(0, std::memory_order_relaxed);
}

void FillWholeRing(Player::State& state) {
  for (int32_t b = 0; b < state.output.format.blockCount; ++b) FillBlock(state);
  state.output.filledFrames.store(state.output.format.ringFrames, std::memory_order_release);
}

// The mixing thread asks for real-time scheduling; where the process may not have it, the thread
// runs on at normal priority, which only makes late refills likelier.
void RaisePriority(std::thread& thread) {
  sched_param parameter{};
  parameter.sched_priority = std::clamp(MixingPriority, sched_get_priority_min(SCHED_FIFO),
                                        sched_get_priority_max(SCHED_FIFO));
  pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &parameter);
}

// Brings the ring up to a full loop ahead of the block the device is playing. In steady state that
// refills just the blocks played since the last poll.
void RefillPlayedBlocks(Player::State& state, int64_t played) {
  Output& output = state.output;
  const OutputFormat& format = output.format;
  if (played < 0) played = 0;
  const int64_t target = played - played % format.blockFrames + format.ringFrames;
  int64_t filled = output.filledFrames.load(std::memory_order_relaxed);
  // A device that ran more than a ring past the last refill (the thread was held up for over two
  // seconds) has replayed old blocks; the refill resumes a whole number of loops later, so that at
  // most one ring is mixed in the burst.
  if (target - filled > format.ringFrames) {
    filled += (target - filled - 1) / format.ringFrames * format.ringFrames;
    output.filledFrames.store(filled, std::memory_order_release);
  }
  while (filled < target) {
    const int32_t block = output.fillIndex.load(std::memory_order_relaxed);
    // The queries move to the next block before this one is rewritten: its stamp is about to jump a
    // ring ahead of what is heard.
    output.playIndex.store(block + 1 == format.blockCount ? 0 : block + 1, std::memory_order_release);
    output.mixBusy.store(true, std::memory_order_relaxed);
    FillBlock(state);
    output.mixBusy.store(false, std::memory_order_release);
    filled += format.blockFrames;
    output.filledFrames.store(filled, std::memory_order_release);
  }
}

void MixingThread(Player::State* state) {
  Output& output = state->output;
  while (!output.stopRequest.load(std::memory_order_acquire)) {
    RefillPlayedBlocks(*state, output.device->PlayedFrames());
    std::this_thread::sleep_for(PollInterval);
  }
}

// The voices of muted channels: channel k plays on voice k and its twin k + 32.
uint64_t SilentVoicesOf(uint32_t mutedChannels) {
  return uint64_t{mutedChannels} | (uint64_t{mutedChannels} << MaxChannels);
}

// The walk to a seek target moves the voices' notes on without mixing them: playback after the seek
// starts from silence, as a fresh start leaves the pool.
void SilenceVoices(Replayer& replayer) {
  for (int i = 0; i < VoiceCount; ++i) {
    replayer.voices[i] = Voice{};
    replayer.voices[i].index = i;
    replayer.voices[i].step = 1;
  }
}

// Where playback is to begin: the first row of an order position, or an exact frame.
struct StartPoint {
  int32_t orderPosition = 0;
  int64_t frame = -1;  // -1: the order position
};

// The replayer where playback is to begin: the song's start; the first row of an order position as
// the song reaches it (a position the song never reaches by itself starts afresh there); or a frame,
// reached by the song played from its start.
void PositionReplayer(Player::State& state, const Song* song, const StartPoint& start) {
  Replayer& replayer = state.replayer;
  replayer.mixRate = state.output.format.rate;
  const int32_t blockFrames = state.output.format.blockFrames;
  if (start.frame > 0) {
    AnyTick walker;
    WalkReplayer(replayer, song, start.frame, 1, blockFrames, walker);
    SilenceVoices(replayer);
    return;
  }
  if (start.frame == 0 || start.orderPosition == 0) {
    ResetReplayer(replayer, song);
    return;
  }
  OrderSeeker seeker(start.orderPosition);
  if (WalkReplayer(replayer, song, RenderUntilEnd, 1, blockFrames, seeker).end == RenderEnd::Stopped) {
    SilenceVoices(replayer);
  } else {
    ResetReplayer(replayer, song);
    replayer.nextOrderPosition = start.orderPosition;
  }
}

}  // namespace

OutputFormat OutputFormatFor(int32_t rate, int32_t bufferMilliseconds) {
  OutputFormat format;
  format.rate = rate;
  format.blockFrames = (rate * 20 / 1000 + 3) / 4 * 4;
  format.ringFrames = std::max(bufferMilliseconds / 20, 1) * format.blockFrames * 2;
  format.blockCount = format.ringFrames / format.blockFrames;
  format.rampLength = static_cast<int32_t>(int64_t{rate} * 128 / 44100);
  return format;
}

void UseProfileFor(Player::State& state, const Song& song) {
  UseProfile(state.replayer, ProfileForSong(state.settings.profile, song));
}

MixSetup MixSetupFor(const PlayerSettings& settings, FirTables& firTables) {
  firTables.Prepare(settings.interpolation);
  MixSetup setup;
  setup.options = {settings.interpolation, MixKernelsOf(MixKernelSet::Fastest), &firTables};
  setup.ringShape = OutputShapeFor(settings.stereoSeparation, settings.gainDb, settings.channels, true);
  setup.sinkShape = OutputShapeFor(settings.stereoSeparation, settings.gainDb, settings.channels, false);
  setup.channels = settings.channels;
  return setup;
}

namespace {

// The block filler's side of the tick loop: the end rule noted where it first holds, the voices
// mixed between ticks, each channel's level taken.
class BlockMixer final : public TickLoopHooks {
 public:
  BlockMixer(Player::State& state, float* mix, uint8_t* levels)
      : state_(state),
        mix_(mix),
        levels_(levels),
        silent_(SilentVoicesOf(state.mutedChannels.load(std::memory_order_relaxed))) {}
  bool BeforeTick(const Replayer& replayer, bool endsPass) override {
    if (endsPass && !state_.end.ended) {
      state_.end.ended = true;
      state_.end.endFrame = replayer.framesMixed;
    }
    return true;
  }
  void Run(int32_t offset, int32_t frames) override {
    const MixSetup& mixing = state_.output.mixing;
    MixVoices(state_.replayer.voices, mix_ + 2 * static_cast<size_t>(offset), frames, state_.output.format.rampLength,
              silent_, mixing.options);
    if (levels_ != nullptr) TakeLevels(state_.replayer, levels_);
  }

 private:
  Player::State& state_;
  float* mix_;
  uint8_t* levels_;
  uint64_t silent_;
};

}  // namespace

void TakeLevels(const Replayer& replayer, uint8_t* levels) {
  const int channels = std::min<int>(replayer.song->channelCount, MaxChannels);
  for (int c = 0; c < channels; ++c) {
    for (const Voice* voice : {&replayer.voices[c], &replayer.voices[c + MaxChannels]}) {
      if (voice->sample == nullptr) continue;
      const int32_t gain = std::clamp(std::max(voice->currentVolumeLeft, voice->currentVolumeRight) / 256, 0, 255);
      levels[c] = std::max(levels[c], static_cast<uint8_t>(gain));
    }
  }
}

void MixBlock(Player::State& state, float* mix, int16_t* pcm, int32_t frames, uint8_t* levels) {
  const MixSetup& mixing = state.output.mixing;
  ClearMix(mix, frames, mixing.options.kernels);
  BlockMixer mixer(state, mix, levels);
  RunTicks(state.replayer, state.end.rows, frames, mixer);
  if (pcm != nullptr) ConvertMixToPcm(pcm, mix, frames, mixing.sinkShape, mixing.options.kernels);
}

void FillBlock(Player::State& state) {
  Output& output = state.output;
  const Replayer& replayer = state.replayer;
  const int32_t blockFrames = output.format.blockFrames;
  const int32_t block = output.fillIndex.load(std::memory_order_relaxed);
  float* slice = output.mix + static_cast<size_t>(block) * blockFrames * 2;
  uint8_t levels[MaxChannels] = {};
  MixBlock(state, slice, nullptr, blockFrames, levels);

  BlockStamp& stamp = output.stamps[block];
  stamp.order.store(replayer.orderPosition, std::memory_order_relaxed);
  stamp.row.store(replayer.row, std::memory_order_relaxed);
  stamp.time.store(replayer.timeMs, std::memory_order_relaxed);
  stamp.frame.store(replayer.framesMixed, std::memory_order_relaxed);
  stamp.speed.store(replayer.speed, std::memory_order_relaxed);
  stamp.bpm.store(replayer.bpm, std::memory_order_relaxed);
  stamp.ended.store(state.end.ended, std::memory_order_relaxed);
  for (int c = 0; c < MaxChannels; ++c) stamp.levels[c].store(levels[c], std::memory_order_relaxed);
  if (const Player::BlockStampedHook hook = state.blockStampedHook.load(std::memory_order_acquire)) hook(block);

  OutputShape shape = output.mixing.ringShape;
  const uint64_t factors = output.ringShapeFactors.load(std::memory_order_relaxed);
  shape.direct = BitsAs<float>(static_cast<uint32_t>(factors >> 32));
  shape.cross = BitsAs<float>(static_cast<uint32_t>(factors));
  ConvertMixToPcm(output.ring.get() + static_cast<size_t>(block) * blockFrames * 2, slice, blockFrames, shape,
                  output.mixing.options.kernels);
  output.fillIndex.store(block + 1 == output.format.blockCount ? 0 : block + 1, std::memory_order_release);
}

namespace {

// Stops what plays and puts the replayer and the end rule where playback is to begin.
void BeginAt(Player::State& state, const Song* song, const StartPoint& start) {
  StopPlayback(state);
  state.output.format = OutputFormatFor(state.settings.rate, state.settings.bufferMilliseconds);
  state.output.mixing = MixSetupFor(state.settings, state.output.firTables);
  state.output.ringShapeFactors.store(ShapeFactorsOf(state.output.mixing.ringShape), std::memory_order_relaxed);
  UseProfileFor(state, *song);
  PositionReplayer(state, song, start);
  state.end = EndWatch{};
  state.end.rows.Begin(*song);
}

bool StartFrom(Player::State& state, const Song* song, const StartPoint& start) {
  BeginAt(state, song, start);
  Output& output = state.output;
  output.device = state.deviceFactory != nullptr ? state.deviceFactory(output.format.rate)
                                                 : MakeClockDevice(output.format.rate);
  if (!output.device) return false;
  state.playing = song;
  AllocateRing(output);
  FillWholeRing(state);
  output.device->Start(
      RingView{output.ring.get(), output.format.ringFrames, output.format.blockFrames, &output.filledFrames});
  output.stopRequest.store(false, std::memory_order_relaxed);
  output.thread = std::thread(MixingThread, &state);
  RaisePriority(output.thread);
  return true;
}

}  // namespace

uint64_t ShapeFactorsOf(const OutputShape& shape) {
  return uint64_t{BitsAs<uint32_t>(shape.direct)} << 32 | BitsAs<uint32_t>(shape.cross);
}

void BeginRenderAt(Player::State& state, const Song* song, int64_t frame) {
  BeginAt(state, song, StartPoint{0, frame});
}

void PrepareRingWithoutDevice(Player::State& state, const Song* song) {
  BeginAt(state, song, StartPoint{});
  AllocateRing(state.output);
}

bool StartPlayback(Player::State& state, const Song* song, int32_t orderPosition) {
  return StartFrom(state, song, StartPoint{orderPosition, -1});
}

bool StartPlaybackAt(Player::State& state, const Song* song, int64_t frame) {
  return StartFrom(state, song, StartPoint{0, frame});
}

void StopPlayback(Player::State& state) {
  Output& output = state.output;
  output.stopRequest.store(true, std::memory_order_release);
  // Joining waits, without spinning, for the thread to finish any catch-up in progress and end;
  // then the device stops, and only then is the ring it reads freed.
  if (output.thread.joinable()) output.thread.join();
  if (output.device) output.device->Stop();
  ReleaseRing(output);
  output.device.reset();
  state.playing = nullptr;
}
