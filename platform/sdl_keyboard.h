// The SDL keyboard behind the show's Keyboard interface.
#pragma once

#include "show/display.h"

class SdlKeyboard final : public Keyboard {
 public:
  void Poll() override;
  bool IsDown(int scanCode) const override;

 private:
  bool escapeDown_ = false;
};
