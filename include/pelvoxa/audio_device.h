// The sound device as the output ring sees it: something that plays one looping ring of 16-bit
// stereo PCM at the player's rate and reports how many frames it has played. The backends are the silent
// clock and the caller-driven offline device here, and the SDL device in platform/.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// What PlaySong hands a device: the ring, and how far the mixing thread has filled it.
struct RingView {
  const int16_t* pcm;  // frames x 2 values, left first
  int32_t frames;
  int32_t blockFrames;  // the ring is refilled block by block
  // Frames of the stream written into the ring so far, counting on across its loops; stored with
  // release ordering by the filling thread. A device that reads the ring reads only frames below it.
  const std::atomic<int64_t>* filledFrames;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Starts playing the ring from its frame 0, over and over until Stop.
  virtual void Start(const RingView& ring) = 0;
  // Frames played since Start, counting on across the ring's loops. Read by the mixing thread only.
  virtual int64_t PlayedFrames() = 0;
  // The same for the thread that plays songs, which reads it between the mixing thread's polls so
  // that the row clock moves on smoothly; it may run while the mixing thread calls PlayedFrames.
  // -1 when the device cannot tell: the clock then follows the mixing thread's last reading.
  virtual int64_t FramesHeardNow() const { return -1; }
  // Stops at once; afterwards the device no longer touches the ring.
  virtual void Stop() = 0;
  // Holds playback where it is (true) or goes on from there (false); the position does not move
  // while paused. Called from the thread that plays songs. False when the device cannot pause.
  virtual bool Pause(bool paused) {
    (void)paused;
    return false;
  }
};

// Opens a device for 16-bit stereo at rate frames per second; null when there is none to open.
// Called on the thread that starts playback.
using AudioDeviceFactory = std::unique_ptr<AudioDevice> (*)(int32_t rate);

// Silent, and in time: the position follows the monotonic clock from Start.
std::unique_ptr<AudioDevice> MakeClockDevice(int32_t rate);
// Silent, and still until told: the position moves only through Player::AdvanceOfflineDevice.
std::unique_ptr<AudioDevice> MakeOfflineDevice(int32_t rate);
