// Keyboard snapshot from SDL: polled once per frame, keys by PC scan code (Escape = 1). A key counts
// as down when it is down at the poll or was pressed since the last one, so that a tap shorter than
// a frame is not lost between two snapshots.
#include "platform/sdl_keyboard.h"

#include <SDL.h>

SdlKeyboard::SdlKeyboard() { SDL_AddEventWatch(WatchEvent, this); }

SdlKeyboard::~SdlKeyboard() { SDL_DelEventWatch(WatchEvent, this); }

int SdlKeyboard::WatchEvent(void* keyboard, SDL_Event* event) {
  if (event->type == SDL_KEYDOWN && event->key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
    static_cast<SdlKeyboard*>(keyboard)->escapePressed_.store(true);
  }
  return 1;
}

void SdlKeyboard::Poll() {
  // SDL forgets its event watches when its event loop stops (the display closing and opening
  // again), so the watch is renewed here, on the thread that pumps the events.
  SDL_DelEventWatch(WatchEvent, this);
  SDL_AddEventWatch(WatchEvent, this);
  SDL_PumpEvents();
  int count = 0;
  const Uint8* state = SDL_GetKeyboardState(&count);
  const bool downNow = state != nullptr && SDL_SCANCODE_ESCAPE < count && state[SDL_SCANCODE_ESCAPE] != 0;
  escapeDown_ = escapePressed_.exchange(false) || downNow;
}

bool SdlKeyboard::IsDown(int scanCode) const { return scanCode == EscapeKey && escapeDown_; }
