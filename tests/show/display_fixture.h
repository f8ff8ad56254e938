// Shared set-up for the display service tests: an open display on the offline presenter, a copy of
// the back buffer, and sprites made from pixel lists through the PNG writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "show/display.h"
#include "show/offline_presenter.h"
#include "show/png_writer.h"

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseDisplay();
    ASSERT_EQ(OpenFullScreen(presenter, ScreenWidth, ScreenHeight, 32, "test"), 1);
  }
  void TearDown() override { CloseDisplay(); }

  OfflinePresenter presenter{OfflinePresenter::Keep::All};
};

inline std::vector<uint32_t> ScreenCopy() {
  return std::vector<uint32_t>(BackBuffer(), BackBuffer() + ScreenWidth * ScreenHeight);
}

inline uint32_t ScreenPixel(int x, int y) { return BackBuffer()[y * ScreenWidth + x]; }

inline bool LoadSpritePixels(int id, int width, int height, const std::vector<uint32_t>& pixels) {
  const std::vector<uint8_t> png = EncodePngRgb(pixels.data(), width, height);
  return !png.empty() && LoadSpritePng(id, png.data(), png.size()) != 0;
}
