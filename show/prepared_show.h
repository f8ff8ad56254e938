// The show's images and font prepared ahead, for a build that has neither an image decoder nor a
// font rasteriser (the web build): the sprites LoadShowImages makes and the scroll font's metrics
// and glyph cache after MakeScrollFont, as one block of bytes. Numbers are 32-bit little-endian.
//
//   "PVXS" 1                                  magic, version
//   sprites: count, then per sprite: id width height, width x height pixels (0x00RRGGBB)
//   fonts: count, then per font: the request (face name, em pixels, bold, italic) and the face
//          found: file, embolden, ascender, descender, underline offset and thickness, strike-out
//          offset and thickness; then 256 glyphs: measured advance rendered left top width rows,
//          width x rows coverage bytes
// Strings are a length and that many bytes.
#pragma once

#include <cstdint>

constexpr char PreparedShowMagic[4] = {'P', 'V', 'X', 'S'};
constexpr int32_t PreparedShowVersion = 1;
