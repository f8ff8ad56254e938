// The offline device: a position that only its caller moves, so tests and tools can play a song
// through the mixing thread as fast as it mixes, and hear exactly what a device would have played.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "pelvoxa/audio_device.h"
#include "pelvoxa/settings.h"

namespace {

struct OfflineState {
  // Raised by Start after ring is set, lowered by Stop; both on the thread that plays songs.
  std::atomic<bool> playing{false};
  // Written (release) by AdvanceOfflineDevice once the frames below it have been read; read
  // (acquire) by the mixing thread, which overwrites only frames below it.
  std::atomic<int64_t> position{0};
  RingView ring{};
};

OfflineState Offline;

class OfflineDevice final : public AudioDevice {
 public:
  ~OfflineDevice() override { Stop(); }

  void Start(const RingView& ring) override {
    Offline.ring = ring;
    Offline.position.store(0, std::memory_order_relaxed);
    Offline.playing.store(true, std::memory_order_release);
    started_ = true;
  }

  int64_t PlayedFrames() override { return Offline.position.load(std::memory_order_acquire); }

  // The position moves only when the caller advances it: paused or not, there is nothing to hold.
  bool Pause(bool) override { return started_; }

  void Stop() override {
    if (!started_) return;
    started_ = false;
    Offline.playing.store(false, std::memory_order_release);
    Offline.ring = {};
  }

 private:
  bool started_ = false;
};

// Waits until the ring holds a full loop ahead of the block at position: the mixing thread has
// refilled everything played and stamped the block being heard.
bool WaitForRefill(int64_t position) {
  const int64_t target = position - position % BlockFrames + Offline.ring.frames;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Offline.ring.filledFrames->load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Copies frames of the stream from position on out of the ring, across its end if need be.
void CopyPlayed(int64_t position, int64_t frames, int16_t* out) {
  const RingView& ring = Offline.ring;
  while (frames > 0) {
    const int64_t at = position % ring.frames;
    const int64_t run = std::min(frames, ring.frames - at);
    std::memcpy(out, ring.pcm + 2 * at, static_cast<size_t>(run) * 2 * sizeof(int16_t));
    out += 2 * run;
    position += run;
    frames -= run;
  }
}

}  // namespace

std::unique_ptr<AudioDevice> MakeOfflineDevice() { return std::make_unique<OfflineDevice>(); }

bool AdvanceOfflineDevice(int64_t frames, int16_t* played) {
  if (frames < 0 || !Offline.playing.load(std::memory_order_acquire)) return false;
  // One step never outruns the ring: the frames it plays are all mixed before it starts.
  const int64_t stepLimit = Offline.ring.frames - BlockFrames;
  int64_t position = Offline.position.load(std::memory_order_relaxed);
  while (frames > 0) {
    if (!WaitForRefill(position)) return false;
    const int64_t step = std::min(frames, stepLimit);
    if (played != nullptr) {
      CopyPlayed(position, step, played);
      played += 2 * step;
    }
    position += step;
    frames -= step;
    Offline.position.store(position, std::memory_order_release);
  }
  return WaitForRefill(position);
}

int64_t OfflineDevicePosition() {
  return Offline.playing.load(std::memory_order_acquire) ? Offline.position.load(std::memory_order_acquire) : 0;
}
