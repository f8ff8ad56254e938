// Fonts and text on the back buffer: MakeFont finds a face through fontconfig and sizes it with
// FreeType; DrawString draws anti-aliased glyphs from a per-font cache, blended over what lies below
// and clipped to the screen. Also keeps the text state of a drawing pair (mode, colour, font, origin).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "show/display.h"
#include "show/display_state.h"

namespace {

constexpr int DotsPerInch = 96;
constexpr int MaxEmPixels = 1024;
// The face used by a drawing pair that chooses no font: a bold sans-serif 16 pixels high, close to
// what desktop systems draw by default.
constexpr const char* DefaultFaceName = "sans-serif";
constexpr int DefaultEmPixels = 16;
// Text cells that are not transparent are filled with white first.
constexpr uint32_t OpaqueBackground = 0xFFFFFF;

struct Glyph {
  bool measured = false;
  int advance = 0;  // pixels to the next pen position
  bool rendered = false;
  int left = 0;  // bitmap's left edge from the pen position
  int top = 0;   // bitmap's top edge above the baseline
  int width = 0;
  int rows = 0;
  std::vector<uint8_t> coverage;  // 0 = untouched .. 255 = full text colour
};

struct Font {
  std::string file;
  FT_Face face = nullptr;  // null when no face could be found: such a font draws nothing
  int flags = 0;
  int emPixels = 0;
  bool embolden = false;  // the face lacks the requested weight; strokes are thickened instead
  int ascender = 0;       // pixels from the cell top to the baseline
  int descender = 0;      // pixels from the baseline to the cell bottom
  int underlineOffset = 0, underlineThickness = 1;
  int strikeOutOffset = 0, strikeOutThickness = 1;
  // The text is bytes; each byte is the character of that code in Latin-1.
  std::array<Glyph, 256> glyphs;

  ~Font() {
    if (face != nullptr) FT_Done_Face(face);
  }
};

struct TextState {
  bool transparent = false;
  uint32_t colour = 0;
  bool fontChosen = false;
  int fontId = 0;
  int originX = 0;
  int originY = 0;
};

FT_Library library = nullptr;
FcConfig* fontConfig = nullptr;
std::map<int, std::unique_ptr<Font>> fonts;
std::unique_ptr<Font> defaultFont;
TextState text;

bool StartFontServices() {
  if (library == nullptr && FT_Init_FreeType(&library) != 0) {
    library = nullptr;
    return false;
  }
  // A configuration of our own, loaded at the first font and dropped at CloseDisplay.
  if (fontConfig == nullptr) fontConfig = FcInitLoadConfigAndFonts();
  return fontConfig != nullptr;
}

int PixelsFromFontUnits(FT_Face face, FT_Long units) {
  return static_cast<int>((FT_MulFix(units, face->size->metrics.y_scale) + 32) >> 6);
}

// Opens the face and sets its em size; false for files FreeType cannot use as an outline font.
bool OpenFace(Font& font, const char* file, int index) {
  FT_Face face = nullptr;
  if (FT_New_Face(library, file, index, &face) != 0) return false;
  if (!FT_IS_SCALABLE(face) || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font.emPixels)) != 0) {
    FT_Done_Face(face);
    return false;
  }
  font.face = face;
  font.file = file;
  const FT_Size_Metrics& metrics = face->size->metrics;
  font.ascender = static_cast<int>((metrics.ascender + 63) >> 6);
  font.descender = static_cast<int>((-metrics.descender + 63) >> 6);
  font.underlineOffset = std::max(1, -PixelsFromFontUnits(face, face->underline_position));
  font.underlineThickness = std::max(1, PixelsFromFontUnits(face, face->underline_thickness));
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->yStrikeoutSize > 0) {
    font.strikeOutOffset = PixelsFromFontUnits(face, os2->yStrikeoutPosition);
    font.strikeOutThickness = std::max(1, PixelsFromFontUnits(face, os2->yStrikeoutSize));
  } else {
    font.strikeOutOffset = font.emPixels / 4;
    font.strikeOutThickness = font.underlineThickness;
  }
  return true;
}

// Takes the settings fontconfig prepared for the chosen face: synthetic bold and slant.
void ApplyRenderSettings(Font& font, FcPattern* prepared) {
  FcBool embolden = FcFalse;
  if (FcPatternGetBool(prepared, FC_EMBOLDEN, 0, &embolden) == FcResultMatch) font.embolden = embolden != FcFalse;
  FcMatrix* matrix = nullptr;
  if (FcPatternGetMatrix(prepared, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix != nullptr) {
    FT_Matrix transform;
    transform.xx = static_cast<FT_Fixed>(matrix->xx * 0x10000);
    transform.xy = static_cast<FT_Fixed>(matrix->xy * 0x10000);
    transform.yx = static_cast<FT_Fixed>(matrix->yx * 0x10000);
    transform.yy = static_cast<FT_Fixed>(matrix->yy * 0x10000);
    FT_Set_Transform(font.face, &transform, nullptr);
  }
}

// Finds the best face for the request: the named family or what fontconfig puts in its place (a
// metric-compatible family where one is known), else a monospace face. Faces are tried in
// fontconfig's order until FreeType opens one.
void FindFace(Font& font, const char* faceName, bool bold, bool italic) {
  if (!StartFontServices()) return;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return;
  if (faceName != nullptr && faceName[0] != '\0') {
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(faceName));
  }
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, font.emPixels);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(fontConfig, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* candidates = FcFontSort(fontConfig, pattern, FcFalse, nullptr, &result);
  for (int i = 0; candidates != nullptr && i < candidates->nfont && font.face == nullptr; ++i) {
    FcPattern* prepared = FcFontRenderPrepare(fontConfig, pattern, candidates->fonts[i]);
    if (prepared == nullptr) continue;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(prepared, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(prepared, FC_INDEX, 0, &index);
      if (OpenFace(font, reinterpret_cast<const char*>(file), index)) ApplyRenderSettings(font, prepared);
    }
    FcPatternDestroy(prepared);
  }
  if (candidates != nullptr) FcFontSetDestroy(candidates);
  FcPatternDestroy(pattern);
}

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

bool LoadGlyph(Font& font, unsigned char code) {
  const FT_UInt index = FT_Get_Char_Index(font.face, code);
  if (FT_Load_Glyph(font.face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return false;
  if (font.embolden) FT_GlyphSlot_Embolden(font.face->glyph);
  return true;
}

// The advance alone: glyphs that fall off the screen are measured once and never rendered.
const Glyph& MeasuredGlyph(Font& font, unsigned char code) {
  Glyph& glyph = font.glyphs[code];
  if (!glyph.measured) {
    glyph.measured = true;
    if (LoadGlyph(font, code)) glyph.advance = static_cast<int>((font.face->glyph->advance.x + 32) >> 6);
  }
  return glyph;
}

const Glyph& RenderedGlyph(Font& font, unsigned char code) {
  Glyph& glyph = font.glyphs[code];
  if (glyph.rendered) return glyph;
  glyph.rendered = true;
  if (!LoadGlyph(font, code) || FT_Render_Glyph(font.face->glyph, FT_RENDER_MODE_NORMAL) != 0) return glyph;
  const FT_GlyphSlot slot = font.face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return glyph;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  glyph.width = static_cast<int>(bitmap.width);
  glyph.rows = static_cast<int>(bitmap.rows);
  glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
  const int maxLevel = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
  for (int y = 0; y < glyph.rows; ++y) {
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    for (int x = 0; x < glyph.width; ++x) {
      int value;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        value = (row[x >> 3] >> (7 - (x & 7)) & 1) != 0 ? 255 : 0;
      } else {
        value = row[x] * 255 / maxLevel;
      }
      glyph.coverage[static_cast<std::size_t>(y) * glyph.width + x] = static_cast<uint8_t>(value);
    }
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
  if (library != nullptr) FT_Done_FreeType(library);
  library = nullptr;
  if (fontConfig != nullptr) FcConfigDestroy(fontConfig);
  fontConfig = nullptr;
}

void MakeFont(int fontId, const char* faceName, int points, int styleFlags) {
  const int emPixels = static_cast<int>(std::lround(static_cast<double>(points) * DotsPerInch / 72.0));
  fonts[fontId] = CreateFont(faceName, emPixels, styleFlags);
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
