// The sound device as the output ring sees it: something that plays one looping ring of 16-bit
// stereo PCM at MixRate and reports how many frames it has played. The backends are the silent
// clock and the caller-driven offline device here, and the SDL device in platform/.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// What PlaySong hands a device: the ring, and how far the mixing thread has filled it.
struct RingView {
  const int16_t* pcm;  // frames x 2 values, left first
  int32_t frames;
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
  // Stops at once; afterwards the device no longer touches the ring.
  virtual void Stop() = 0;
  // Holds playback where it is (true) or goes on from there (false); the position does not move
  // while paused. Called from the thread that plays songs. False when the device cannot pause.
  virtual bool Pause(bool paused) {
    (void)paused;
    return false;
  }
};

// Opens a device; null when there is none to open.
using AudioDeviceFactory = std::unique_ptr<AudioDevice> (*)();

// Chooses the device PlaySong opens, for the whole process; null restores the default, the clock.
void SetAudioDeviceFactory(AudioDeviceFactory factory);
// Opens a device with the chosen factory.
std::unique_ptr<AudioDevice> OpenAudioDevice();

// Silent, and in time: the position follows the monotonic clock from Start.
std::unique_ptr<AudioDevice> MakeClockDevice();
// Silent, and still until told: the position moves only through AdvanceOfflineDevice.
std::unique_ptr<AudioDevice> MakeOfflineDevice();

// Plays frames more on the offline device that is playing, copying them into played (2 values a
// frame) unless it is null, and returns once the mixing thread has refilled the ring behind the new
// position, so that the queries answer for it. Moves in steps the ring can hold, so any count is
// allowed. Called from the thread that plays and stops songs. False when no offline device plays or
// the mixing thread does not keep up within ten seconds.
bool AdvanceOfflineDevice(int64_t frames, int16_t* played = nullptr);
// Frames the playing offline device has played; 0 when none plays.
int64_t OfflineDevicePosition();
