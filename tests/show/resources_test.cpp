// The show's resources: the scroll message's layout, the six embedded images (ids, sizes, PNG
// formats, black see-through parts) and the logo cut into one-line sprites.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>

#include "show/resources.h"
#include "tests/show/show_fixture.h"

namespace {

TEST(ScrollMessageTest, ProseThenCreditsOnOnePrintableLine) {
  const std::string message = ScrollMessage;
  ASSERT_EQ(message.size(), ScrollMessageLength);
  for (const char c : message) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "not printable: " << int(c);
  const std::string prose = message.substr(0, ScrollProseLength);
  const std::string credits = message.substr(ScrollProseLength);
  EXPECT_EQ(credits.size(), 65u);
  EXPECT_EQ(prose.find("code:"), std::string::npos);
  // Three entries, the first two followed by six and four spaces.
  EXPECT_TRUE(std::regex_match(credits, std::regex("code: ?[^ ].*[^ ] {6}music: ?[^ ].*[^ ] {4}graphics: ?[^ ].*[^ ]")))
      << credits;
}

struct ImageFormat {
  int spriteId;
  int width, height;
  int colourType;  // 6 = RGB with alpha, 2 = RGB
  bool keyed;      // drawn with the black key: its corners are see-through
};

const ImageFormat ImageFormats[] = {
    {LoadingPictureSprite, 640, 480, 6, false}, {BouncerSprite, 90, 101, 6, true},
    {StarSpriteA, 16, 16, 6, true},             {StarSpriteB, 8, 8, 2, true},
    {TrailSprite, 32, 32, 2, true},             {LogoPictureSprite, 640, 480, 2, false},
};

uint32_t BigEndian(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

TEST(ShowImagesTest, EmbeddedInLoadOrderWithTheirPngFormats) {
  const int loadOrder[] = {1, 1001, 1002, 1003, 1004, 3};
  for (int i = 0; i < ShowImageCount; ++i) {
    const ShowImage& image = ShowImages[i];
    const ImageFormat& format = ImageFormats[i];
    SCOPED_TRACE(image.spriteId);
    EXPECT_EQ(image.spriteId, loadOrder[i]);
    ASSERT_GT(image.size, 33u);
    EXPECT_EQ(std::memcmp(image.bytes, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(std::memcmp(image.bytes + 12, "IHDR", 4), 0);
    EXPECT_EQ(BigEndian(image.bytes + 16), static_cast<uint32_t>(format.width));
    EXPECT_EQ(BigEndian(image.bytes + 20), static_cast<uint32_t>(format.height));
    EXPECT_EQ(image.bytes[24], 8) << "bit depth";
    EXPECT_EQ(image.bytes[25], format.colourType) << "colour type";
    EXPECT_EQ(image.bytes[28], 0) << "interlace";
  }
}

TEST_F(ShowTest, ImagesBecomeSpritesWithBlackSeeThroughCorners) {
  for (const ImageFormat& format : ImageFormats) {
    SCOPED_TRACE(format.spriteId);
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = SpritePixels(format.spriteId, &width, &height);
    ASSERT_EQ(width, format.width);
    ASSERT_EQ(height, format.height);
    if (!format.keyed) continue;
    EXPECT_EQ(pixels.front(), 0u);
    EXPECT_EQ(pixels.back(), 0u);
    // The middle of every keyed sprite is part of its shape, so it must not vanish under the key.
    EXPECT_NE(pixels[static_cast<std::size_t>(height / 2) * width + width / 2], 0u);
  }
}

TEST_F(ShowTest, LogoLinesHoldTheLogoRowByRowAndTheScreenIsClearedAfter) {
  for (int y = 0; y < ScreenHeight; ++y) ASSERT_EQ(ScreenCopy()[y * ScreenWidth + 17], 0u);
  int width = 0, height = 0;
  const std::vector<uint32_t> logo = SpritePixels(LogoPictureSprite, &width, &height);
  ASSERT_EQ(logo.size(), static_cast<std::size_t>(ScreenWidth * ScreenHeight));
  for (const int y : {0, 1, 150, 300, 478, 479}) {
    SCOPED_TRACE(y);
    int lineWidth = 0, lineHeight = 0;
    const std::vector<uint32_t> line = SpritePixels(LogoLineSprites + y, &lineWidth, &lineHeight);
    ASSERT_EQ(lineWidth, ScreenWidth);
    ASSERT_EQ(lineHeight, 1);
    EXPECT_TRUE(std::equal(line.begin(), line.end(), logo.begin() + y * ScreenWidth));
  }
  // The text rows of the logo are not black: the lines hold the picture, not an empty screen.
  int lineWidth = 0, lineHeight = 0;
  const std::vector<uint32_t> textLine = SpritePixels(LogoLineSprites + 150, &lineWidth, &lineHeight);
  EXPECT_GT(std::count_if(textLine.begin(), textLine.end(), [](uint32_t p) { return p != 0; }), 100);
  EXPECT_FALSE(SpriteSize(LogoLineSprites + LogoLineCount, &lineWidth, &lineHeight));
}

}  // namespace
