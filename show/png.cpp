// LoadSpritePng: decodes a PNG held in memory with libpng into a sprite of 0x00RRGGBB pixels.
// Every colour type comes out as 8-bit RGB; alpha and palette transparency are dropped, never
// blended, and no gamma or colour-profile correction is applied.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "show/display.h"
#include "show/display_state.h"

namespace {

constexpr std::size_t SignatureBytes = 8;

// Everything the decode touches after setjmp lives here, in the caller's frame, so a longjmp out of
// libpng leaves nothing in a register that the error path would need.
struct PngDecode {
  const uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
  std::vector<uint8_t> rows;  // decoded rows, rowBytes each
  std::size_t rowBytes = 0;
  int width = 0;
  int height = 0;
  int channels = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* decode = static_cast<PngDecode*>(png_get_io_ptr(png));
  if (length > decode->size - decode->offset) png_error(png, "PNG data ends early");
  std::memcpy(out, decode->bytes + decode->offset, length);
  decode->offset += length;
}

// libpng reports through these; the show has no log, and an error ends the decode by longjmp.
void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// Sets libpng's transformations so that rows come out as 8-bit RGB or RGBA.
void RequestEightBitRgb(png_structp png, png_infop info) {
  const int colourType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0) {
    if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  // The high byte of each 16-bit sample.
  if (bitDepth == 16) png_set_strip_16(png);
  // Alpha, and the alpha that palette expansion makes of a tRNS chunk, are dropped.
  png_set_strip_alpha(png);
}

bool DecodePng(PngDecode& decode) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_user_limits(png, MaxSpriteSide, MaxSpriteSide);
  png_set_read_fn(png, &decode, ReadFromMemory);
  png_set_sig_bytes(png, SignatureBytes);
  decode.offset = SignatureBytes;
  png_read_info(png, info);
  const auto width = png_get_image_width(png, info);
  const auto height = png_get_image_height(png, info);
  if (static_cast<int64_t>(width) * height > MaxSpritePixels) png_error(png, "image too large");
  RequestEightBitRgb(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  decode.channels = png_get_channels(png, info);
  if (png_get_bit_depth(png, info) != 8 || decode.channels < 3) png_error(png, "unexpected pixel layout");
  decode.width = static_cast<int>(width);
  decode.height = static_cast<int>(height);
  decode.rowBytes = png_get_rowbytes(png, info);
  decode.rows.assign(decode.rowBytes * height, 0);
  // Interlaced images fill the rows over several passes; each pass reads every row again.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, decode.rows.data() + decode.rowBytes * y, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

int LoadSpritePng(int id, const uint8_t* bytes, std::size_t size) {
  FreeSprite(id);
  if (bytes == nullptr || size < SignatureBytes || png_sig_cmp(bytes, 0, SignatureBytes) != 0) return 0;
  PngDecode decode;
  decode.bytes = bytes;
  decode.size = size;
  if (!DecodePng(decode)) return 0;

  Sprite sprite;
  sprite.width = decode.width;
  sprite.height = decode.height;
  sprite.pixels.resize(static_cast<std::size_t>(decode.width) * decode.height);
  for (int y = 0; y < decode.height; ++y) {
    const uint8_t* in = decode.rows.data() + decode.rowBytes * y;
    uint32_t* out = &sprite.pixels[static_cast<std::size_t>(y) * decode.width];
    for (int x = 0; x < decode.width; ++x, in += decode.channels) {
      out[x] = static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[2];
    }
  }
  return StoreSprite(id, std::move(sprite)) ? 1 : 0;
}
