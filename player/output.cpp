// Playback: PlaySong and StopSong, the block filler, the mixing thread and the position queries.
// The replayer runs through the song's tickHandler, the mixer through MixVoices; the device is
// whatever OpenAudioDevice gives (audio_device.h).
#include "player/output.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "player/mixer.h"
#include "player/player.h"
#include "player/sequencer.h"
#include "player/song.h"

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

// The song's start state and a fresh output: PlaySong's steps up to the device.
void ResetPlayback(Song* song) {
  ResetReplayer(song);
  Output.currentSong = song;
  Output.stamps = std::make_unique<BlockStamp[]>(BlockCount);
  Output.fillIndex.store(0, std::memory_order_relaxed);
  Output.playIndex.store(0, std::memory_order_relaxed);
  Output.filledFrames.store(0, std::memory_order_relaxed);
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
  const TickHandler tick = song->tickHandler != nullptr ? song->tickHandler : SongTick;

  int32_t tickLeft = song->tickFramesLeft;
  int32_t done = 0;
  while (done < BlockFrames) {
    if (tickLeft == 0) {
      tick(song);
      // Read after the tick, so that a tempo change made by this tick sets its own length.
      tickLeft = std::max(song->framesPerTick, 1);
    }
    const int32_t run = std::min(tickLeft, BlockFrames - done);
    MixVoices(slice + 2 * done, run);
    // Truncated run by run: the song time runs about 5 % slow against the audio, as the show's
    // timeline expects. framesMixed keeps the exact count.
    song->timeMs += static_cast<int32_t>(run * static_cast<double>(InverseMixRate) * 1000.0);
    song->framesMixed += run;
    done += run;
    tickLeft -= run;
  }

  BlockStamp& stamp = Output.stamps[block];
  stamp.order.store(static_cast<uint8_t>(song->orderPosition), std::memory_order_relaxed);
  stamp.row.store(static_cast<uint8_t>(song->row), std::memory_order_relaxed);
  stamp.time.store(song->timeMs, std::memory_order_relaxed);
  if (const BlockStampedHook hook = blockStampedHook.load(std::memory_order_acquire)) hook(block);

  song->tickFramesLeft = tickLeft;
  ConvertMixToPcm(Output.ring.get() + static_cast<size_t>(block) * BlockFrames * 2, slice, BlockFrames);
  Output.fillIndex.store(block + 1 == BlockCount ? 0 : block + 1, std::memory_order_release);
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
  AllocateRing();
  FillWholeRing();
  Output.device->Start(RingView{Output.ring.get(), RingFrames, &Output.filledFrames});
  Output.stopRequest.store(false, std::memory_order_relaxed);
  Output.threadFinished.store(false, std::memory_order_relaxed);
  Output.thread = std::thread(MixingThread);
  RaisePriority(Output.thread);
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
