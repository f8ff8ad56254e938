// The silent clock device: plays nothing and reports the frames that a real device would have
// played since Start, read from the monotonic clock. Used where there is no sound card and by tests.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "pelvoxa/audio_device.h"
#include "pelvoxa/settings.h"

namespace {

int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class ClockDevice final : public AudioDevice {
 public:
  explicit ClockDevice(int32_t rate) : rate_(rate) {}

  void Start(const RingView&) override {
    pausedAt_.store(NotPaused, std::memory_order_relaxed);
    start_.store(NowNanoseconds(), std::memory_order_relaxed);
    reported_ = 0;
    started_ = true;
  }

  // The position is worked out afresh from the start time at every call, never summed from sleeps
  // or polls, so it cannot drift: a frame is due at start + frame / rate exactly. A pause moves
  // the start on by its length.
  int64_t PlayedFrames() override {
    // A read that meets a resume half done may come out short; the position never goes back.
    reported_ = std::max(reported_, FramesHeardNow());
    return reported_;
  }

  int64_t FramesHeardNow() const override {
    if (!started_) return 0;
    const int64_t pausedAt = pausedAt_.load(std::memory_order_acquire);
    const int64_t now = pausedAt != NotPaused ? pausedAt : NowNanoseconds();
    const int64_t elapsed = now - start_.load(std::memory_order_acquire);
    if (elapsed <= 0) return 0;
    constexpr int64_t Second = 1000000000;
    return elapsed / Second * rate_ + elapsed % Second * rate_ / Second;
  }

  void Stop() override { started_ = false; }

  bool Pause(bool paused) override {
    if (!started_) return false;
    const int64_t pausedAt = pausedAt_.load(std::memory_order_relaxed);
    if (paused && pausedAt == NotPaused) {
      pausedAt_.store(NowNanoseconds(), std::memory_order_release);
    } else if (!paused && pausedAt != NotPaused) {
      start_.fetch_add(NowNanoseconds() - pausedAt, std::memory_order_release);
      pausedAt_.store(NotPaused, std::memory_order_release);
    }
    return true;
  }

 private:
  static constexpr int64_t NotPaused = -1;
  // Written by Start, Stop and Pause on the thread that plays songs; Start and Stop before the
  // mixing thread starts and after it has ended. The atomics are read by the mixing thread.
  std::atomic<int64_t> start_{0};     // steady clock, nanoseconds
  std::atomic<int64_t> pausedAt_{NotPaused};
  bool started_ = false;
  int64_t reported_ = 0;  // the mixing thread's
  int32_t rate_;
};

}  // namespace

std::unique_ptr<AudioDevice> MakeClockDevice(int32_t rate) {
  return std::make_unique<ClockDevice>(rate > 0 ? rate : MixRate);
}
