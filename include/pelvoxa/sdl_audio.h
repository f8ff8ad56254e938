// The SDL sound device: plays the output ring through SDL's audio callback, and the fallback to
// the silent clock device where SDL audio cannot open (no card, no sound server).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pelvoxa/audio_device.h"

// Opens SDL's default audio device for 16-bit stereo at rate frames per second; null, with the
// reason in error, when it cannot.
std::unique_ptr<AudioDevice> OpenSdlAudioDevice(int32_t rate, std::string& error);
// The SDL device, or the clock device after one line on stderr saying why: the show keeps its time
// without sound. An AudioDeviceFactory.
std::unique_ptr<AudioDevice> OpenSdlAudioOrClock(int32_t rate);
