// prepare_web_show OUT: runs the show's image and font start-up steps with the desktop's decoder
// and rasteriser and writes their results (show/prepared_show.h) for the web build to embed.
#include <cstdio>
#include <string>
#include <vector>

#include "show/display.h"
#include "show/display_state.h"
#include "show/fonts.h"
#include "show/prepared_show.h"
#include "show/resources.h"

namespace {

// Collects the output in memory so nothing is written unless every step succeeds.
class Writer {
 public:
  // Four bytes, lowest first: 0x01020304 becomes 04 03 02 01, and a negative value goes out as its
  // two's-complement bits.
  void Int(int32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift));
  }
  void Bytes(const void* data, size_t size) {
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), begin, begin + size);
  }
  // A 32-bit length, then the bytes with no terminator.
  void Text(const std::string& text) {
    Int(static_cast<int32_t>(text.size()));
    Bytes(text.data(), text.size());
  }

  std::vector<uint8_t> bytes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: prepare_web_show OUT\n");
    return 2;
  }
  // These must run before FindSprite and FindFont below, whose results are what the file records.
  LoadShowImages();
  MakeScrollFont();

  Writer out;
  // The field order from here on is the file format; a reader has to follow the same order.
  out.Bytes(PreparedShowMagic, sizeof PreparedShowMagic);
  out.Int(PreparedShowVersion);
  out.Int(ShowImageCount);
  // Each image is its id, width, height, then one 32-bit word per pixel.
  for (const ShowImage& image : ShowImages) {
    const Sprite* sprite = FindSprite(image.spriteId);
    // One image that fails to decode stops the run with no file written.
    if (sprite == nullptr) {
      std::fprintf(stderr, "prepare_web_show: image %d does not decode\n", image.spriteId);
      return 1;
    }
    out.Int(image.spriteId);
    out.Int(sprite->width);
    out.Int(sprite->height);
    for (const uint32_t pixel : sprite->pixels) out.Int(static_cast<int32_t>(pixel));
  }
  const Font* font = FindFont(ScrollFont);
  if (font == nullptr || font->face == nullptr) {
    std::fprintf(stderr, "prepare_web_show: no face for the scroll font \"%s\"\n", ScrollFontFace);
    return 1;
  }
  // Font count, always one.
  out.Int(1);
  out.Text(ScrollFontFace);
  out.Int(font->emPixels);
  // Flags go out as 0 or 1 in a full 32-bit word.
  out.Int((font->flags & FontBold) != 0);
  out.Int((font->flags & FontItalic) != 0);
  out.Text(font->file);
  for (const int value : {static_cast<int>(font->embolden), font->ascender, font->descender, font->underlineOffset,
                          font->underlineThickness, font->strikeOutOffset, font->strikeOutThickness}) {
    out.Int(value);
  }
  for (const Glyph& glyph : font->glyphs) {
    for (const int value : {static_cast<int>(glyph.measured), glyph.advance, static_cast<int>(glyph.rendered), glyph.left,
                            glyph.top, glyph.width, glyph.rows}) {
      out.Int(value);
    }
    // Coverage bytes carry no length prefix of their own, unlike Text.
    out.Bytes(glyph.coverage.data(), glyph.coverage.size());
  }

  // A failed open, a short write or a failed close all give exit status 1.
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr || std::fwrite(out.bytes.data(), 1, out.bytes.size(), file) != out.bytes.size() ||
      std::fclose(file) != 0) {
    std::fprintf(stderr, "prepare_web_show: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
