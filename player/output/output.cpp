// Playback for one player: the block filler, the mixing thread, starting and stopping the device.
// The replayer runs through RunSongTick, the mixer through MixVoices; the device is whatever the
// player's factory opens (audio_device.h).
#include "player/output/output.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "player/mix/bits.h"
#include "player/mix/mixer.h"
#include "player/render/tick_loop.h"
#include "player/render/walk.h"
#include "player/replay/sequencer.h"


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
  output.syncStamps = std::make_unique<SyncStamp[]>(static_cast<size_t>(format.blockCount));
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
  output.syncStamps.reset();
  output.fillIndex.store(0, std::memory_order_relaxed);
  output.playIndex.store(0, std::memory_order_relaxed);
  output.filledFrames.store(0, std::memory_order_relaxed);
  output.playedFrames.store(0, std::memory_order_relaxed);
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
  output.playedFrames.store(played, std::memory_order_release);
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
    const int64_t played = output.device->PlayedFrames();
    RefillPlayedBlocks(*state, played);
    CallBackHeardEvents(*state, played);
    std::this_thread::sleep_for(PollInterval);
  }
}

}  // namespace

void TakeLevels(const Replayer& replayer, uint8_t* levels) {
  const int channels = std::min<int>(replayer.song->channelCount, MaxChannels);
  for (const Voice& voice : replayer.voices) {
    if (voice.sample == nullptr || voice.channel < 0 || voice.channel >= channels) continue;
    const int32_t loudest = std::max(std::abs(voice.currentVolumeLeft), std::abs(voice.currentVolumeRight));
    const int32_t gain = std::clamp(loudest / 256, 0, 255);
    levels[voice.channel] = std::max(levels[voice.channel], static_cast<uint8_t>(gain));
  }
}

namespace {

// The walk to a seek target moves the voices' notes on without mixing them: playback after the seek
// starts from silence, as a fresh start leaves the pool.
void SilenceVoices(Replayer& replayer) { ClearVoices(replayer.voices); }

// Walks on as another walker says, following the ticks for the sync recorder: the rows started and
// the tick in progress where the walk stops.
class FollowingWalker final : public SongWalker {
 public:
  explicit FollowingWalker(SongWalker& walker) : walker_(walker) {}
  bool BeforeTick(const PlayState& state) override {
    if (!walker_.BeforeTick(state)) return false;
    follower.Before(state);
    return true;
  }
  void AfterTick(const PlayState& state) override {
    follower.After(state);
    walker_.AfterTick(state);
  }
  TickFollower follower;

 private:
  SongWalker& walker_;
};

// The replayer where playback is to begin: the song's start; the first row of an order position as
// the song reaches it (a position the song never reaches by itself starts afresh there); or a frame,
// reached by the song played from its start. Returns what the walk there followed.
TickFollower PositionReplayer(Player::State& state, const Song* song, const StartPoint& start) {
  Replayer& replayer = state.replayer;
  replayer.mixRate = state.output.format.rate;
  const int32_t blockFrames = state.output.format.blockFrames;
  if (start.frame > 0) {
    AnyTick anyTick;
    FollowingWalker walker(anyTick);
    WalkReplayer(replayer, song, start.frame, 1, blockFrames, walker);
    SilenceVoices(replayer);
    return walker.follower;
  }
  if (start.frame == 0 || start.orderPosition == 0) {
    ResetReplayer(replayer, song);
    return TickFollower{};
  }
  OrderSeeker seeker(start.orderPosition);
  FollowingWalker walker(seeker);
  if (WalkReplayer(replayer, song, RenderUntilEnd, 1, blockFrames, walker).end == RenderEnd::Stopped) {
    SilenceVoices(replayer);
    return walker.follower;
  }
  ResetReplayer(replayer, song);
  replayer.nextOrderPosition = start.orderPosition;
  return TickFollower{};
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

MixSetup MixSetupFor(const PlayerSettings& settings, FirTables& firTables, FilterScratch& filterScratch,
                     int32_t blockFrames) {
  firTables.Prepare(settings.interpolation);
  MixSetup setup;
  setup.options = {settings.interpolation, MixKernelsOf(MixKernelSet::Fastest), &firTables};
  // Only kernels with filter lanes use the room.
  if (setup.options.kernels.filterLanes != nullptr) {
    ReserveFilterScratch(filterScratch, blockFrames);
    setup.options.filterScratch = &filterScratch;
  }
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
  BlockMixer(Player::State& state, float* mix, uint8_t* levels, uint64_t muted, SyncRecorder* recorder)
      : state_(state), mix_(mix), levels_(levels), muted_(muted), recorder_(recorder) {}
  bool BeforeTick(const Replayer& replayer, bool endsPass) override {
    if (endsPass && !state_.end.ended) {
      state_.end.ended = true;
      state_.end.endFrame = replayer.framesMixed;
    }
    if (recorder_ != nullptr) recorder_->BeforeTick(replayer, endsPass);
    return true;
  }
  void AfterTick(const Replayer& replayer) override {
    if (recorder_ != nullptr) recorder_->AfterTick(replayer);
  }
  void Run(int32_t offset, int32_t frames) override {
    const MixSetup& mixing = state_.output.mixing;
    // Taken after the tick: a note it started in the background is muted with its channel at once.
    const VoiceMask silent = muted_ != 0 ? VoicesOfChannels(state_.replayer.voices, muted_) : VoiceMask{};
    MixVoices(state_.replayer.voices, mix_ + 2 * static_cast<size_t>(offset), frames, state_.output.format.rampLength,
              silent, mixing.options);
    if (levels_ != nullptr) TakeLevels(state_.replayer, levels_);
  }

 private:
  Player::State& state_;
  float* mix_;
  uint8_t* levels_;
  uint64_t muted_;  // pattern channels
  SyncRecorder* recorder_;
};

}  // namespace

void MixBlock(Player::State& state, float* mix, int16_t* pcm, int32_t frames, const BlockRecord& record) {
  const MixSetup& mixing = state.output.mixing;
  ClearMix(mix, frames, mixing.options.kernels);
  const uint64_t muted = state.mutedChannels.load(std::memory_order_relaxed);
  SyncRecorder* recorder = record.stamp != nullptr ? &state.sync.recorder : nullptr;
  if (recorder != nullptr) recorder->BlockStarts(state.replayer, muted);
  BlockMixer mixer(state, mix, record.loudest, muted, recorder);
  RunTicks(state.replayer, state.end.rows, frames, mixer);
  if (recorder != nullptr) recorder->BlockEnds(state.replayer, frames, state.end.endFrame, *record.stamp, record.gains);
  if (pcm != nullptr) ConvertMixToPcm(pcm, mix, frames, mixing.sinkShape, mixing.options.kernels);
}

void TakeControls(Player::State& state) {
  Replayer& replayer = state.replayer;
  Controls& controls = state.sync.controls;
  const double tempo = controls.tempoFactor.load(std::memory_order_relaxed);
  if (tempo != replayer.tempoFactor) {
    replayer.tempoFactor = tempo;
    SetSongBpm(replayer, replayer.bpm);
  }
  if (controls.bpm.load(std::memory_order_relaxed) != 0) {
    const int32_t bpm = controls.bpm.exchange(0, std::memory_order_relaxed);
    if (bpm != 0) SetSongBpm(replayer, bpm);
  }
  if (controls.speed.load(std::memory_order_relaxed) != 0) {
    const int32_t speed = controls.speed.exchange(0, std::memory_order_relaxed);
    if (speed != 0) replayer.speed = speed;
  }
  const double pitch = controls.pitchFactor.load(std::memory_order_relaxed);
  if (pitch != replayer.pitchFactor) {
    replayer.pitchFactor = pitch;
    const int channels = std::clamp<int>(replayer.song->channelCount, 0, MaxChannels);
    for (int c = 0; c < channels; ++c) RetuneVoice(replayer, replayer.channels[c]);
  }
}

void CallBackHeardEvents(Player::State& state, int64_t outputFrame) {
  SyncState& sync = state.sync;
  if (sync.activeCallback == nullptr) return;
  SongEvent batch[64];
  int32_t taken = 0;
  // Heard: before the frame the device plays next.
  while ((taken = sync.events.Take(sync.callbackCursor, batch, 64, outputFrame - 1, sync.callbackDropped)) > 0) {
    for (int32_t i = 0; i < taken; ++i) sync.activeCallback(batch[i], sync.activeCallbackUser);
  }
}

void FillBlock(Player::State& state) {
  Output& output = state.output;
  const Replayer& replayer = state.replayer;
  const int32_t blockFrames = output.format.blockFrames;
  const int32_t block = output.fillIndex.load(std::memory_order_relaxed);
  float* slice = output.mix + static_cast<size_t>(block) * blockFrames * 2;
  uint8_t levels[MaxChannels] = {};
  TakeControls(state);
  MixBlock(state, slice, nullptr, blockFrames, BlockRecord{levels, &output.syncStamps[block], nullptr});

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

// Stops what plays and readies the output and the profile for the song with the player's settings.
void PrepareFor(Player::State& state, const Song* song) {
  StopPlayback(state);
  state.playingSettings = state.settings;
  state.output.format = OutputFormatFor(state.settings.rate, state.settings.bufferMilliseconds);
  state.output.mixing = MixSetupFor(state.settings, state.output.firTables, state.output.filterScratch,
                                    state.output.format.blockFrames);
  state.output.ringShapeFactors.store(ShapeFactorsOf(state.output.mixing.ringShape), std::memory_order_relaxed);
  UseProfileFor(state, *song);
}

// Stops what plays and puts the replayer, the end rule and the host's side where playback is to
// begin, with the player's settings.
void BeginAt(Player::State& state, const Song* song, const StartPoint& start) {
  PrepareFor(state, song);
  state.sync.paused.store(false, std::memory_order_relaxed);
  BeginSongAt(state, song, start, 0, true);
}

// Starts the device on a ring prefilled from where BeginAt (or a seek) put the replayer.
bool StartDevice(Player::State& state, const Song* song) {
  Output& output = state.output;
  output.device = state.deviceFactory != nullptr ? state.deviceFactory(output.format.rate)
                                                 : MakeClockDevice(output.format.rate);
  if (!output.device) return false;
  // Held until StopPlayback: FreeSong refuses the song meanwhile.
  song->users.fetch_add(1);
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

bool StartFrom(Player::State& state, const Song* song, const StartPoint& start) {
  BeginAt(state, song, start);
  return StartDevice(state, song);
}

}  // namespace

void BeginSongAt(Player::State& state, const Song* song, const StartPoint& start, int64_t outputStart,
                 bool newSession) {
  const TickFollower follower = PositionReplayer(state, song, start);
  state.end = EndWatch{};
  state.end.rows.Begin(*song);
  SyncState& sync = state.sync;
  if (newSession) {
    sync.events.Prepare(EventQueueCapacity);
    sync.pollCursor = {};
    sync.callbackCursor = {};
    sync.dropped.store(0, std::memory_order_relaxed);
    state.reading.dropped.store(0, std::memory_order_relaxed);
    sync.callbackDropped = 0;
    sync.activeKinds = sync.kinds;
    sync.activeCallback = sync.callback;
    sync.activeCallbackUser = sync.callbackUser;
    sync.peaks.Build(*song);
  }
  BlockEvents* blockEvents = state.pulled ? &state.reading.blockEvents : nullptr;
  sync.recorder.Begin(state.replayer, follower, outputStart, sync.activeKinds, &sync.events, blockEvents, &sync.peaks);
}

bool RestartPlaybackAt(Player::State& state, int64_t frame) {
  const Song* song = state.playing;
  if (song == nullptr || state.pulled) return false;
  const bool paused = state.sync.paused.load(std::memory_order_relaxed);
  StopPlayback(state);
  // What was mixed ahead of the device is gone with the ring: its events are never heard.
  state.sync.events.Clear();
  state.sync.pollCursor = {};
  state.sync.callbackCursor = {};
  UseProfileFor(state, *song);
  BeginSongAt(state, song, StartPoint{0, frame}, 0, false);
  if (!StartDevice(state, song)) return false;
  if (paused && state.output.device->Pause(true)) state.sync.paused.store(true, std::memory_order_relaxed);
  return true;
}

uint64_t ShapeFactorsOf(const OutputShape& shape) {
  return uint64_t{BitsAs<uint32_t>(shape.direct)} << 32 | BitsAs<uint32_t>(shape.cross);
}

// A render records nothing for the host: the session of the last playback stays as it was.
void BeginRenderAt(Player::State& state, const Song* song, int64_t frame) {
  PrepareFor(state, song);
  PositionReplayer(state, song, StartPoint{0, frame});
  state.end = EndWatch{};
  state.end.rows.Begin(*song);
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
  if (state.pulled) {
    ReleaseReading(state);
    state.pulled = false;
    state.playing = nullptr;
    state.sync.heardAtStop = INT64_MAX;  // the queue holds only what was read
    return;
  }
  Output& output = state.output;
  if (state.playing != nullptr) state.sync.heardAtStop = output.playedFrames.load(std::memory_order_acquire);
  output.stopRequest.store(true, std::memory_order_release);
  // Joining waits, without spinning, for the thread to finish any catch-up in progress and end;
  // then the device stops, and only then is the ring it reads freed.
  if (output.thread.joinable()) output.thread.join();
  if (output.device) output.device->Stop();
  ReleaseRing(output);
  output.device.reset();
  if (state.playing != nullptr) state.playing->users.fetch_sub(1);
  state.playing = nullptr;
}
