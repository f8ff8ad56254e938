// Shared set-up for the show's tests: the display open on an offline presenter with the show's
// images, logo lines and font ready, the show's variables back at their start, and helpers to read
// sprite and screen pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "show/display.h"
#include "show/frame_loop.h"
#include "show/offline_presenter.h"
#include "show/show_state.h"

class ShowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseDisplay();
    ASSERT_TRUE(OpenShowDisplay(presenter, keyboard));
    PrepareShow();
  }
  void TearDown() override { CloseDisplay(); }

  OfflinePresenter presenter{OfflinePresenter::Keep::None};
  ScriptedKeyboard keyboard;
};

inline uint32_t ScreenPixel(int x, int y) { return BackBuffer()[y * ScreenWidth + x]; }

inline std::vector<uint32_t> ScreenCopy() {
  return std::vector<uint32_t>(BackBuffer(), BackBuffer() + ScreenWidth * ScreenHeight);
}

// The pixels of a sprite, read by drawing it opaque at the top-left of a cleared screen.
inline std::vector<uint32_t> SpritePixels(int id, int* width, int* height) {
  if (!SpriteSize(id, width, height)) return {};
  FillScreen(0, 0, 0);
  DrawSpriteOpaque(id, 0, 0);
  std::vector<uint32_t> pixels;
  for (int y = 0; y < *height && y < ScreenHeight; ++y)
    for (int x = 0; x < *width && x < ScreenWidth; ++x) pixels.push_back(ScreenPixel(x, y));
  FillScreen(0, 0, 0);
  return pixels;
}

// The scroll text's colour.
constexpr uint32_t ScrollPurple = 0x800080;

// Whether the middle pixel of a sprite (whose middle is not black) shows at its place in a frame;
// sprites whose middle falls at or below `bottom` count as not shown.
inline bool FrameShowsSprite(const uint32_t* frame, const std::vector<uint32_t>& sprite, int width, int x, int y,
                             int bottom = ScreenHeight) {
  const int height = static_cast<int>(sprite.size()) / width;
  const int px = x + width / 2, py = y + height / 2;
  if (px < 0 || py < 0 || px >= ScreenWidth || py >= bottom) return false;
  return frame[py * ScreenWidth + px] == sprite[(height / 2) * width + width / 2];
}

// Whether the scroll text's colour appears on its line at the bottom of a frame.
inline bool FrameHasScrollText(const uint32_t* frame) {
  for (int y = 444; y < ScreenHeight; ++y)
    for (int x = 0; x < ScreenWidth; ++x)
      if (frame[y * ScreenWidth + x] == ScrollPurple) return true;
  return false;
}
