// Chooses the platform backends by name, so tests and tools can run without a screen or sound card.
//   PELVOXA_DISPLAY = sdl (default) | offline
//   PELVOXA_AUDIO   = sdl (default) | clock | offline
// With neither set, the intro uses the SDL window, keyboard and sound device.
#pragma once

#include <memory>

#include "show/display.h"

// The presenter named by PELVOXA_DISPLAY; null for a name it does not know.
std::unique_ptr<Presenter> MakePresenter();
// The keyboard that goes with that presenter.
std::unique_ptr<Keyboard> MakeKeyboard();
// Installs the sound device backend named by PELVOXA_AUDIO for PlaySong.
void InstallAudioBackend();
