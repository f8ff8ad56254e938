// The sound device xmtool play opens and xmtool devices lists: the sound card through SDL (its
// default output, or one chosen by name), or the silent system clock when PELVOXA_AUDIO=clock asks
// for it. The audio library's own complaints (a missing card makes several lines of them) are kept
// off stderr: the reason comes back and is said once, in xmtool's words.
#pragma once

#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"

// The device factory for play: the named output device ("" for the default one), or the clock
// device for PELVOXA_AUDIO=clock. Null, with the reason in error, for another PELVOXA_AUDIO or a
// name the sound driver does not know.
AudioDeviceFactory ChooseSoundDevice(const std::string& name, std::string& error);
// Why the factory last failed to open the sound card.
const std::string& SoundDeviceError();
// The names of the sound driver's output devices; false with the reason when it cannot start.
bool ListSoundDevices(std::vector<std::string>& names, std::string& error);
