// Keyboard snapshot from SDL: polled once per frame, keys by PC scan code (Escape = 1).
#include "platform/sdl_keyboard.h"

#include <SDL.h>

void SdlKeyboard::Poll() {
  SDL_PumpEvents();
  int count = 0;
  const Uint8* state = SDL_GetKeyboardState(&count);
  escapeDown_ = state != nullptr && SDL_SCANCODE_ESCAPE < count && state[SDL_SCANCODE_ESCAPE] != 0;
}

bool SdlKeyboard::IsDown(int scanCode) const { return scanCode == EscapeKey && escapeDown_; }
