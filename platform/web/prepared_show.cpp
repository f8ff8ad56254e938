// The show's images and font on the web: read from the block prepare_web_show wrote at build time
// (show/prepared_show.h), embedded in the module. Stands in for the image decoder and the font
// source of the desktop; a request the block does not hold gets no face, as a missing font does.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "show/display.h"
#include "show/display_state.h"
#include "show/fonts.h"
#include "show/prepared_show.h"
#include "show/resources.h"

// Parses the embedded block once, on first use, into sprites and fonts, and serves them through
// the same calls the desktop's image and font code answers. Parse reads a magic and version, then
// counted sprites, then counted fonts, each with its full glyph table. A bad size or count stops
// the parse, and the result is valid only when no read failed. FindFace gives a matching Font a
// FontFace pointing into the parsed data, and MeasureGlyph and RenderGlyph then read that data's
// glyphs.
extern const unsigned char EmbeddedShowPrepared[];
extern const std::size_t EmbeddedShowPreparedSize;

// Points into Data()'s fonts without owning them, so CloseFontFace deletes only this wrapper.
struct FontFace {
  const Font* prepared;
};

namespace {

// Reads the block front to back; a read past its end yields zeros and marks it failed.
class Reader {
 public:
  Reader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  int32_t Int() {
    uint8_t raw[4] = {};
    Bytes(raw, 4);
    // Little-endian: bytes 01 00 00 00 give 1; the top byte is widened to uint32_t so that
    // shifting it by 24 cannot overflow int.
    return static_cast<int32_t>(raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24);
  }
  void Bytes(void* out, size_t count) {
    // offset_ never passes size_ (a failure moves it to size_), so the remainder cannot underflow,
    // and comparing count against it avoids overflowing offset_ + count.
    if (count > size_ - offset_) {
      failed_ = true;
      std::memset(out, 0, count);
      offset_ = size_;
      return;
    }
    std::memcpy(out, bytes_ + offset_, count);
    offset_ += count;
  }
  std::string Text() {
    const int32_t length = Int();
    // A negative or oversized length marks failure and returns an empty string without moving
    // offset_.
    if (length < 0 || static_cast<size_t>(length) > size_ - offset_) {
      failed_ = true;
      return {};
    }
    std::string text(reinterpret_cast<const char*>(bytes_ + offset_), static_cast<size_t>(length));
    offset_ += static_cast<size_t>(length);
    return text;
  }
  // A count of items of at least minBytes each that the rest of the block can hold.
  bool Plausible(int32_t count, size_t minBytes) {
    // Divides the remainder rather than multiplying the count, so a huge count cannot overflow:
    // with 100 bytes left and minBytes 12, counts up to 8 pass. minBytes must be nonzero.
    if (count < 0 || static_cast<size_t>(count) > (size_ - offset_) / minBytes) failed_ = true;
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t offset_ = 0;
  bool failed_ = false;
};

struct PreparedFont {
  std::string faceName;
  bool bold = false;
  bool italic = false;
  Font font;
};

struct Prepared {
  std::vector<std::pair<int, Sprite>> sprites;
  std::vector<std::unique_ptr<PreparedFont>> fonts;
  bool valid = false;
};

Prepared Parse() {
  Prepared prepared;
  Reader in(EmbeddedShowPrepared, EmbeddedShowPreparedSize);
  char magic[4];
  in.Bytes(magic, sizeof magic);
  // On a mismatch valid stays false, and every later lookup finds nothing.
  if (std::memcmp(magic, PreparedShowMagic, sizeof magic) != 0 || in.Int() != PreparedShowVersion) return prepared;
  const int32_t spriteCount = in.Int();
  // Each sprite needs at least its id, width and height, four bytes each.
  if (!in.Plausible(spriteCount, 12)) return prepared;
  for (int32_t i = 0; i < spriteCount && !in.failed(); ++i) {
    Sprite sprite;
    const int id = in.Int();
    sprite.width = in.Int();
    sprite.height = in.Int();
    if (sprite.width <= 0 || sprite.height <= 0 || sprite.width > MaxSpriteSide || sprite.height > MaxSpriteSide ||
        !in.Plausible(sprite.width, 4 * static_cast<size_t>(sprite.height))) {
      return prepared;
    }
    sprite.pixels.resize(static_cast<size_t>(sprite.width) * sprite.height);
    for (uint32_t& pixel : sprite.pixels) pixel = static_cast<uint32_t>(in.Int());
    prepared.sprites.emplace_back(id, std::move(sprite));
  }
  const int32_t fontCount = in.Int();
  if (!in.Plausible(fontCount, 16)) return prepared;
  for (int32_t i = 0; i < fontCount && !in.failed(); ++i) {
    auto entry = std::make_unique<PreparedFont>();
    entry->faceName = in.Text();
    Font& font = entry->font;
    font.emPixels = in.Int();
    entry->bold = in.Int() != 0;
    entry->italic = in.Int() != 0;
    font.file = in.Text();
    font.embolden = in.Int() != 0;
    font.ascender = in.Int();
    font.descender = in.Int();
    font.underlineOffset = in.Int();
    font.underlineThickness = in.Int();
    font.strikeOutOffset = in.Int();
    font.strikeOutThickness = in.Int();
    for (Glyph& glyph : font.glyphs) {
      glyph.measured = in.Int() != 0;
      glyph.advance = in.Int();
      glyph.rendered = in.Int() != 0;
      glyph.left = in.Int();
      glyph.top = in.Int();
      glyph.width = in.Int();
      glyph.rows = in.Int();
      // max(1, rows) keeps the divisor nonzero for a glyph with no rows.
      if (glyph.width < 0 || glyph.rows < 0 || !in.Plausible(glyph.width, std::max<size_t>(1, glyph.rows))) {
        return prepared;
      }
      glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.rows);
      in.Bytes(glyph.coverage.data(), glyph.coverage.size());
    }
    prepared.fonts.push_back(std::move(entry));
  }
  // Reads after a failure yield zeros and keep going, so the flag is checked once here.
  prepared.valid = !in.failed();
  return prepared;
}

const Prepared& Data() {
  // A function-local static, built once and kept for the program's life, so the pointers FindFace
  // hands out stay good.
  static const Prepared prepared = Parse();
  return prepared;
}

}  // namespace

void LoadShowImages() {
  if (!Data().valid) return;
  for (const auto& [id, sprite] : Data().sprites) {
    // Data() is const, so each sprite is copied before being moved into the store, and the parsed
    // set stays intact for later calls.
    Sprite copy = sprite;
    StoreSprite(id, std::move(copy));
  }
}

void FindFace(Font& font, const char* faceName, bool bold, bool italic) {
  if (!Data().valid || faceName == nullptr) return;
  for (const auto& entry : Data().fonts) {
    const Font& found = entry->font;
    if (entry->faceName != faceName || found.emPixels != font.emPixels || entry->bold != bold || entry->italic != italic) {
      continue;
    }
    // The first entry matching name, size, bold and italic wins; CloseFontFace frees this
    // allocation.
    font.face = new FontFace{&found};
    font.file = found.file;
    font.embolden = found.embolden;
    font.ascender = found.ascender;
    font.descender = found.descender;
    font.underlineOffset = found.underlineOffset;
    font.underlineThickness = found.underlineThickness;
    font.strikeOutOffset = found.strikeOutOffset;
    font.strikeOutThickness = found.strikeOutThickness;
    return;
  }
}

// Glyphs the preparation never measured or rendered are missing: they draw nothing.
int MeasureGlyph(Font& font, unsigned char code) {
  // Reads through the face FindFace set, indexed by the character code.
  const Glyph& glyph = font.face->prepared->glyphs[code];
  return glyph.measured ? glyph.advance : 0;
}

void RenderGlyph(Font& font, unsigned char code, Glyph& glyph) {
  const Glyph& prepared = font.face->prepared->glyphs[code];
  // An unrendered glyph leaves the caller's glyph untouched.
  if (!prepared.rendered) return;
  glyph.left = prepared.left;
  glyph.top = prepared.top;
  glyph.width = prepared.width;
  glyph.rows = prepared.rows;
  glyph.coverage = prepared.coverage;
}

void CloseFontFace(FontFace* face) { delete face; }

// Nothing to release: the parsed data is static.
void ReleaseFontSource() {}
