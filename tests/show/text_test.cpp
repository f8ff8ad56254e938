// Fonts and text: the face found for the show's font request, where glyphs land relative to the
// text origin, colour and blending, clipping far off the screen, and the drawing pair's fresh state.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/show/display_fixture.h"

namespace {

constexpr int ScrollFontId = 1;

class TextTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    MakeFont(ScrollFontId, "Courier New", 24, FontBold | FontHighQuality);
    ASSERT_FALSE(FontFaceFile(ScrollFontId).empty()) << "no outline font installed";
  }

  // The show's way of drawing text: a drawing pair, transparent text, colour, font, origin.
  static void DrawText(int x, int y, const char* text, int red = 255, int green = 255, int blue = 255) {
    BeginScreenDrawing();
    SetTransparentTextMode();
    SetDrawColour(red, green, blue);
    UseDrawFont(ScrollFontId);
    SetTextOrigin(x, y);
    DrawString(text);
    EndScreenDrawing();
  }
};

struct Box {
  int left = ScreenWidth, top = ScreenHeight, right = -1, bottom = -1;  // inclusive
  bool Empty() const { return right < 0; }
};

Box ChangedPixels(const std::vector<uint32_t>& before) {
  Box box;
  const auto after = ScreenCopy();
  for (int y = 0; y < ScreenHeight; ++y) {
    for (int x = 0; x < ScreenWidth; ++x) {
      if (after[y * ScreenWidth + x] == before[y * ScreenWidth + x]) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

struct FaceMetrics {
  int ascender = 0, descender = 0, capHeight = 0, advance = 0;
};

// The face's own metrics at the font's 32-pixel em, read independently of the text service.
FaceMetrics MetricsOf(const std::string& file) {
  FaceMetrics metrics;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return metrics;
  if (FT_New_Face(library, file.c_str(), 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, 32) == 0) {
    metrics.ascender = static_cast<int>(face->size->metrics.ascender >> 6);
    metrics.descender = static_cast<int>(-face->size->metrics.descender >> 6);
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->sCapHeight > 0) {
      metrics.capHeight = static_cast<int>((FT_MulFix(os2->sCapHeight, face->size->metrics.y_scale) + 32) >> 6);
    }
    if (FT_Load_Char(face, 'M', FT_LOAD_DEFAULT) == 0) metrics.advance = static_cast<int>(face->glyph->advance.x >> 6);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return metrics;
}

TEST_F(TextTest, ShowFontIsABoldFaceWithA32PixelEm) {
  const std::string file = FontFaceFile(ScrollFontId);
  EXPECT_TRUE(std::ifstream(file).good()) << file;
  const FaceMetrics metrics = MetricsOf(file);
  // A 32-pixel em puts the ascender of any ordinary face between 20 and 35 pixels.
  EXPECT_GT(metrics.ascender, 20);
  EXPECT_LT(metrics.ascender, 35);
  std::printf("font for \"Courier New\" bold: %s\n", file.c_str());
}

TEST_F(TextTest, GlyphLiesInItsCellBelowAndRightOfTheOrigin) {
  const FaceMetrics metrics = MetricsOf(FontFaceFile(ScrollFontId));
  ASSERT_GT(metrics.capHeight, 0);
  const auto before = ScreenCopy();
  DrawText(100, 100, "M");
  const Box box = ChangedPixels(before);
  ASSERT_FALSE(box.Empty());
  EXPECT_GE(box.left, 100);
  EXPECT_LT(box.right, 100 + metrics.advance + 2);
  EXPECT_NEAR(box.top, 100 + metrics.ascender - metrics.capHeight, 1);
  // "M" sits on the baseline.
  EXPECT_NEAR(box.bottom, 100 + metrics.ascender - 1, 1);
}

TEST_F(TextTest, TextTakesTheDrawColourAndBlendsItsEdges) {
  FillScreen(0x33, 0x66, 0x99);
  DrawText(200, 200, "MW@", 255, 0, 0);
  int full = 0, blended = 0;
  const auto screen = ScreenCopy();
  for (const uint32_t pixel : screen) {
    if (pixel == 0xFF0000u) ++full;
    else if (pixel != 0x336699u) {
      ++blended;
      // Between the background and red, channel by channel.
      EXPECT_GE(pixel >> 16 & 0xFF, 0x33u);
      EXPECT_LE(pixel >> 8 & 0xFF, 0x66u);
      EXPECT_LE(pixel & 0xFF, 0x99u);
    }
  }
  EXPECT_GT(full, 50);
  EXPECT_GT(blended, 10);
  // Transparent text keeps the background of its cell.
  EXPECT_EQ(ScreenPixel(200, 200), 0x336699u);
}

TEST_F(TextTest, EmptyOrFarOffScreenTextDrawsNothing) {
  FillScreen(0, 0, 0x40);
  const auto before = ScreenCopy();
  const std::string line(655, 'M');
  DrawText(100, 100, "");
  DrawText(100, 100, nullptr);
  DrawText(-1000000, 100, line.c_str());
  DrawText(640, 100, line.c_str());
  DrawText(100000, 100, line.c_str());
  DrawText(0, -200, line.c_str());
  DrawText(0, 480, line.c_str());
  DrawText(0, 2000000000, line.c_str());
  EXPECT_EQ(ScreenCopy(), before);
}

// A string starting far to the left shows the same pixels as its visible tail drawn from x = 0:
// the glyphs skipped off screen still move the pen by their advances.
TEST_F(TextTest, LongLineFromFarLeftMatchesItsVisibleTail) {
  const int advance = MetricsOf(FontFaceFile(ScrollFontId)).advance;
  ASSERT_GT(advance, 0);
  std::string line;
  for (int i = 0; i < 655; ++i) line += static_cast<char>('!' + i % 90);
  DrawText(-500 * advance, 300, line.c_str());
  const auto scrolled = ScreenCopy();
  FillScreen(0, 0, 0);
  DrawText(0, 300, line.substr(500).c_str());
  const auto tail = ScreenCopy();
  // From the second cell on; the first may hold the overhang of the glyph before it.
  int lit = 0;
  for (int y = 0; y < ScreenHeight; ++y) {
    for (int x = advance; x < ScreenWidth; ++x) {
      ASSERT_EQ(scrolled[y * ScreenWidth + x], tail[y * ScreenWidth + x]) << x << "," << y;
      lit += tail[y * ScreenWidth + x] != 0;
    }
  }
  EXPECT_GT(lit, 1000);
}

// Text running over an edge shows exactly the on-screen part of the same text drawn inside.
TEST_F(TextTest, TextIsClippedAtTheScreenEdges) {
  FillScreen(0, 0, 0);
  DrawText(300, 200, "MMMM");
  const auto inside = ScreenCopy();
  for (const auto& [x, y] : {std::pair{620, 460}, std::pair{-40, -10}}) {
    FillScreen(0, 0, 0);
    DrawText(x, y, "MMMM");
    const auto clipped = ScreenCopy();
    int lit = 0;
    for (int py = 0; py < ScreenHeight; ++py) {
      for (int px = 0; px < ScreenWidth; ++px) {
        const int ix = px - x + 300, iy = py - y + 200;
        const bool mapped = ix >= 0 && ix < ScreenWidth && iy >= 0 && iy < ScreenHeight;
        const uint32_t expected = mapped ? inside[iy * ScreenWidth + ix] : 0;
        ASSERT_EQ(clipped[py * ScreenWidth + px], expected) << px << "," << py;
        lit += expected != 0;
      }
    }
    EXPECT_GT(lit, 20) << x << "," << y;
  }
}

TEST_F(TextTest, EachDrawingPairStartsAfresh) {
  FillScreen(0x10, 0x10, 0x10);
  DrawText(100, 100, "M", 255, 0, 0);
  // A new pair without settings: opaque white cell, black text, the default font.
  BeginScreenDrawing();
  SetTextOrigin(300, 100);
  DrawString("M");
  EndScreenDrawing();
  EXPECT_EQ(ScreenPixel(300, 100), 0xFFFFFFu);
  EXPECT_EQ(ScreenPixel(100, 100), 0x101010u);
}

TEST_F(TextTest, UnknownFontIdKeepsTheFontInUse) {
  DrawText(50, 50, "Mg");
  const auto expected = ScreenCopy();
  FillScreen(0, 0, 0);
  BeginScreenDrawing();
  SetTransparentTextMode();
  SetDrawColour(255, 255, 255);
  UseDrawFont(ScrollFontId);
  UseDrawFont(77);
  SetTextOrigin(50, 50);
  DrawString("Mg");
  EndScreenDrawing();
  EXPECT_EQ(ScreenCopy(), expected);
}

// With no font installed at all, MakeFont finds no face and text draws nothing.
TEST(TextWithoutFontsTest, DrawsNothing) {
  CloseDisplay();
  const std::string config = std::string(PELVOXA_BINARY_DIR) + "/no-fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  const char* previous = std::getenv("FONTCONFIG_FILE");
  const std::string saved = previous != nullptr ? previous : "";
  setenv("FONTCONFIG_FILE", config.c_str(), 1);
  MakeFont(ScrollFontId, "Courier New", 24, FontBold);
  EXPECT_EQ(FontFaceFile(ScrollFontId), "");
  FillScreen(0, 0, 0);
  BeginScreenDrawing();
  UseDrawFont(ScrollFontId);
  SetTextOrigin(10, 10);
  DrawString("No fonts");
  EndScreenDrawing();
  EXPECT_EQ(ScreenCopy(), std::vector<uint32_t>(ScreenWidth * ScreenHeight, 0));
  CloseDisplay();
  if (previous != nullptr) setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  else unsetenv("FONTCONFIG_FILE");
}

}  // namespace
