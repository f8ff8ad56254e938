// The desktop's font source: finds faces through fontconfig and rasterises their glyphs with
// FreeType, anti-aliased, with synthetic bold or slant where fontconfig asks for them.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstddef>

#include "show/fonts.h"

// Owns one opened FreeType face; CloseFontFace, called from Font's destructor, releases it and
// then the struct.
struct FontFace {
  FT_Face face;
};

namespace {

// Shared by every font, started by StartFontServices at the first FindFace and reset to null by
// ReleaseFontSource.
FT_Library library = nullptr;
FcConfig* fontConfig = nullptr;

// Safe to call per font: each service starts at most once, and a failed FreeType start leaves
// library null so the next call tries again.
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
  // y_scale is 16.16, so FT_MulFix yields 26.6 pixels; adding 32 before the shift rounds to
  // nearest, e.g. 160 (2.5 px) becomes 3.
  return static_cast<int>((FT_MulFix(units, face->size->metrics.y_scale) + 32) >> 6);
}

// Opens the face and sets its em size; false for files FreeType cannot use as an outline font.
bool OpenFace(Font& font, const char* file, int index) {
  FT_Face face = nullptr;
  if (FT_New_Face(library, file, index, &face) != 0) return false;
  // A width of 0 makes the width follow the height; bitmap-only faces are refused, so every
  // accepted face has outlines.
  if (!FT_IS_SCALABLE(face) || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font.emPixels)) != 0) {
    FT_Done_Face(face);
    return false;
  }
  font.face = new FontFace{face};
  font.file = file;
  const FT_Size_Metrics& metrics = face->size->metrics;
  // Rounds up from 26.6, e.g. 705 (about 11.02 px) gives 12; FreeType's descender is negative,
  // hence the negation on the next line.
  font.ascender = static_cast<int>((metrics.ascender + 63) >> 6);
  font.descender = static_cast<int>((-metrics.descender + 63) >> 6);
  // underline_position is negative below the baseline, so negating gives a downward offset, kept
  // at least 1.
  font.underlineOffset = std::max(1, -PixelsFromFontUnits(face, face->underline_position));
  font.underlineThickness = std::max(1, PixelsFromFontUnits(face, face->underline_thickness));
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->yStrikeoutSize > 0) {
    font.strikeOutOffset = PixelsFromFontUnits(face, os2->yStrikeoutPosition);
    font.strikeOutThickness = std::max(1, PixelsFromFontUnits(face, os2->yStrikeoutSize));
  } else {
    // Used when the face has no OS/2 table or a zero strikeout size: a quarter em, e.g. 4 pixels
    // for a 16-pixel em.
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
    // FcMatrix holds doubles and FT_Matrix 16.16 fixed point, so 1.0 becomes 0x10000.
    transform.xx = static_cast<FT_Fixed>(matrix->xx * 0x10000);
    transform.xy = static_cast<FT_Fixed>(matrix->xy * 0x10000);
    transform.yx = static_cast<FT_Fixed>(matrix->yx * 0x10000);
    transform.yy = static_cast<FT_Fixed>(matrix->yy * 0x10000);
    // The transform applies to every later glyph load on this face, so measuring and rendering
    // both see the slant.
    FT_Set_Transform(font.face->face, &transform, nullptr);
  }
}

bool LoadGlyph(Font& font, unsigned char code) {
  const FT_UInt index = FT_Get_Char_Index(font.face->face, code);
  // Outlines only, so emboldening and the transform act on every glyph the face draws.
  if (FT_Load_Glyph(font.face->face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return false;
  if (font.embolden) FT_GlyphSlot_Embolden(font.face->face->glyph);
  return true;
}

}  // namespace

void CloseFontFace(FontFace* face) {
  FT_Done_Face(face->face);
  delete face;
}

// Finds the best face for the request: the named family or what fontconfig puts in its place (a
// metric-compatible family where one is known), else a monospace face. Faces are tried in
// fontconfig's order until FreeType opens one.
void FindFace(Font& font, const char* faceName, bool bold, bool italic) {
  if (!StartFontServices()) return;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return;
  // The named family goes before monospace in the pattern, so fontconfig ranks it first and
  // monospace only fills in.
  if (faceName != nullptr && faceName[0] != '\0') {
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(faceName));
  }
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, font.emPixels);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Config substitution must come before FcDefaultSubstitute, which fills in only the fields still
  // unset.
  FcConfigSubstitute(fontConfig, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // With trim off, the set holds every installed font sorted by closeness, giving the loop its
  // fallbacks.
  FcFontSet* candidates = FcFontSort(fontConfig, pattern, FcFalse, nullptr, &result);
  // The loop stops at the first face OpenFace accepts, since that sets font.face.
  for (int i = 0; candidates != nullptr && i < candidates->nfont && font.face == nullptr; ++i) {
    FcPattern* prepared = FcFontRenderPrepare(fontConfig, pattern, candidates->fonts[i]);
    if (prepared == nullptr) continue;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(prepared, FC_FILE, 0, &file) == FcResultMatch) {
      // A missing index keeps 0, the first face in the file.
      FcPatternGetInteger(prepared, FC_INDEX, 0, &index);
      if (OpenFace(font, reinterpret_cast<const char*>(file), index)) ApplyRenderSettings(font, prepared);
    }
    FcPatternDestroy(prepared);
  }
  if (candidates != nullptr) FcFontSetDestroy(candidates);
  FcPatternDestroy(pattern);
}

int MeasureGlyph(Font& font, unsigned char code) {
  if (!LoadGlyph(font, code)) return 0;
  // Advance is 26.6; the +32 rounds to whole pixels.
  return static_cast<int>((font.face->face->glyph->advance.x + 32) >> 6);
}

void RenderGlyph(Font& font, unsigned char code, Glyph& glyph) {
  if (!LoadGlyph(font, code) || FT_Render_Glyph(font.face->face->glyph, FT_RENDER_MODE_NORMAL) != 0) return;
  const FT_GlyphSlot slot = font.face->face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  // Other modes, such as LCD, leave the glyph as it was.
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  glyph.width = static_cast<int>(bitmap.width);
  glyph.rows = static_cast<int>(bitmap.rows);
  glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
  // Scales gray levels to 0..255; with 256 grays a level maps to itself.
  const int maxLevel = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
  for (int y = 0; y < glyph.rows; ++y) {
    // Pitch may be negative for bottom-up bitmaps, so the signed product keeps the row address
    // right.
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    for (int x = 0; x < glyph.width; ++x) {
      int value;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        // Mono bits run most significant first: x = 10 reads byte 1, bit 5.
        value = (row[x >> 3] >> (7 - (x & 7)) & 1) != 0 ? 255 : 0;
      } else {
        value = row[x] * 255 / maxLevel;
      }
      glyph.coverage[static_cast<std::size_t>(y) * glyph.width + x] = static_cast<uint8_t>(value);
    }
  }
  return;
}

// Faces belong to the library, so this must come after every Font is destroyed.
void ReleaseFontSource() {
  if (library != nullptr) FT_Done_FreeType(library);
  library = nullptr;
  if (fontConfig != nullptr) FcConfigDestroy(fontConfig);
  fontConfig = nullptr;
}
