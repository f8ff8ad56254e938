// The silent clock device: plays nothing and reports the frames that a real device would have
// played since Start, read from the monotonic clock. Used where there is no sound card and by tests.
#include <chrono>

#include "player/audio_device.h"
#include "player/settings.h"

namespace {

class ClockDevice final : public AudioDevice {
 public:
  void Start(const RingView&) override {
    start_ = Clock::now();
    started_ = true;
  }

  // The position is worked out afresh from the start time at every call, never summed from sleeps
  // or polls, so it cannot drift: a frame is due at start + frame / MixRate exactly.
  int64_t PlayedFrames() override {
    if (!started_) return 0;
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
    if (elapsed <= 0) return 0;
    constexpr int64_t Second = 1000000000;
    return elapsed / Second * MixRate + elapsed % Second * MixRate / Second;
  }

  void Stop() override { started_ = false; }

 private:
  using Clock = std::chrono::steady_clock;
  // Written by Start and Stop on the thread that plays songs, before the mixing thread starts and
  // after it has ended; read by the mixing thread in between.
  Clock::time_point start_{};
  bool started_ = false;
};

}  // namespace

std::unique_ptr<AudioDevice> MakeClockDevice() { return std::make_unique<ClockDevice>(); }
