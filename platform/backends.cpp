// Backend selection: nothing is bound yet.
#include "platform/backends.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/sdl_audio.h"
#include "platform/sdl_keyboard.h"
#include "player/audio_device.h"

std::unique_ptr<Presenter> MakePresenter() { return nullptr; }
std::unique_ptr<Keyboard> MakeKeyboard() { return std::make_unique<SdlKeyboard>(); }
void InstallAudioBackend() {
  const char* chosen = std::getenv("PELVOXA_AUDIO");
  const std::string_view name = chosen != nullptr ? chosen : "";
  if (name == "clock") {
    SetAudioDeviceFactory(MakeClockDevice);
  } else if (name == "offline") {
    SetAudioDeviceFactory(MakeOfflineDevice);
  } else {
    if (!name.empty() && name != "sdl") {
      std::fprintf(stderr, "pelvoxa: unknown PELVOXA_AUDIO \"%s\" (sdl, clock or offline); using sdl\n", chosen);
    }
    SetAudioDeviceFactory(OpenSdlAudioOrClock);
  }
}
