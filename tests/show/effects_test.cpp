// The loading bar, the logo wobble and the scroll text: bar widths, the wobble's amplitude with its
// dead zone, the text's origin, and what each step leaves on the screen.
#include <algorithm>
#include <cmath>

#include "show/effects.h"
#include "show/resources.h"
#include "tests/show/show_fixture.h"

namespace {

constexpr uint32_t White = 0xFFFFFF;

TEST(LoadingBarTest, ThreePixelsPerRowAndSixtyFourRowsPerOrder) {
  EXPECT_EQ(LoadingBarWidth(0, 0), 0);
  EXPECT_EQ(LoadingBarWidth(0, 1), 3);
  EXPECT_EQ(LoadingBarWidth(1, 0), 192);
  EXPECT_EQ(LoadingBarWidth(1, 63), 381);
  EXPECT_EQ(LoadingBarWidth(2, 0), 384);
}

TEST_F(ShowTest, LoadingScreenFramesTheBarOverThePicture) {
  struct Case {
    int order, row;
    int lastWhiteX;  // -1: no bar
  };
  for (const Case c : {Case{0, 0, -1}, Case{0, 10, 263}, Case{1, 63, 614}}) {
    SCOPED_TRACE(c.order * 64 + c.row);
    songOrder = static_cast<int8_t>(c.order);
    songRow = static_cast<int8_t>(c.row);
    FillScreen(0, 0, 0);
    DrawLoadingScreen();
    EXPECT_EQ(ScreenPixel(230, 381), White);
    EXPECT_EQ(ScreenPixel(621, 452), White);
    EXPECT_EQ(ScreenPixel(232, 420), White);  // border, 3 pixels wide
    EXPECT_EQ(ScreenPixel(233, 420), 0u);
    EXPECT_EQ(ScreenPixel(618, 449), 0u);
    EXPECT_EQ(ScreenPixel(234, 384), 0u);  // one black row above the bar
    EXPECT_EQ(ScreenPixel(234, 449), 0u);  // and one below
    EXPECT_NE(ScreenPixel(10, 10), 0u);    // the picture around the frame
    if (c.lastWhiteX < 0) {
      EXPECT_EQ(ScreenPixel(234, 420), 0u);
    } else {
      EXPECT_EQ(ScreenPixel(234, 385), White);
      EXPECT_EQ(ScreenPixel(c.lastWhiteX, 448), White);
      EXPECT_EQ(ScreenPixel(c.lastWhiteX + 1, 420), 0u);
    }
  }
}

TEST(WobbleAmplitudeTest, DiesDownRestsInTheDeadZoneAndGrowsAgain) {
  struct Case {
    float seconds, amplitude;
  };
  const Case cases[] = {
      {10.24f, -196.8f},  // still dying away: negative values are not clamped
      {12.7f, 0.0f},      // rest
      {13.0f, 0.0f},      // raw 24, inside the dead zone
      {13.2f, 0.0f},      // raw 40, the dead zone's edge
      {14.0f, 64.0f},     // raw 104
      {16.2f, 240.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(WobbleAmplitudeAt(c.seconds), c.amplitude, 1e-3f) << c.seconds;
  EXPECT_EQ(WobbleAmplitudeAt(12.7f), 0.0f);  // 25.4 held as a float cancels exactly
}

TEST_F(ShowTest, WobbleShiftsEachLogoLineByItsSineOffset) {
  int width = 0, height = 0;
  const std::vector<uint32_t> logo = SpritePixels(LogoPictureSprite, &width, &height);
  songSeconds = 10.24f;
  StepLogoWobble();
  EXPECT_NEAR(wobbleAmplitude, -196.8f, 1e-3f);
  for (const int y : {100, 150, 300}) {
    const float angle = static_cast<float>(y) / 20.0f + songSeconds * 15.0f;
    const auto shift = static_cast<float>(std::sin(static_cast<double>(angle)) * wobbleAmplitude);
    const int offset = static_cast<int>(std::lrintf(shift));
    SCOPED_TRACE(testing::Message() << "line " << y << " offset " << offset);
    int mismatches = 0;
    for (int x = 0; x < ScreenWidth; ++x) {
      const int source = x - offset;
      const uint32_t expected = source >= 0 && source < ScreenWidth ? logo[y * ScreenWidth + source] : 0;
      mismatches += ScreenPixel(x, y) != expected;
    }
    EXPECT_EQ(mismatches, 0);
  }
  // At rest every line is in its place.
  songSeconds = 12.9f;
  FillScreen(0, 0, 0);
  StepLogoWobble();
  EXPECT_EQ(wobbleAmplitude, 0.0f);
  EXPECT_TRUE(std::equal(logo.begin(), logo.end(), BackBuffer()));
}

TEST(ScrollTextTest, OriginFollowsSongTimeAlone) {
  EXPECT_EQ(ScrollTextOriginX(0.0f), 2600);
  EXPECT_EQ(ScrollTextOriginX(10.0f), 400);
  EXPECT_EQ(ScrollTextOriginX(11.82f), 0);  // 2600.4 truncates to 2600
  EXPECT_EQ(ScrollTextOriginX(20.0f), -1800);
}

TEST_F(ShowTest, ScrollTextIsPurpleAlongTheBottomOnly) {
  songSeconds = 10.0f;  // first character at x 400
  FillScreen(0, 0, 0);
  DrawScrollText();
  int purple = 0, elsewhere = 0;
  for (int y = 0; y < ScreenHeight; ++y) {
    for (int x = 0; x < ScreenWidth; ++x) {
      const uint32_t p = ScreenPixel(x, y);
      if (p == 0) continue;
      if (y < 444 || x < 400) ++elsewhere;
      if (p == 0x800080) ++purple;
    }
  }
  EXPECT_GT(purple, 50);
  EXPECT_EQ(elsewhere, 0);
}

}  // namespace
