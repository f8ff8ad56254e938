// Sprite copies with clipping and the black key, screen fills, boxes, grabbing the screen into
// sprites, the sprite table and the hand-over of frames to the presenter.
#include <algorithm>

#include "tests/show/display_fixture.h"

namespace {

// Every pixel of the test sprites is non-black and tells its own column and row.
uint32_t SourcePixel(int column, int row) { return 0x800000u | static_cast<uint32_t>(column) << 9 | static_cast<uint32_t>(row); }

// Builds a row-major sprite where index row * width + column holds SourcePixel(column, row). A 2 x
// 2 sprite gives 0x800000, 0x800200, 0x800001 and 0x800201. The row sits in the low 9 bits and the
// column above it, so every pixel of a sprite up to 480 rows is distinct. A shifted or swapped
// pixel therefore always shows as a mismatch.
std::vector<uint32_t> NumberedPixels(int width, int height) {
  std::vector<uint32_t> pixels;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) pixels.push_back(SourcePixel(column, row));
  return pixels;
}

// visibleColumns counts the pixels drawn along the sprite's first visible row, and visibleRows
// counts those down its first visible column. Both are 0 when nothing lands on the screen.
struct ClipCase {
  const char* what;
  int width, height, x, y;
  int visibleColumns, visibleRows;
};

// GoogleTest calls this to name a failing case in its output instead of dumping the struct's
// bytes.
void PrintTo(const ClipCase& c, std::ostream* out) {
  *out << c.what << ": " << c.width << "x" << c.height << " at (" << c.x << ", " << c.y << ")";
}

// The DisplayTest base opens the display for every parameter, so each case starts on an empty
// black screen with an empty sprite table.
class ClippingTest : public DisplayTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ClippingTest, CopiesExactlyTheVisiblePart) {
  const ClipCase& c = GetParam();
  ASSERT_TRUE(LoadSpritePixels(7, c.width, c.height, NumberedPixels(c.width, c.height)));
  // No test pixel is black, so keyed and opaque drawing must clip to exactly the same pixels.
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "keyed" : "opaque");
    FillScreen(0, 0, 0);
    keyed ? DrawSpriteKeyed(7, c.x, c.y) : DrawSpriteOpaque(7, c.x, c.y);
    int columnsSeen = 0, rowsSeen = 0, mismatches = 0;
    for (int py = 0; py < ScreenHeight; ++py) {
      for (int px = 0; px < ScreenWidth; ++px) {
        // Each screen pixel is mapped back to its sprite column and row. Only pixels that land on
        // the screen are ever visited, so the counts below see the visible part alone.
        const int column = px - c.x, row = py - c.y;
        const bool inside = column >= 0 && column < c.width && row >= 0 && row < c.height;
        const uint32_t expected = inside ? SourcePixel(column, row) : 0;
        if (ScreenPixel(px, py) != expected) ++mismatches;
        // The first visible row is max(0, -y). At y -31 that is sprite row 31, drawn at screen row
        // 0.
        if (inside && row == std::max(0, -c.y)) ++columnsSeen;
        if (inside && column == std::max(0, -c.x)) ++rowsSeen;
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(columnsSeen, c.visibleColumns);
    // With no visible column no inside pixel is ever seen, so the row count must be 0 as well.
    EXPECT_EQ(rowsSeen, c.visibleColumns > 0 ? c.visibleRows : 0);
  }
}

// Example: 90 x 101 at y 390 keeps 480 - 390 = 90 rows. 700 wide at x -30 keeps columns 30..669,
// which is 640. Test names are built from the index because GoogleTest parameter names allow only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sprites, ClippingTest,
    ::testing::Values(ClipCase{"far up and left", 32, 32, -100, -100, 0, 0},
                      ClipCase{"right edge touches x 0", 32, 32, -32, 10, 0, 0},
                      ClipCase{"one column left", 32, 32, -31, 10, 1, 32},
                      ClipCase{"one row left at top", 32, 32, 10, -31, 32, 1},
                      ClipCase{"at x 640", 32, 32, 640, 10, 0, 0},
                      ClipCase{"at y 480", 32, 32, 10, 480, 0, 0},
                      ClipCase{"bottom right pixel", 32, 32, 639, 479, 1, 1},
                      ClipCase{"whole", 32, 32, 300, 200, 32, 32},
                      ClipCase{"star at x 1000", 16, 16, 1000, 100, 0, 0},
                      ClipCase{"bouncer cut at the bottom", 90, 101, 200, 390, 90, 90},
                      ClipCase{"wider than the screen", 700, 3, -30, 0, 640, 3}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return "Case" + std::to_string(info.index); });

// A channel of 1 in either the high or the low byte is still drawn. Only 0x000000 lets the grey
// background through, and opaque drawing writes that black.
TEST_F(DisplayTest, KeyedDrawingSkipsOnlyExactBlack) {
  ASSERT_TRUE(LoadSpritePixels(1001, 3, 1, {0x010000, 0x000000, 0x000001}));
  FillScreen(0x80, 0x80, 0x80);
  DrawSpriteKeyed(1001, 10, 10);
  EXPECT_EQ(ScreenPixel(10, 10), 0x010000u);
  EXPECT_EQ(ScreenPixel(11, 10), 0x808080u);
  EXPECT_EQ(ScreenPixel(12, 10), 0x000001u);
  DrawSpriteOpaque(1001, 10, 10);
  EXPECT_EQ(ScreenPixel(11, 10), 0x000000u);
}

// SetUp's CloseDisplay empties the sprite table, so id 5 holds nothing. Negative and very large
// ids must also leave the screen untouched.
TEST_F(DisplayTest, EmptyIdsDrawNothing) {
  FillScreen(1, 2, 3);
  const auto before = ScreenCopy();
  DrawSpriteOpaque(5, 0, 0);
  DrawSpriteKeyed(-1, 0, 0);
  DrawSpriteOpaque(1 << 30, 0, 0);
  EXPECT_EQ(ScreenCopy(), before);
}

TEST_F(DisplayTest, FillScreenAndFillBoxColours) {
  FillScreen(0x12, 0x34, 0x56);
  EXPECT_EQ(ScreenPixel(0, 0), 0x123456u);
  EXPECT_EQ(ScreenPixel(639, 479), 0x123456u);
  // FillBox's packed colour has red in its low byte.
  BeginScreenDrawing();
  FillBox(10, 20, 3, 2, 0x0000FF);
  // Clipped to columns 0..1 of row 0, giving 2 pixels. The 3 x 2 box above gives 6.
  FillBox(-5, -5, 7, 6, 0xFF0000);
  EndScreenDrawing();
  int red = 0, blue = 0;
  const auto screen = ScreenCopy();
  for (const uint32_t pixel : screen) {
    red += pixel == 0xFF0000u;
    blue += pixel == 0x0000FFu;
  }
  EXPECT_EQ(red, 6);
  EXPECT_EQ(blue, 2 * 1);
  EXPECT_EQ(ScreenPixel(10, 20), 0xFF0000u);
  EXPECT_EQ(ScreenPixel(12, 21), 0xFF0000u);
  EXPECT_EQ(ScreenPixel(13, 21), 0x123456u);
  EXPECT_EQ(ScreenPixel(1, 0), 0x0000FFu);
}

// 16777215 is white in either channel order. The last three calls put the box fully off screen, or
// at coordinates where x + width exceeds INT_MAX, and must draw nothing.
TEST_F(DisplayTest, FillBoxOfNoWidthOrHeightOrOffScreenChangesNothing) {
  FillScreen(0x20, 0x40, 0x60);
  const auto before = ScreenCopy();
  FillBox(8, 440, 0, 16, 16777215);
  FillBox(8, 440, 200, 0, 16777215);
  FillBox(8, 440, -5, 16, 16777215);
  FillBox(700, 10, 50, 50, 16777215);
  FillBox(-2147483647, 10, 50, 50, 16777215);
  FillBox(2147483000, 2147483000, 2147483647, 2147483647, 16777215);
  EXPECT_EQ(ScreenCopy(), before);
}

// Lines are stored under ids 4..483, so sprite 3 is never overwritten while rows are still being
// grabbed from the screen.
TEST_F(DisplayTest, LogoCutIntoLinesRedrawsThePicture) {
  const auto picture = NumberedPixels(ScreenWidth, ScreenHeight);
  ASSERT_TRUE(LoadSpritePixels(3, ScreenWidth, ScreenHeight, picture));
  DrawSpriteOpaque(3, 0, 0);
  for (int y = 0; y < ScreenHeight; ++y) GrabScreenSprite(y + 4, 0, y, ScreenWidth, 1);
  FillScreen(0, 0, 0);
  for (int y = 0; y < ScreenHeight; ++y) {
    int width = 0, height = 0;
    ASSERT_TRUE(SpriteSize(y + 4, &width, &height));
    ASSERT_EQ(width, ScreenWidth);
    ASSERT_EQ(height, 1);
  }
  // Drawn back in reverse order, each line at its own row.
  for (int y = ScreenHeight - 1; y >= 0; --y) DrawSpriteOpaque(y + 4, 0, y);
  EXPECT_EQ(ScreenCopy(), picture);
}

TEST_F(DisplayTest, GrabbedSpritesAreKeyedAndBlackOffScreen) {
  FillScreen(0, 0, 0);
  BeginScreenDrawing();
  FillBox(0, 0, 2, 2, 0xFFFFFF);
  EndScreenDrawing();
  // A 4 x 4 grab at (-1, -1): one row and column off the screen, the white square, then black.
  GrabScreenSprite(50, -1, -1, 4, 4);
  FillScreen(0, 0x80, 0);
  DrawSpriteKeyed(50, 100, 100);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool white = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      EXPECT_EQ(ScreenPixel(100 + x, 100 + y), white ? 0xFFFFFFu : 0x008000u) << x << "," << y;
    }
  }
  // A grab of width 0 leaves no sprite under id 50, not even the earlier one. SpriteSize also
  // accepts null out pointers.
  GrabScreenSprite(50, 0, 0, 0, 5);
  EXPECT_FALSE(SpriteSize(50, nullptr, nullptr));
}

TEST_F(DisplayTest, StoringUnderAnIdReplacesTheSprite) {
  ASSERT_TRUE(LoadSpritePixels(1004, 2, 2, NumberedPixels(2, 2)));
  GrabScreenSprite(1004, 0, 0, 5, 3);
  int width = 0, height = 0;
  ASSERT_TRUE(SpriteSize(1004, &width, &height));
  EXPECT_EQ(width, 5);
  EXPECT_EQ(height, 3);
  EXPECT_FALSE(SpriteSize(1003, &width, &height));
}

// Frame 0 still holds 0x090807 after the back buffer is refilled, so each presented frame keeps
// its own pixels. Frame indices count from 0.
TEST_F(DisplayTest, PresentFrameHandsTheBackBufferToThePresenter) {
  EXPECT_EQ(presenter.Title(), "test");
  EXPECT_EQ(ScreenCopy(), std::vector<uint32_t>(ScreenWidth * ScreenHeight, 0));
  FillScreen(9, 8, 7);
  BeginScreenDrawing();
  PresentFrame();
  FillScreen(1, 1, 1);
  PresentFrame();
  ASSERT_EQ(presenter.Frames().size(), 2u);
  EXPECT_EQ(presenter.Frames()[0].Pixel(320, 240), 0x090807u);
  EXPECT_EQ(presenter.Frames()[1].Pixel(639, 479), 0x010101u);
  EXPECT_EQ(presenter.Frames()[1].index, 1);
}

// After closing, PresentFrame has no presenter to hand to and records nothing.
TEST_F(DisplayTest, CloseDisplayReleasesSpritesAndThePresenter) {
  ASSERT_TRUE(LoadSpritePixels(1, 2, 2, NumberedPixels(2, 2)));
  CloseDisplay();
  EXPECT_FALSE(presenter.IsOpen());
  EXPECT_FALSE(SpriteSize(1, nullptr, nullptr));
  PresentFrame();
  EXPECT_TRUE(presenter.Frames().empty());
}

// This test runs without the fixture, so it closes any open display first and closes its own at
// the end. Only ScreenWidth x ScreenHeight at 32 bits opens. A failed open returns 0 and leaves
// the presenter closed.
TEST(OpenFullScreenTest, FailsCleanlyWhenThePresenterCannotOpenOrTheModeIsWrong) {
  CloseDisplay();
  OfflinePresenter presenter;
  presenter.SetOpenFails(true);
  EXPECT_EQ(OpenFullScreen(presenter, ScreenWidth, ScreenHeight, 32, "x"), 0);
  PresentFrame();
  EXPECT_EQ(presenter.FrameCount(), 0);
  presenter.SetOpenFails(false);
  EXPECT_EQ(OpenFullScreen(presenter, 800, 600, 32, "x"), 0);
  EXPECT_EQ(OpenFullScreen(presenter, ScreenWidth, ScreenHeight, 16, "x"), 0);
  EXPECT_FALSE(presenter.IsOpen());
  EXPECT_EQ(OpenFullScreen(presenter, ScreenWidth, ScreenHeight, 32, "x"), 1);
  CloseDisplay();
}

}  // namespace
