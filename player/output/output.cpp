// Playback: PlaySong and StopSong, the block filler, the mixing thread and the position queries.
// The replayer runs through the song's tickHandler, the mixer through MixVoices; the device is
// whatever OpenAudioDevice gives (audio_device.h).
#include "player/output/output.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "player/mix/mixer.h"
#include "pelvoxa/player.h"
#include "player/replay/sequencer.h"
#include "pelvoxa/song.h"
#include "player/replay/voice.h"

OutputState Output;

OutputState::~OutputState() {
  stopRequest.store(true, std::memory_order_release);
  if (thread.joinable()) thread.join();
  // The platform behind the device may already be shut down this late; the process is ending.
  (void)device.release();
}

namespace {

std::atomic<BlockStampedHook> blockStampedHook{nullptr};

constexpr auto PollInterval = std::chrono::milliseconds(5);
// Real-time priority of the mixing thread: above ordinary threads, below the system's own.
constexpr int MixingPriority = 10;

void AllocateRing() {
  Output.ring = std::make_unique<int16_t[]>(static_cast<size_t>(RingFrames) * 2);
  // 256 bytes to spare, so that the start can move up to a 16-byte boundary.
  constexpr size_t spare = 256 / sizeof(float);
  Output.mixStorage = std::make_unique<float[]>(static_cast<size_t>(RingFrames) * 2 + spare);
  const auto address = reinterpret_cast<uintptr_t>(Output.mixStorage.get());
  Output.mix = Output.mixStorage.get() + ((address + 15) / 16 * 16 - address) / sizeof(float);
}

// A fresh output for the song, whose replayer is already where playback is to begin.
void PrepareOutput(Song* song) {
  Output.currentSong = song;
  Output.rows = SongEndWatch{};
  Output.songEnded = false;
  Output.stamps = std::make_unique<BlockStamp[]>(BlockCount);
  Output.fillIndex.store(0, std::memory_order_relaxed);
  Output.playIndex.store(0, std::memory_order_relaxed);
  Output.filledFrames.store(0, std::memory_order_relaxed);
}

// The song's start state and a fresh output: PlaySong's steps up to the device.
void ResetPlayback(Song* song) {
  ResetReplayer(song);
  PrepareOutput(song);
}

void ReleaseOutput() {
  Output.mix = nullptr;
  Output.mixStorage.reset();
  if (Output.device) Output.device->Stop();
  Output.ring.reset();
  Output.currentSong = nullptr;
  Output.stamps.reset();
  Output.device.reset();
  Output.fillIndex.store(0, std::memory_order_relaxed);
  Output.playIndex.store(0, std::memory_order_relaxed);
  Output.filledFrames.store(0, std::memory_order_relaxed);
}

void FillWholeRing() {
  for (int32_t b = 0; b < BlockCount; ++b) FillBlock();
  Output.filledFrames.store(RingFrames, std::memory_order_release);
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
void RefillPlayedBlocks(int64_t played) {
  if (played < 0) played = 0;
  const int64_t target = played - played % BlockFrames + RingFrames;
  int64_t filled = Output.filledFrames.load(std::memory_order_relaxed);
  // A device that ran more than a ring past the last refill (the thread was held up for over two
  // seconds) has replayed old blocks; the refill resumes a whole number of loops later, so that at
  // most one ring is mixed in the burst.
  if (target - filled > RingFrames) {
    filled += (target - filled - 1) / RingFrames * RingFrames;
    Output.filledFrames.store(filled, std::memory_order_release);
  }
  while (filled < target) {
    const int32_t block = Output.fillIndex.load(std::memory_order_relaxed);
    // The queries move to the next block before this one is rewritten: its stamp is about to jump a
    // ring ahead of what is heard.
    Output.playIndex.store(block + 1 == BlockCount ? 0 : block + 1, std::memory_order_release);
    Output.mixBusy.store(true, std::memory_order_relaxed);
    FillBlock();
    Output.mixBusy.store(false, std::memory_order_release);
    filled += BlockFrames;
    Output.filledFrames.store(filled, std::memory_order_release);
  }
}

// Stops before the tick that starts the first row of an order position.
class OrderSeeker final : public SongWalker {
 public:
  explicit OrderSeeker(int32_t order) : order_(order) {}
  bool BeforeTick(const Song& song) override {
    const int32_t next = song.nextOrderPosition >= 0 ? song.nextOrderPosition : song.orderPosition;
    return !(song.tick == 0 && next == order_);
  }
  void AfterTick(const Song&) override {}

 private:
  int32_t order_;
};

// The walk to a seek target moves the voices' notes on without mixing them: playback after the seek
// starts from silence, as ResetReplayer leaves the pool.
void SilenceVoices() {
  for (int i = 0; i < VoiceCount; ++i) {
    VoicePool[i] = Voice{};
    VoicePool[i].index = i;
    VoicePool[i].step = 1;
  }
}

// The loudest gain of each channel's voices (its own and its twin) so far in the block, 0..255.
void TakeLevels(const Song* song, uint8_t* levels) {
  const int channels = std::min<int>(song->channelCount, MaxChannels);
  for (int c = 0; c < channels; ++c) {
    for (const Voice* voice : {&VoicePool[c], &VoicePool[c + MaxChannels]}) {
      if (voice->sample == nullptr) continue;
      const int32_t gain = std::clamp(std::max(voice->currentVolumeLeft, voice->currentVolumeRight) / 256, 0, 255);
      levels[c] = std::max(levels[c], static_cast<uint8_t>(gain));
    }
  }
}

// The device is open and the replayer positioned: allocate, prefill, start device and thread.
bool StartPlayback() {
  AllocateRing();
  FillWholeRing();
  Output.device->Start(RingView{Output.ring.get(), RingFrames, &Output.filledFrames});
  Output.stopRequest.store(false, std::memory_order_relaxed);
  Output.threadFinished.store(false, std::memory_order_relaxed);
  Output.thread = std::thread(MixingThread);
  RaisePriority(Output.thread);
  return true;
}

const BlockStamp* HeardStamp(const Song* song) {
  if (song == nullptr || !Output.stamps) return nullptr;
  return &Output.stamps[Output.playIndex.load(std::memory_order_acquire)];
}

}  // namespace

void FillBlock() {
  Song* song = Output.currentSong;
  const int32_t block = Output.fillIndex.load(std::memory_order_relaxed);
  float* slice = Output.mix + static_cast<size_t>(block) * BlockFrames * 2;
  std::fill(slice, slice + BlockFrames * 2, 0.0f);
  uint8_t levels[MaxChannels] = {};

  int32_t tickLeft = song->tickFramesLeft;
  int32_t done = 0;
  while (done < BlockFrames) {
    if (tickLeft == 0) {
      if (Output.rows.TickRepeatsRow(*song)) Output.songEnded = true;
      RunSongTick(song);
      Output.rows.TickDone(*song);
      // Read after the tick, so that a tempo change made by this tick sets its own length.
      tickLeft = std::max(song->framesPerTick, 1);
    }
    const int32_t run = std::min(tickLeft, BlockFrames - done);
    MixVoices(slice + 2 * done, run);
    TakeLevels(song, levels);
    AdvanceSongClock(song, run);
    done += run;
    tickLeft -= run;
  }

  BlockStamp& stamp = Output.stamps[block];
  stamp.order.store(static_cast<uint8_t>(song->orderPosition), std::memory_order_relaxed);
  stamp.row.store(static_cast<uint8_t>(song->row), std::memory_order_relaxed);
  stamp.time.store(song->timeMs, std::memory_order_relaxed);
  stamp.frame.store(song->framesMixed, std::memory_order_relaxed);
  stamp.speed.store(static_cast<uint8_t>(song->speed), std::memory_order_relaxed);
  stamp.bpm.store(static_cast<uint8_t>(song->bpm), std::memory_order_relaxed);
  stamp.ended.store(Output.songEnded, std::memory_order_relaxed);
  for (int c = 0; c < MaxChannels; ++c) stamp.levels[c].store(levels[c], std::memory_order_relaxed);
  if (const BlockStampedHook hook = blockStampedHook.load(std::memory_order_acquire)) hook(block);

  song->tickFramesLeft = tickLeft;
  ConvertMixToPcm(Output.ring.get() + static_cast<size_t>(block) * BlockFrames * 2, slice, BlockFrames);
  Output.fillIndex.store(block + 1 == BlockCount ? 0 : block + 1, std::memory_order_release);
}

void RunSongTick(Song* song) {
  const TickHandler tick = song->tickHandler != nullptr ? song->tickHandler : SongTick;
  tick(song);
}

void AdvanceSongClock(Song* song, int32_t run) {
  // Truncated run by run: the song time runs about 5 % slow against the audio, as the show's
  // timeline expects. framesMixed keeps the exact count.
  song->timeMs += static_cast<int32_t>(run * static_cast<double>(InverseMixRate) * 1000.0);
  song->framesMixed += run;
}

void MixingThread() {
  while (!Output.stopRequest.load(std::memory_order_acquire)) {
    RefillPlayedBlocks(Output.device->PlayedFrames());
    std::this_thread::sleep_for(PollInterval);
  }
  Output.threadFinished.store(true, std::memory_order_release);
}

bool PlaySong(Song* song) {
  if (song == nullptr) return false;
  StopSong(song);
  if (!IsSongReaderInstalled()) return false;
  ResetPlayback(song);
  // Without a device the playback stays half started: song reset, stamps zero, until StopSong.
  Output.device = OpenAudioDevice();
  if (!Output.device) return false;
  return StartPlayback();
}

bool PlaySongFrom(Song* song, int32_t orderPosition) {
  if (song == nullptr || orderPosition < 0 || orderPosition >= std::min<int>(song->songLength, 256)) return false;
  StopSong(song);
  if (!IsSongReaderInstalled()) return false;
  OrderSeeker seeker(orderPosition);
  if (WalkSong(song, RenderUntilEnd, seeker).end == RenderEnd::Stopped) {
    SilenceVoices();
  } else {
    // The song never reaches the position by itself (a jump passes it by): start there afresh.
    ResetReplayer(song);
    song->nextOrderPosition = orderPosition;
  }
  PrepareOutput(song);
  Output.device = OpenAudioDevice();
  if (!Output.device) return false;
  return StartPlayback();
}

bool PauseSong(Song* song, bool paused) {
  if (song == nullptr || !Output.device || !Output.thread.joinable()) return false;
  return Output.device->Pause(paused);
}

bool GetHeardBlock(Song* song, HeardBlock& heard) {
  const BlockStamp* stamp = HeardStamp(song);
  if (stamp == nullptr) return false;
  heard.order = stamp->order.load(std::memory_order_relaxed);
  heard.row = stamp->row.load(std::memory_order_relaxed);
  heard.time = stamp->time.load(std::memory_order_relaxed);
  heard.frame = stamp->frame.load(std::memory_order_relaxed);
  heard.speed = stamp->speed.load(std::memory_order_relaxed);
  heard.bpm = stamp->bpm.load(std::memory_order_relaxed);
  heard.ended = stamp->ended.load(std::memory_order_relaxed);
  for (int c = 0; c < MaxChannels; ++c) heard.levels[c] = stamp->levels[c].load(std::memory_order_relaxed);
  return true;
}

bool StopSong(Song* song) {
  if (song == nullptr) return false;
  Output.stopRequest.store(true, std::memory_order_release);
  // Joining waits, without spinning, for the thread to finish any catch-up in progress and end;
  // nothing it uses is released before.
  if (Output.thread.joinable()) Output.thread.join();
  Output.threadFinished.store(true, std::memory_order_relaxed);
  ReleaseOutput();
  return true;
}

void ReleasePlaybackOf(const Song* song) {
  if (song != nullptr && Output.currentSong == song) StopSong(Output.currentSong);
}

int GetSongOrder(Song* song) {
  const BlockStamp* stamp = HeardStamp(song);
  return stamp != nullptr ? stamp->order.load(std::memory_order_relaxed) : 0;
}

int GetSongRow(Song* song) {
  const BlockStamp* stamp = HeardStamp(song);
  return stamp != nullptr ? stamp->row.load(std::memory_order_relaxed) : 0;
}

int32_t GetSongTime(Song* song) {
  const BlockStamp* stamp = HeardStamp(song);
  return stamp != nullptr ? stamp->time.load(std::memory_order_relaxed) : 0;
}

bool BeginOfflineOutput(Song* song) {
  if (song == nullptr || Output.currentSong != nullptr) return false;
  ResetPlayback(song);
  AllocateRing();
  return true;
}

const int16_t* BlockPcm(int32_t block) {
  return Output.ring.get() + static_cast<size_t>(block) * BlockFrames * 2;
}

void EndOfflineOutput() { ReleaseOutput(); }

void SetBlockStampedHook(BlockStampedHook hook) { blockStampedHook.store(hook, std::memory_order_release); }
