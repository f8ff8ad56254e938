// The intro on the web: the show's services on a canvas. The page calls intro_open once, then
// intro_frame once per animation frame with the song position heard at that moment (from the
// audio worklet's clock), and puts the RGBA frame at intro_pixels into its canvas. Escape reaches
// the show through intro_key. Main thread only.
#include <emscripten.h>

#include <array>
#include <cstdint>

#include "show/display.h"
#include "show/frame_loop.h"

namespace {

// Keeps the last frame as RGBA bytes, the layout a canvas takes.
class CanvasPresenter final : public Presenter {
 public:
  bool Open(int width, int height, const char*) override { return width == ScreenWidth && height == ScreenHeight; }
  void Present(const uint32_t* pixels) override {
    for (int i = 0; i < ScreenWidth * ScreenHeight; ++i) {
      const uint32_t pixel = pixels[i];
      rgba[i * 4 + 0] = static_cast<uint8_t>(pixel >> 16);
      rgba[i * 4 + 1] = static_cast<uint8_t>(pixel >> 8);
      rgba[i * 4 + 2] = static_cast<uint8_t>(pixel);
      rgba[i * 4 + 3] = 255;
    }
  }
  void Close() override {}

  std::array<uint8_t, ScreenWidth * ScreenHeight * 4> rgba{};
};

// The keys the page passes on.
class PageKeyboard final : public Keyboard {
 public:
  void Poll() override {}
  bool IsDown(int scanCode) const override { return scanCode == EscapeKey && escapeDown; }

  bool escapeDown = false;
};

// The position the page read from the audio clock for this frame.
class GivenPosition final : public SongPosition {
 public:
  int Order() override { return order; }
  int Row() override { return row; }
  int32_t TimeMilliseconds() override { return time; }

  int order = 0;
  int row = 0;
  int32_t time = 0;
};

CanvasPresenter presenter;
PageKeyboard keyboard;
GivenPosition position;
bool displayOpen = false;

}  // namespace

// The browser paces the frames: a frame gives nothing up, it returns to the page.
void SleepMilliseconds(int) {}

extern "C" {

// Opens the display and prepares the show (images, logo lines, font, sprites' start places); the
// timeline stands at its start. A second call starts the show afresh. 0 when the display cannot
// be opened.
EMSCRIPTEN_KEEPALIVE int intro_open() {
  if (displayOpen) CloseDisplay();
  displayOpen = OpenShowDisplay(presenter, keyboard);
  if (!displayOpen) return 0;
  PrepareShow();
  BeginShow();
  return 1;
}

// One frame of the show at a song position; 0 once the show is over (Escape, or the final order).
EMSCRIPTEN_KEEPALIVE int intro_frame(int order, int row, int32_t timeMilliseconds) {
  position.order = order;
  position.row = row;
  position.time = timeMilliseconds;
  return RunFrame(position) ? 1 : 0;
}

// The last frame presented: 640 x 480 RGBA bytes.
EMSCRIPTEN_KEEPALIVE const uint8_t* intro_pixels() { return presenter.rgba.data(); }

EMSCRIPTEN_KEEPALIVE void intro_key(int escapeDown) { keyboard.escapeDown = escapeDown != 0; }

// The order position at which the show ends by itself.
EMSCRIPTEN_KEEPALIVE int intro_final_order() { return FinalOrder; }

}  // extern "C"
