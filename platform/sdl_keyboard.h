// The SDL keyboard behind the show's Keyboard interface.
#pragma once

#include <atomic>

#include "show/display.h"

union SDL_Event;

class SdlKeyboard final : public Keyboard {
 public:
  SdlKeyboard();
  ~SdlKeyboard() override;
  SdlKeyboard(const SdlKeyboard&) = delete;
  SdlKeyboard& operator=(const SdlKeyboard&) = delete;

  void Poll() override;
  bool IsDown(int scanCode) const override;

 private:
  static int WatchEvent(void* keyboard, SDL_Event* event);

  bool escapeDown_ = false;
  // Set by the event watch, which runs wherever SDL queues events; taken by Poll.
  std::atomic<bool> escapePressed_{false};
};
