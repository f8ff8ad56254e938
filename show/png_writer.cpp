// Encodes 0x00RRGGBB buffers as 8-bit RGB PNG through libpng's write callback into memory; the file
// variant writes those bytes out.
#include "show/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace {

// Lives in the caller's frame: a longjmp out of libpng must not leave the output in a register.
struct PngEncode {
  // Read only: width x height pixels as 0x00RRGGBB, rows top to bottom.
  const uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  // The PNG output, collected by WriteToMemory as libpng emits it.
  std::vector<uint8_t> bytes;
  // One row of RGB bytes, three per pixel, reused for every row.
  std::vector<uint8_t> row;
};

void WriteToMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* encode = static_cast<PngEncode*>(png_get_io_ptr(png));
  encode->bytes.insert(encode->bytes.end(), data, data + length);
}
// The output is in memory, so there is nothing to flush.
void FlushNothing(png_structp) {}
// Jumps back to the setjmp in Encode, which frees libpng's structures and returns false.
void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

bool Encode(PngEncode& encode) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &encode, WriteToMemory, FlushNothing);
  // Eight bits per channel and no interlacing, so each row is written once, top to bottom.
  png_set_IHDR(png, info, encode.width, encode.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  encode.row.resize(static_cast<std::size_t>(encode.width) * 3);
  for (int y = 0; y < encode.height; ++y) {
    const uint32_t* in = encode.pixels + static_cast<std::size_t>(y) * encode.width;
    for (int x = 0; x < encode.width; ++x) {
      // Splits each pixel into its bytes and drops the top one: 0x00123456 becomes 0x12, 0x34,
      // 0x56.
      encode.row[3 * x] = static_cast<uint8_t>(in[x] >> 16);
      encode.row[3 * x + 1] = static_cast<uint8_t>(in[x] >> 8);
      encode.row[3 * x + 2] = static_cast<uint8_t>(in[x]);
    }
    png_write_row(png, encode.row.data());
  }
  // Finishes the image; the bytes are not a complete PNG before this.
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<uint8_t> EncodePngRgb(const uint32_t* pixels, int width, int height) {
  // Failure and bad input both give an empty result, which callers test for.
  if (pixels == nullptr || width <= 0 || height <= 0) return {};
  PngEncode encode;
  encode.pixels = pixels;
  encode.width = width;
  encode.height = height;
  if (!Encode(encode)) return {};
  return std::move(encode.bytes);
}

bool WritePngRgb(const std::string& path, const uint32_t* pixels, int width, int height) {
  const std::vector<uint8_t> bytes = EncodePngRgb(pixels, width, height);
  if (bytes.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The close is checked too, since buffered bytes may fail to reach the file; the file is closed
  // even after a short write.
  return std::fclose(file) == 0 && written;
}
