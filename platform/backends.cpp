// Backend selection by name from the environment: the SDL window, keyboard and sound device by
// default, the offline presenter, a scripted keyboard and the clock or offline sound device for
// tests and capture.
#include "platform/backends.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pelvoxa/sdl_audio.h"
#include "platform/sdl_display.h"
#include "platform/sdl_keyboard.h"
#include "pelvoxa/default_player.h"
#include "show/offline_presenter.h"

namespace {

enum class DisplayBackend { Sdl, Offline, Unknown };

DisplayBackend ChosenDisplay() {
  const char* name = std::getenv("PELVOXA_DISPLAY");
  if (name == nullptr || name[0] == '\0' || std::strcmp(name, "sdl") == 0) return DisplayBackend::Sdl;
  if (std::strcmp(name, "offline") == 0) return DisplayBackend::Offline;
  return DisplayBackend::Unknown;
}

}  // namespace

std::unique_ptr<Presenter> MakePresenter() {
  switch (ChosenDisplay()) {
    case DisplayBackend::Sdl: return std::make_unique<SdlPresenter>();
    case DisplayBackend::Offline: return std::make_unique<OfflinePresenter>(OfflinePresenter::Keep::Last);
    case DisplayBackend::Unknown: break;
  }
  return nullptr;
}

std::unique_ptr<Keyboard> MakeKeyboard() {
  if (ChosenDisplay() == DisplayBackend::Offline) return std::make_unique<ScriptedKeyboard>();
  return std::make_unique<SdlKeyboard>();
}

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
