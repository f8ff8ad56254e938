// The show's keyboard service: polls the Keyboard given to OpenKeyboard once per frame and answers
// key questions from that snapshot. With no keyboard open no key is ever down.
#include "show/display.h"
#include "show/display_state.h"

namespace {

Keyboard* keyboard = nullptr;

}  // namespace

void OpenKeyboard(Keyboard& source) { keyboard = &source; }

void ReleaseKeyboard() { keyboard = nullptr; }

void PollKeyboard() {
  if (keyboard != nullptr) keyboard->Poll();
}

bool IsKeyDown(int scanCode) { return keyboard != nullptr && keyboard->IsDown(scanCode); }
