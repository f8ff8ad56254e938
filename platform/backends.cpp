// Backend selection: nothing is bound yet.
#include "platform/backends.h"

#include "platform/sdl_keyboard.h"

std::unique_ptr<Presenter> MakePresenter() { return nullptr; }
std::unique_ptr<Keyboard> MakeKeyboard() { return std::make_unique<SdlKeyboard>(); }
void InstallAudioBackend() {}
