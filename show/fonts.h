// The fonts behind the show's text: a font's metrics and its cache of glyphs, which text.cpp draws
// from, and the font source that fills them. The desktop's source finds faces through fontconfig
// and rasterises them with FreeType (font_source.cpp); a build without those libraries supplies
// glyphs prepared ahead (the web build). Not part of the show's interface.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

// A sized face as the font source keeps it.
struct FontFace;
void CloseFontFace(FontFace* face);

struct Font {
  std::string file;
  FontFace* face = nullptr;  // null when no face could be found: such a font draws nothing
  int flags = 0;
  int emPixels = 0;
  bool embolden = false;  // the face lacks the requested weight; strokes are thickened instead
  int ascender = 0;       // pixels from the cell top to the baseline
  int descender = 0;      // pixels from the baseline to the cell bottom
  int underlineOffset = 0, underlineThickness = 1;
  int strikeOutOffset = 0, strikeOutThickness = 1;
  // The text is bytes; each byte is the character of that code in Latin-1.
  std::array<Glyph, 256> glyphs;

  Font() = default;
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  ~Font() {
    if (face != nullptr) CloseFontFace(face);
  }
};

// The font source. FindFace gives the font (its emPixels and flags set) the best face for the
// request, with its file and metrics; it leaves face null when there is none.
void FindFace(Font& font, const char* faceName, bool bold, bool italic);
// The glyph's advance; 0 when the face has no such glyph.
int MeasureGlyph(Font& font, unsigned char code);
// Fills the glyph's bitmap (left, top, width, rows, coverage); leaves it empty when it cannot.
void RenderGlyph(Font& font, unsigned char code, Glyph& glyph);
// Frees what the source keeps besides the faces (called once every font is freed).
void ReleaseFontSource();

// The font made under the id, or null (for tools that look at a font's cache).
const Font* FindFont(int fontId);
