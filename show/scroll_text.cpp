// The scroll text: the whole message drawn as one string along the bottom of the screen, placed
// by song time alone, so it is where it belongs whenever it is switched on.
#include "show/display.h"
#include "show/effects.h"
#include "show/resources.h"
#include "show/show_state.h"

int ScrollTextOriginX(float seconds) {
  // The product is a 32-bit float truncated toward zero: 11.82 s gives 2600.4, hence x = 0.
  const float travelled = seconds * 220.0f;
  return 2600 - static_cast<int>(travelled);
}

void DrawScrollText() {
  BeginScreenDrawing();
  UseDrawFont(ScrollFont);
  SetTransparentTextMode();
  SetDrawColour(128, 0, 128);
  SetTextOrigin(ScrollTextOriginX(songSeconds), 444);
  DrawString(ScrollMessage);
  EndScreenDrawing();
}
