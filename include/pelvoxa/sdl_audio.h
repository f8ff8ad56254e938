// The SDL sound device: plays the output ring through SDL's audio callback, and the fallback to
// the silent clock device where SDL audio cannot open (no card, no sound server).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pelvoxa/audio_device.h"

// Opens SDL's default audio device for 16-bit stereo at rate frames per second; null, with the
// reason in error, when it cannot.
std::unique_ptr<AudioDevice> OpenSdlAudioDevice(int32_t rate, std::string& error);
// The same for the output device of that name (as ListSdlAudioDevices gives it; empty: the default).
std::unique_ptr<AudioDevice> OpenSdlAudioDevice(int32_t rate, const std::string& name, std::string& error);
// The names of the output devices of SDL's audio driver (SDL_AUDIODRIVER chooses another); false,
// with the reason in error, when its audio cannot start. A driver may name none and still play
// through its default device.
bool ListSdlAudioDevices(std::vector<std::string>& names, std::string& error);
// The SDL device, or the clock device after one line on stderr saying why: the show keeps its time
// without sound. An AudioDeviceFactory.
std::unique_ptr<AudioDevice> OpenSdlAudioOrClock(int32_t rate);
