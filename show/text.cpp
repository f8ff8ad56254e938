// Fonts and text on the back buffer: MakeFont has the font source (fonts.h) find and size a face;
// DrawString draws anti-aliased glyphs from a per-font cache, blended over what lies below
// and clipped to the screen. Also keeps the text state of a drawing pair (mode, colour, font, origin).
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "show/display.h"
#include "show/display_state.h"
#include "show/fonts.h"

namespace {

constexpr int DotsPerInch = 96;
constexpr int MaxEmPixels = 1024;
// The face used by a drawing pair that chooses no font: a bold sans-serif 16 pixels high, close to
// what desktop systems draw by default.
constexpr const char* DefaultFaceName = "sans-serif";
constexpr int DefaultEmPixels = 16;
// Text cells that are not transparent are filled with white first.
constexpr uint32_t OpaqueBackground = 0xFFFFFF;

struct TextState {
  bool transparent = false;
  uint32_t colour = 0;
  bool fontChosen = false;
  int fontId = 0;
  int originX = 0;
  int originY = 0;
};

std::map<int, std::unique_ptr<Font>> fonts;
std::unique_ptr<Font> defaultFont;
TextState text;

std::unique_ptr<Font> CreateFont(const char* faceName, int emPixels, int styleFlags) {
  auto font = std::make_unique<Font>();
  font->flags = styleFlags;
  font->emPixels = std::clamp(emPixels, 1, MaxEmPixels);
  FindFace(*font, faceName, (styleFlags & FontBold) != 0, (styleFlags & FontItalic) != 0);
  return font;
}

Font* CurrentFont() {
  if (text.fontChosen) {
    const auto found = fonts.find(text.fontId);
    if (found != fonts.end()) return found->second.get();
  }
  if (defaultFont == nullptr) defaultFont = CreateFont(DefaultFaceName, DefaultEmPixels, FontBold);
  return defaultFont.get();
}

// The advance alone: glyphs that fall off the screen are measured once and never rendered.
const Glyph& MeasuredGlyph(Font& font, unsigned char code) {
  Glyph& glyph = font.glyphs[code];
  if (!glyph.measured) {
    glyph.measured = true;
    glyph.advance = MeasureGlyph(font, code);
  }
  return glyph;
}

const Glyph& RenderedGlyph(Font& font, unsigned char code) {
  Glyph& glyph = font.glyphs[code];
  if (!glyph.rendered) {
    glyph.rendered = true;
    RenderGlyph(font, code, glyph);
  }
  return glyph;
}

uint32_t Blend(uint32_t below, uint32_t colour, unsigned coverage) {
  if (coverage >= 255) return colour;
  if (coverage == 0) return below;
  uint32_t result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const unsigned under = below >> shift & 0xFF;
    const unsigned over = colour >> shift & 0xFF;
    result |= ((over * coverage + under * (255 - coverage) + 127) / 255) << shift;
  }
  return result;
}

void BlendGlyph(const Glyph& glyph, int64_t left, int64_t top, uint32_t colour) {
  uint32_t* screen = BackBufferPixels();
  const int64_t firstColumn = std::max<int64_t>(0, -left);
  const int64_t lastColumn = std::min<int64_t>(glyph.width, ScreenWidth - left);
  const int64_t firstRow = std::max<int64_t>(0, -top);
  const int64_t lastRow = std::min<int64_t>(glyph.rows, ScreenHeight - top);
  for (int64_t y = firstRow; y < lastRow; ++y) {
    const uint8_t* coverage = &glyph.coverage[static_cast<std::size_t>(y) * glyph.width];
    const int64_t lineStart = (top + y) * ScreenWidth + left;  // may lie left of the row; x makes up for it
    for (int64_t x = firstColumn; x < lastColumn; ++x) {
      uint32_t& pixel = screen[lineStart + x];
      pixel = Blend(pixel, colour, coverage[x]);
    }
  }
}

// Fills [left, right) x [top, bottom), clipped to the screen.
void FillSpan(int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t colour) {
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, ScreenWidth);
  bottom = std::min<int64_t>(bottom, ScreenHeight);
  if (left >= right) return;
  uint32_t* screen = BackBufferPixels();
  for (int64_t y = top; y < bottom; ++y) std::fill(screen + y * ScreenWidth + left, screen + y * ScreenWidth + right, colour);
}

int64_t TextWidth(Font& font, const unsigned char* characters) {
  int64_t width = 0;
  for (const unsigned char* c = characters; *c != 0; ++c) width += MeasuredGlyph(font, *c).advance;
  return width;
}

}  // namespace

void ResetTextState() { text = TextState{}; }

void ReleaseFonts() {
  fonts.clear();
  defaultFont.reset();
  text.fontChosen = false;
  ReleaseFontSource();
}

void MakeFont(int fontId, const char* faceName, int points, int styleFlags) {
  const int emPixels = static_cast<int>(std::lround(static_cast<double>(points) * DotsPerInch / 72.0));
  fonts[fontId] = CreateFont(faceName, emPixels, styleFlags);
}

void PrepareGlyphs(int fontId, const char* characters) {
  const auto found = fonts.find(fontId);
  if (found == fonts.end() || found->second->face == nullptr || characters == nullptr) return;
  for (const auto* c = reinterpret_cast<const unsigned char*>(characters); *c != 0; ++c) {
    MeasuredGlyph(*found->second, *c);
    RenderedGlyph(*found->second, *c);
  }
}

const Font* FindFont(int fontId) {
  const auto found = fonts.find(fontId);
  return found == fonts.end() ? nullptr : found->second.get();
}

std::string FontFaceFile(int fontId) {
  const auto found = fonts.find(fontId);
  return found == fonts.end() ? std::string() : found->second->file;
}

void SetTransparentTextMode() { text.transparent = true; }

void SetDrawColour(int red, int green, int blue) {
  text.colour = static_cast<uint32_t>(std::clamp(red, 0, 255)) << 16 |
                static_cast<uint32_t>(std::clamp(green, 0, 255)) << 8 | static_cast<uint32_t>(std::clamp(blue, 0, 255));
}

void UseDrawFont(int fontId) {
  // An id with no font keeps the font in use.
  if (fonts.count(fontId) == 0) return;
  text.fontChosen = true;
  text.fontId = fontId;
}

void SetTextOrigin(int x, int y) {
  text.originX = x;
  text.originY = y;
}

void DrawString(const char* string) {
  if (string == nullptr || string[0] == '\0') return;
  Font* font = CurrentFont();
  if (font == nullptr || font->face == nullptr) return;
  const auto* characters = reinterpret_cast<const unsigned char*>(string);
  const int64_t cellTop = text.originY;
  const int64_t baseline = cellTop + font->ascender;
  const int64_t cellBottom = baseline + font->descender;
  // Glyphs may reach a little beyond their cell and advance; an em on each side covers any overhang.
  const int64_t margin = font->emPixels;
  if (cellBottom + margin <= 0 || cellTop - margin >= ScreenHeight) return;

  const bool decorated = !text.transparent || (font->flags & (FontUnderline | FontStrikeOut)) != 0;
  const int64_t width = decorated ? TextWidth(*font, characters) : 0;
  const int64_t left = text.originX;
  if (!text.transparent) FillSpan(left, cellTop, left + width, cellBottom, OpaqueBackground);

  int64_t pen = left;
  for (const unsigned char* c = characters; *c != 0 && pen < ScreenWidth + margin; ++c) {
    const int advance = MeasuredGlyph(*font, *c).advance;
    if (pen + advance + margin > 0) {
      const Glyph& glyph = RenderedGlyph(*font, *c);
      if (!glyph.coverage.empty()) BlendGlyph(glyph, pen + glyph.left, baseline - glyph.top, text.colour);
    }
    pen += advance;
  }

  if ((font->flags & FontUnderline) != 0) {
    const int64_t top = baseline + font->underlineOffset - font->underlineThickness / 2;
    FillSpan(left, top, left + width, top + font->underlineThickness, text.colour);
  }
  if ((font->flags & FontStrikeOut) != 0) {
    const int64_t top = baseline - font->strikeOutOffset - font->strikeOutThickness / 2;
    FillSpan(left, top, left + width, top + font->strikeOutThickness, text.colour);
  }
}
