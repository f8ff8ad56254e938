// The offline device: started on a ring, moved on by its caller, copying out what it plays.
#include "player/output/offline_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "pelvoxa/settings.h"

void OfflineDevice::Start(const RingView& ring) {
  ring_ = ring;
  position_.store(0, std::memory_order_relaxed);
  started_ = true;
}

void OfflineDevice::Stop() {
  started_ = false;
  ring_ = {};
}

// Waits until the ring holds a full loop ahead of the block at position: the mixing thread has
// refilled everything played and stamped the block being heard.
bool OfflineDevice::WaitForRefill(int64_t position) const {
  const int64_t blockFrames = ring_.blockFrames;
  const int64_t target = position - position % blockFrames + ring_.frames;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ring_.filledFrames->load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Copies frames of the stream from position on out of the ring, across its end if need be.
void OfflineDevice::CopyPlayed(int64_t position, int64_t frames, int16_t* out) const {
  while (frames > 0) {
    const int64_t at = position % ring_.frames;
    const int64_t run = std::min(frames, ring_.frames - at);
    std::memcpy(out, ring_.pcm + 2 * at, static_cast<size_t>(run) * 2 * sizeof(int16_t));
    out += 2 * run;
    position += run;
    frames -= run;
  }
}

bool OfflineDevice::Advance(int64_t frames, int16_t* played) {
  if (frames < 0 || !started_) return false;
  // One step never outruns the ring: the frames it plays are all mixed before it starts.
  const int64_t stepLimit = ring_.frames - ring_.blockFrames;
  int64_t position = position_.load(std::memory_order_relaxed);
  while (frames > 0) {
    if (!WaitForRefill(position)) return false;
    const int64_t step = std::min(frames, stepLimit);
    if (played != nullptr) {
      CopyPlayed(position, step, played);
      played += 2 * step;
    }
    position += step;
    frames -= step;
    position_.store(position, std::memory_order_release);
  }
  return WaitForRefill(position);
}

std::unique_ptr<AudioDevice> MakeOfflineDevice(int32_t) { return std::make_unique<OfflineDevice>(); }
