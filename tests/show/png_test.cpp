// LoadSpritePng on images of every colour type and depth made here with libpng, and on broken,
// truncated and oversized data, which must fail cleanly and leave the id empty.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <string>

#include "tests/show/display_fixture.h"

namespace {

// Describes an image for WritePng to encode. rows must already be packed for bitDepth and
// colourType: for example, a 3-pixel row at 4 bits per palette index takes 2 bytes.
struct PngImage {
  int width = 0;
  int height = 0;
  int colourType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<uint8_t> paletteAlpha;  // tRNS for palette images
  bool colourKey = false;             // tRNS for RGB images: (40, 50, 60)
  bool gamma = false;                 // a gAMA chunk, which must change nothing
  std::vector<std::vector<uint8_t>> rows;  // the raw row bytes, packed as in the file
};

// Every field not set here keeps its default: no palette, no tRNS, no gamma and no interlacing.
// rows is left empty for the caller to fill.
PngImage Image(int width, int height, int colourType, int bitDepth) {
  PngImage image;
  image.width = width;
  image.height = height;
  image.colourType = colourType;
  image.bitDepth = bitDepth;
  return image;
}

// The libpng write callback. The io pointer is the byte vector handed to png_set_write_fn, so each
// chunk libpng emits is appended to it in order.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// A flush has nothing to do, because bytes go straight into the vector.
void FlushNothing(png_structp) {}

// Encodes the image in memory with libpng. A libpng error jumps back to the setjmp, which frees
// the structs, records a test failure and returns an empty vector, which callers reject with
// ASSERT_FALSE(bytes.empty()).
std::vector<uint8_t> WritePng(PngImage& image) {
  std::vector<uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test image";
    return {};
  }
  png_set_write_fn(png, &bytes, AppendBytes, FlushNothing);
  png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colourType,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // PLTE is written only for images given a palette. paletteAlpha may be shorter than the palette:
  // here entries past its end get no alpha entry.
  if (!image.palette.empty()) png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
  if (!image.paletteAlpha.empty()) {
    png_set_tRNS(png, info, image.paletteAlpha.data(), static_cast<int>(image.paletteAlpha.size()), nullptr);
  }
  png_color_16 key{};
  key.red = 40;
  key.green = 50;
  key.blue = 60;
  // The RGB colour key (40, 50, 60) is written as a tRNS chunk with no palette alpha.
  if (image.colourKey) png_set_tRNS(png, info, nullptr, 0, &key);
  if (image.gamma) png_set_gAMA(png, info, 1.0 / 1.2);
  // The row pointers point into image.rows and must stay valid until png_write_image has read
  // them.
  std::vector<png_bytep> rowPointers;
  for (auto& row : image.rows) rowPointers.push_back(row.data());
  png_write_info(png, info);
  png_write_image(png, rowPointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// Returns an empty vector if the id holds no sprite. Otherwise each pixel is read off the screen,
// row by row, after an opaque draw at the origin.
std::vector<uint32_t> LoadedPixels(int id) {
  int width = 0, height = 0;
  if (!SpriteSize(id, &width, &height)) return {};
  // Drawn opaque onto a cleared screen and read back: the sprite exactly as stored.
  FillScreen(0, 0, 0);
  DrawSpriteOpaque(id, 0, 0);
  std::vector<uint32_t> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.push_back(ScreenPixel(x, y));
  return pixels;
}

struct DecodeCase {
  std::string name;
  PngImage image;
  std::vector<uint32_t> expected;
};

// Splits each sample into two bytes, high byte first, as PNG stores 16-bit samples. For example,
// 0x12FF becomes 0x12 and 0xFF.
std::vector<uint8_t> Bytes16(std::initializer_list<unsigned> samples) {
  std::vector<uint8_t> bytes;
  for (const unsigned sample : samples) {
    bytes.push_back(static_cast<uint8_t>(sample >> 8));
    bytes.push_back(static_cast<uint8_t>(sample));
  }
  return bytes;
}

std::vector<DecodeCase> DecodeCases() {
  std::vector<DecodeCase> cases;
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
  {
    PngImage image = Image(3, 2, PNG_COLOR_TYPE_PALETTE, 8);
    image.palette = palette;
    image.rows = {{0, 1, 2}, {3, 2, 1}};
    // One byte per index: the second row's indices 3, 2, 1 map to 0x0A141E, blue and green.
    cases.push_back({"Palette8", image, {0xFF0000, 0x00FF00, 0x0000FF, 0x0A141E, 0x0000FF, 0x00FF00}});
  }
  {
    // Index 0 fully transparent, index 1 half: the colours stay, nothing is blended or keyed.
    PngImage image = Image(3, 2, PNG_COLOR_TYPE_PALETTE, 4);
    image.palette = palette;
    image.paletteAlpha = {0, 128};
    // Two indices per byte, high nibble first. 0x01, 0x20 gives indices 0, 1, 2, and 0x30, 0x10
    // gives 3, 0, 1; the low nibble of each second byte is padding.
    image.rows = {{0x01, 0x20}, {0x30, 0x10}};
    cases.push_back({"Palette4WithTransparency", image, {0xFF0000, 0x00FF00, 0x0000FF, 0x0A141E, 0xFF0000, 0x00FF00}});
  }
  {
    PngImage image = Image(3, 2, PNG_COLOR_TYPE_GRAY, 8);
    image.rows = {{0, 128, 255}, {1, 2, 3}};
    cases.push_back({"Grey8", image, {0x000000, 0x808080, 0xFFFFFF, 0x010101, 0x020202, 0x030303}});
  }
  {
    PngImage image = Image(3, 2, PNG_COLOR_TYPE_GRAY, 2);
    // Four 2-bit samples per byte, high bits first. 0b00011000 gives 0, 1, 2, which scale to 0x00,
    // 0x55, 0xAA; 0b11110000 gives 3, 3, 0.
    image.rows = {{0b00011000}, {0b11110000}};
    cases.push_back({"Grey2", image, {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF, 0xFFFFFF, 0x000000}});
  }
  {
    // 16-bit samples keep their high byte.
    PngImage image = Image(3, 1, PNG_COLOR_TYPE_GRAY, 16);
    image.rows = {Bytes16({0x12FF, 0xFF00, 0x0001})};
    // High bytes 0x12, 0xFF and 0x00, so 0x0001 comes out black.
    cases.push_back({"Grey16", image, {0x121212, 0xFFFFFF, 0x000000}});
  }
  {
    PngImage image = Image(3, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8);
    // Grey and alpha alternate. The greys 50, 60, 70 come out as 0x32, 0x3C, 0x46 whatever their
    // alphas 0, 255, 10.
    image.rows = {{50, 0, 60, 255, 70, 10}};
    cases.push_back({"GreyAlpha8", image, {0x323232, 0x3C3C3C, 0x464646}});
  }
  {
    PngImage image = Image(2, 1, PNG_COLOR_TYPE_RGB, 8);
    image.gamma = true;
    image.colourKey = true;
    image.rows = {{40, 50, 60, 200, 100, 7}};
    // The first pixel equals the colour key, yet its colour 0x28323C is expected unchanged, and
    // the gAMA chunk must not alter either pixel.
    cases.push_back({"Rgb8WithGammaAndColourKey", image, {0x28323C, 0xC86407}});
  }
  {
    PngImage image = Image(2, 1, PNG_COLOR_TYPE_RGB, 16);
    image.rows = {Bytes16({0xAB01, 0xCD02, 0xEF03, 0x00FF, 0x0100, 0xFFFF})};
    // Only the high bytes count: AB CD EF and 00 01 FF.
    cases.push_back({"Rgb16", image, {0xABCDEF, 0x0001FF}});
  }
  {
    PngImage image = Image(3, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8);
    image.rows = {{10, 20, 30, 0, 40, 50, 60, 255, 70, 80, 90, 128}};
    // Alpha values 0, 255 and 128 are dropped; only the RGB bytes remain.
    cases.push_back({"Rgba8", image, {0x0A141E, 0x28323C, 0x46505A}});
  }
  {
    PngImage image = Image(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16);
    image.rows = {Bytes16({0x1111, 0x2222, 0x3333, 0})};
    cases.push_back({"Rgba16", image, {0x112233}});
  }
  {
    // Every Adam7 pass has pixels in a 9 x 9 image; each pixel is unique.
    PngImage image = Image(9, 9, PNG_COLOR_TYPE_RGB, 8);
    image.interlaced = true;
    std::vector<uint32_t> expected;
    for (int y = 0; y < 9; ++y) {
      std::vector<uint8_t> row;
      for (int x = 0; x < 9; ++x) {
        // Red changes with x and green with y, so each of the 81 pixels differs and a pixel put at
        // the wrong place by deinterlacing would be caught.
        const uint8_t r = static_cast<uint8_t>(x * 20 + 1), g = static_cast<uint8_t>(y * 25 + 2), b = static_cast<uint8_t>(x * y);
        row.insert(row.end(), {r, g, b});
        expected.push_back(static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b);
      }
      image.rows.push_back(row);
    }
    cases.push_back({"InterlacedRgb8", image, expected});
  }
  {
    PngImage image = Image(9, 9, PNG_COLOR_TYPE_PALETTE, 2);
    image.interlaced = true;
    image.palette = palette;
    std::vector<uint32_t> expected;
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x0A141E};
    for (int y = 0; y < 9; ++y) {
      std::vector<uint8_t> row(3, 0);
      for (int x = 0; x < 9; ++x) {
        // Pixel x goes into byte x / 4 at shift 6 - 2 * (x % 4). For example, x = 5 lands in byte
        // 1 at shift 4, and x = 8 fills only the top two bits of byte 2.
        const int index = (x + 2 * y) % 4;
        row[x / 4] |= static_cast<uint8_t>(index << (6 - 2 * (x % 4)));
        expected.push_back(colours[index]);
      }
      image.rows.push_back(row);
    }
    cases.push_back({"InterlacedPalette2", image, expected});
  }
  return cases;
}

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class PngDecodeTest : public DisplayTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(PngDecodeTest, DecodesToEightBitRgb) {
  // Copied because WritePng takes a non-const reference.
  DecodeCase c = GetParam();
  const std::vector<uint8_t> bytes = WritePng(c.image);
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(LoadSpritePng(1002, bytes.data(), bytes.size()), 1);
  int width = 0, height = 0;
  ASSERT_TRUE(SpriteSize(1002, &width, &height));
  EXPECT_EQ(width, c.image.width);
  EXPECT_EQ(height, c.image.height);
  EXPECT_EQ(LoadedPixels(1002), c.expected);
}

// Each case name becomes its test name, so names must be unique and valid as gtest test names.
INSTANTIATE_TEST_SUITE_P(ColourTypes, PngDecodeTest, ::testing::ValuesIn(DecodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// A 4 by 3 RGB image whose red varies by column and green by row, used as the good input below.
std::vector<uint8_t> SmallRgbPng() {
  PngImage image = Image(4, 3, PNG_COLOR_TYPE_RGB, 8);
  for (int y = 0; y < 3; ++y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < 4; ++x) row.insert(row.end(), {static_cast<uint8_t>(60 * x + 1), static_cast<uint8_t>(80 * y), 9});
    image.rows.push_back(row);
  }
  return WritePng(image);
}

TEST_F(DisplayTest, BytesThatAreNoPngFailAndLeaveTheIdEmpty) {
  const std::vector<uint8_t> good = SmallRgbPng();
  // A GIF header, then the 8-byte PNG signature with nothing after it, join the empty input as
  // data that must be refused.
  const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
  const std::vector<std::vector<uint8_t>> bad = {
      {}, std::vector<uint8_t>(gif.begin(), gif.end()), std::vector<uint8_t>(good.begin(), good.begin() + 8)};
  for (const auto& bytes : bad) {
    // The good image is loaded first each time, so each failed load is seen to empty an id that
    // did hold a sprite.
    ASSERT_EQ(LoadSpritePng(1003, good.data(), good.size()), 1);
    EXPECT_EQ(LoadSpritePng(1003, bytes.data(), bytes.size()), 0);
    EXPECT_FALSE(SpriteSize(1003, nullptr, nullptr));
  }
  // Null data with a nonzero size, and a negative id with good data, must both fail.
  EXPECT_EQ(LoadSpritePng(1003, nullptr, 100), 0);
  EXPECT_EQ(LoadSpritePng(-1, good.data(), good.size()), 0);
}

// Cut anywhere, or with any one byte changed, the image either fails to load and leaves the id
// empty, or (when only the trailer is hurt) loads exactly.
TEST_F(DisplayTest, TruncatedOrCorruptedPngFailsCleanly) {
  const std::vector<uint8_t> good = SmallRgbPng();
  ASSERT_EQ(LoadSpritePng(1, good.data(), good.size()), 1);
  const std::vector<uint32_t> expected = LoadedPixels(1);
  int rejectedCuts = 0;
  // Tries every prefix, from 0 bytes up to one byte short of the full file.
  for (std::size_t length = 0; length < good.size(); ++length) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    if (LoadSpritePng(2, cut.data(), cut.size()) == 0) {
      EXPECT_FALSE(SpriteSize(2, nullptr, nullptr)) << length;
      ++rejectedCuts;
    } else {
      EXPECT_EQ(LoadedPixels(2), expected) << length;
    }
  }
  // Every cut before the image data ends is rejected; only the 12-byte end chunk may be missing.
  EXPECT_GE(rejectedCuts, static_cast<int>(good.size()) - 12);
  // Starts after the 8-byte signature. Each byte is flipped in its lowest bit, its top bit and all
  // bits in turn.
  for (std::size_t at = 8; at < good.size(); ++at) {
    for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> corrupt = good;
      corrupt[at] ^= flip;
      if (LoadSpritePng(2, corrupt.data(), corrupt.size()) == 0) {
        EXPECT_FALSE(SpriteSize(2, nullptr, nullptr)) << at;
      } else {
        EXPECT_EQ(LoadedPixels(2), expected) << at;
      }
    }
  }
}

// Writes the signature, an IHDR of length 13 with the width and height high byte first, bit depth
// 8 and colour type 2. The CRC covers the chunk type and data, 17 bytes from offset 12, so the
// header is well-formed but no image data follows.
std::vector<uint8_t> HeaderOnlyPng(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (const uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
  bytes.insert(bytes.end(), {8, 2, 0, 0, 0});
  const uLong crc = crc32(0, bytes.data() + 12, 17);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(crc >> shift));
  return bytes;
}

TEST_F(DisplayTest, OversizedImagesAreRejectedBeforeAllocating) {
  // One dimension huge, or an area of 64 million pixels: each load must fail and leave id 1 empty.
  for (const auto& [width, height] : {std::pair<uint32_t, uint32_t>{1000000, 1}, {8000, 8000}, {1, 1000000}}) {
    const std::vector<uint8_t> bytes = HeaderOnlyPng(width, height);
    EXPECT_EQ(LoadSpritePng(1, bytes.data(), bytes.size()), 0) << width << "x" << height;
    EXPECT_FALSE(SpriteSize(1, nullptr, nullptr));
  }
}

}  // namespace
