// The loading screen: the loading picture with a white-framed progress bar that grows with the
// song's position until the logo takes over at order position 2.
#include "show/display.h"
#include "show/effects.h"
#include "show/resources.h"
#include "show/show_state.h"

namespace {

constexpr uint32_t White = 0xFFFFFF;
constexpr uint32_t Black = 0;

}  // namespace

int LoadingBarWidth(int order, int row) { return (order * 64 + row) * 3; }

void DrawLoadingScreen() {
  DrawSpriteOpaque(LoadingPictureSprite, 0, 0);
  BeginScreenDrawing();
  FillBox(230, 381, 392, 72, White);  // frame: x 230..621, y 381..452
  FillBox(233, 384, 386, 66, Black);  // leaves a border 3 pixels wide
  // 3 pixels per row, 64 rows to an order position: 381 at order 1 row 63, short of the frame.
  FillBox(234, 385, LoadingBarWidth(songOrder, songRow), 64, White);
  EndScreenDrawing();
}
