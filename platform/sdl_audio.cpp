// The SDL sound device. SDL's callback copies frames out of the output ring, never beyond what the
// mixing thread has published as filled; the position reported back is what the callback has
// taken less what still waits in SDL's own buffer, so that the position queries follow what is heard.
#include "pelvoxa/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "pelvoxa/settings.h"

namespace {

constexpr Uint16 RequestedBufferFrames = 1024;  // 23.2 ms at 44100 Hz

int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class SdlAudioDevice final : public AudioDevice {
 public:
  SdlAudioDevice() = default;
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  ~SdlAudioDevice() override {
    if (device_ != 0) {
      Stop();
      SDL_CloseAudioDevice(device_);
    }
    if (subsystemUp_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool Open(int32_t rate, const std::string& name, std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error = SDL_GetError();
      return false;
    }
    subsystemUp_ = true;
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    rate_ = rate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = RequestedBufferFrames;
    wanted.callback = Callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No changes allowed: where the hardware differs, SDL converts, and the ring stays what it is.
    device_ = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &wanted, &obtained, 0);
    if (device_ == 0) {
      error = SDL_GetError();
      return false;
    }
    bufferFrames_ = obtained.samples;
    return true;
  }

  void Start(const RingView& ring) override {
    ring_ = ring;  // the callback is not called before the device is unpaused
    SDL_PauseAudioDevice(device_, 0);
  }

  int64_t PlayedFrames() override {
    const int64_t consumed = consumed_.load(std::memory_order_acquire);
    reported_ = std::clamp(HeardOf(consumed), reported_, consumed);
    return reported_;
  }

  int64_t FramesHeardNow() const override {
    const int64_t consumed = consumed_.load(std::memory_order_acquire);
    return std::clamp<int64_t>(HeardOf(consumed), 0, consumed);
  }

  // Paused, SDL stops calling back: the frames taken stay taken, and the position reported settles
  // on them within one buffer.
  bool Pause(bool paused) override {
    SDL_PauseAudioDevice(device_, paused ? 1 : 0);
    return true;
  }

  void Stop() override {
    // Pausing takes the device lock, which SDL holds around every callback: once it returns, no
    // callback runs and none will touch the ring again.
    SDL_PauseAudioDevice(device_, 1);
    SDL_LockAudioDevice(device_);
    ring_ = {};
    SDL_UnlockAudioDevice(device_);
  }

 private:
  // The frames last handed over wait in SDL's buffer and are heard over the following buffer period.
  int64_t HeardOf(int64_t consumed) const {
    const int64_t sinceCallback = NowNanoseconds() - callbackTime_.load(std::memory_order_relaxed);
    const int64_t heardOfBuffer = std::clamp<int64_t>(sinceCallback * rate_ / 1000000000, 0, bufferFrames_);
    return consumed - bufferFrames_ + heardOfBuffer;
  }

  static void Callback(void* userdata, Uint8* stream, int bytes) {
    static_cast<SdlAudioDevice*>(userdata)->Fill(reinterpret_cast<int16_t*>(stream), bytes / 4);
  }

  // On SDL's audio thread: the frames from the play position on, as far as the ring is filled;
  // silence for the rest (the mixing thread fell more than a ring behind).
  void Fill(int16_t* out, int frames) {
    int64_t position = consumed_.load(std::memory_order_relaxed);
    int64_t available = 0;
    if (ring_.pcm != nullptr) available = ring_.filledFrames->load(std::memory_order_acquire) - position;
    int64_t take = std::clamp<int64_t>(available, 0, frames);
    const int64_t taken = take;
    while (take > 0) {
      const int64_t at = position % ring_.frames;
      const int64_t run = std::min(take, ring_.frames - at);
      std::memcpy(out, ring_.pcm + 2 * at, static_cast<size_t>(run) * 4);
      out += 2 * run;
      position += run;
      take -= run;
    }
    std::memset(out, 0, static_cast<size_t>(frames - taken) * 4);
    callbackTime_.store(NowNanoseconds(), std::memory_order_relaxed);
    // Everything below position has been read: the mixing thread may overwrite it.
    consumed_.store(position, std::memory_order_release);
  }

  SDL_AudioDeviceID device_ = 0;
  bool subsystemUp_ = false;
  int64_t bufferFrames_ = RequestedBufferFrames;
  int32_t rate_ = MixRate;
  RingView ring_{};  // set while paused; read by the callback
  // Written by the callback, read by the mixing thread.
  std::atomic<int64_t> consumed_{0};
  std::atomic<int64_t> callbackTime_{0};
  int64_t reported_ = 0;  // the mixing thread's: the position never goes back
};

}  // namespace

std::unique_ptr<AudioDevice> OpenSdlAudioDevice(int32_t rate, std::string& error) {
  return OpenSdlAudioDevice(rate, "", error);
}

std::unique_ptr<AudioDevice> OpenSdlAudioDevice(int32_t rate, const std::string& name, std::string& error) {
  auto device = std::make_unique<SdlAudioDevice>();
  if (!device->Open(rate, name, error)) return nullptr;
  return device;
}

bool ListSdlAudioDevices(std::vector<std::string>& names, std::string& error) {
  names.clear();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return false;
  }
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return true;
}

std::unique_ptr<AudioDevice> OpenSdlAudioOrClock(int32_t rate) {
  std::string error;
  if (auto device = OpenSdlAudioDevice(rate, error)) return device;
  std::fprintf(stderr, "pelvoxa: no sound device (%s); the song plays silently on the system clock\n",
               error.c_str());
  return MakeClockDevice(rate);
}
