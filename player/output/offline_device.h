// The offline device: a position that only its caller moves, so tests and tools can play a song
// through the mixing thread as fast as it mixes, and hear exactly what a device would have played.
#pragma once

#include <atomic>
#include <cstdint>

#include "pelvoxa/audio_device.h"

class OfflineDevice final : public AudioDevice {
 public:
  void Start(const RingView& ring) override;
  int64_t PlayedFrames() override { return position_.load(std::memory_order_acquire); }
  int64_t FramesHeardNow() const override { return position_.load(std::memory_order_acquire); }
  // The position moves only when the caller advances it: paused or not, there is nothing to hold.
  bool Pause(bool) override { return started_; }
  void Stop() override;

  // Plays frames more, copying them into played (2 values a frame) unless it is null, and returns
  // once the mixing thread has refilled the ring behind the new position. Moves in steps the ring
  // can hold, so any count is allowed. Called from the thread that started the device. False when
  // it is not started or the mixing thread does not keep up within ten seconds.
  bool Advance(int64_t frames, int16_t* played);

 private:
  bool WaitForRefill(int64_t position) const;
  void CopyPlayed(int64_t position, int64_t frames, int16_t* out) const;

  // Set by Start and Stop on the thread that plays; the mixing thread runs only in between.
  bool started_ = false;
  RingView ring_{};
  // Written (release) by Advance once the frames below it have been read; read (acquire) by the
  // mixing thread, which overwrites only frames below it.
  std::atomic<int64_t> position_{0};
};
