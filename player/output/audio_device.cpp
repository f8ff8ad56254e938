// The process-wide choice of the sound device that PlaySong opens.
#include "pelvoxa/audio_device.h"

namespace {
// Written by the host before playback starts (InstallAudioBackend, a test's set-up), read by PlaySong.
std::atomic<AudioDeviceFactory> chosenFactory{nullptr};
}  // namespace

void SetAudioDeviceFactory(AudioDeviceFactory factory) { chosenFactory.store(factory); }

std::unique_ptr<AudioDevice> OpenAudioDevice() {
  const AudioDeviceFactory factory = chosenFactory.load();
  return factory != nullptr ? factory() : MakeClockDevice();
}
