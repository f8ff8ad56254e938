// make_art: draws the show's six images and writes them as PNG files into a folder (assets/):
// the loading picture, the logo, the bouncer, two stars and the trail ball. Everything is drawn
// here from code (a hand-made pixel font, noise, a tiny facet renderer), so the art is our own.
//
//   make_art assets
//
// Sprites are drawn keyed on pure black, so backgrounds are exactly (0, 0, 0) and every pixel of a
// shape is kept at least (1, 1, 1). Images with alpha are fully opaque.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Colours, images and PNG output

struct Colour {
  float r = 0, g = 0, b = 0;  // 0..255
};

Colour operator+(Colour a, Colour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Colour operator*(Colour a, float k) { return {a.r * k, a.g * k, a.b * k}; }
Colour Mix(Colour a, Colour b, float t) { return a * (1.0f - t) + b * t; }

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float SmoothStep(float edge0, float edge1, float v) {
  const float t = Clamp01((v - edge0) / (edge1 - edge0));
  return t * t * (3.0f - 2.0f * t);
}

// A colour ramp through evenly spaced stops, t in 0..1.
Colour Ramp(const std::vector<Colour>& stops, float t) {
  t = Clamp01(t) * static_cast<float>(stops.size() - 1);
  const auto i = std::min(static_cast<std::size_t>(t), stops.size() - 2);
  return Mix(stops[i], stops[i + 1], t - static_cast<float>(i));
}

struct Image {
  int width;
  int height;
  std::vector<Colour> pixels;

  Image(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  Colour& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  const Colour& At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  void Blend(int x, int y, Colour c, float alpha) {
    if (Inside(x, y)) At(x, y) = Mix(At(x, y), c, Clamp01(alpha));
  }
};

uint8_t ToByte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f))); }

// Keyed sprites: a pixel that belongs to a shape must not come out pure black.
void KeepShapeVisible(Image& image, const std::vector<float>& coverage) {
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    Colour& c = image.pixels[i];
    if (coverage[i] <= 0.0f) {
      c = {};
    } else if (ToByte(c.r) == 0 && ToByte(c.g) == 0 && ToByte(c.b) == 0) {
      c = {1, 1, 1};
    }
  }
}

bool WritePng(const std::string& path, const Image& image, bool withAlpha) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8,
               withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  const int channels = withAlpha ? 4 : 3;
  std::vector<png_byte> row(static_cast<std::size_t>(image.width) * channels);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Colour& c = image.At(x, y);
      png_byte* out = &row[static_cast<std::size_t>(x) * channels];
      out[0] = ToByte(c.r);
      out[1] = ToByte(c.g);
      out[2] = ToByte(c.b);
      if (withAlpha) out[3] = 255;  // always opaque: see-through parts are black, not transparent
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// ---------------------------------------------------------------------------------------------
// Deterministic noise

struct Random {
  uint32_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  float Unit() { return static_cast<float>(Next() >> 8) / 16777216.0f; }
};

float Hash(int x, int seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(seed) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<float>((h ^ (h >> 16)) & 0xFFFFFF) / 16777216.0f;
}

float Hash2(int x, int y, int seed) { return Hash(x * 7919 + y * 104729, seed); }

// Smooth 1D value noise with octaves, about 0..1.
float Ridge(float x, int seed, int octaves) {
  float sum = 0, amplitude = 0.5f, frequency = 1.0f;
  for (int o = 0; o < octaves; ++o) {
    const float p = x * frequency;
    const int i = static_cast<int>(std::floor(p));
    const float f = p - static_cast<float>(i);
    const float u = f * f * (3 - 2 * f);
    sum += amplitude * (Hash(i, seed + o) * (1 - u) + Hash(i + 1, seed + o) * u);
    amplitude *= 0.5f;
    frequency *= 2.0f;
  }
  return sum;
}

// Smooth 2D value noise with octaves, about 0..1.
float Cloud(float x, float y, int seed, int octaves) {
  float sum = 0, amplitude = 0.5f, frequency = 1.0f;
  for (int o = 0; o < octaves; ++o) {
    const float px = x * frequency, py = y * frequency;
    const int ix = static_cast<int>(std::floor(px)), iy = static_cast<int>(std::floor(py));
    const float fx = px - ix, fy = py - iy;
    const float ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
    const float top = Hash2(ix, iy, seed + o) * (1 - ux) + Hash2(ix + 1, iy, seed + o) * ux;
    const float bottom = Hash2(ix, iy + 1, seed + o) * (1 - ux) + Hash2(ix + 1, iy + 1, seed + o) * ux;
    sum += amplitude * (top * (1 - uy) + bottom * uy);
    amplitude *= 0.5f;
    frequency *= 2.0f;
  }
  return sum;
}

// ---------------------------------------------------------------------------------------------
// The pixel font: 5 x 9 cells, capitals and digits on rows 0..6, descenders on rows 7..8.

constexpr int GlyphWidth = 5;
constexpr int GlyphHeight = 9;

struct Glyph {
  char code;
  std::array<const char*, GlyphHeight> rows;
};

// clang-format off
const Glyph Font[] = {
  {'A', {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X", ".....", "....."}},
  {'B', {"XXXX.", "X...X", "X...X", "XXXX.", "X...X", "X...X", "XXXX.", ".....", "....."}},
  {'C', {".XXX.", "X...X", "X....", "X....", "X....", "X...X", ".XXX.", ".....", "....."}},
  {'D', {"XXXX.", "X...X", "X...X", "X...X", "X...X", "X...X", "XXXX.", ".....", "....."}},
  {'E', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX", ".....", "....."}},
  {'F', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "X....", ".....", "....."}},
  {'G', {".XXX.", "X...X", "X....", "X.XXX", "X...X", "X...X", ".XXXX", ".....", "....."}},
  {'H', {"X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X", ".....", "....."}},
  {'I', {".XXX.", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX.", ".....", "....."}},
  {'J', {"..XXX", "...X.", "...X.", "...X.", "...X.", "X..X.", ".XX..", ".....", "....."}},
  {'K', {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X", ".....", "....."}},
  {'L', {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX", ".....", "....."}},
  {'M', {"X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X", ".....", "....."}},
  {'N', {"X...X", "X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X", ".....", "....."}},
  {'O', {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX.", ".....", "....."}},
  {'P', {"XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X....", ".....", "....."}},
  {'Q', {".XXX.", "X...X", "X...X", "X...X", "X.X.X", "X..X.", ".XX.X", ".....", "....."}},
  {'R', {"XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X", ".....", "....."}},
  {'S', {".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX.", ".....", "....."}},
  {'T', {"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X..", ".....", "....."}},
  {'U', {"X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX.", ".....", "....."}},
  {'V', {"X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X..", ".....", "....."}},
  {'W', {"X...X", "X...X", "X...X", "X.X.X", "X.X.X", "X.X.X", ".X.X.", ".....", "....."}},
  {'X', {"X...X", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "X...X", ".....", "....."}},
  {'Y', {"X...X", "X...X", ".X.X.", "..X..", "..X..", "..X..", "..X..", ".....", "....."}},
  {'Z', {"XXXXX", "....X", "...X.", "..X..", ".X...", "X....", "XXXXX", ".....", "....."}},
  {'0', {".XXX.", "X...X", "X..XX", "X.X.X", "XX..X", "X...X", ".XXX.", ".....", "....."}},
  {'1', {"..X..", ".XX..", "..X..", "..X..", "..X..", "..X..", ".XXX.", ".....", "....."}},
  {'2', {".XXX.", "X...X", "....X", "...X.", "..X..", ".X...", "XXXXX", ".....", "....."}},
  {'a', {".....", ".....", ".XXX.", "....X", ".XXXX", "X...X", ".XXXX", ".....", "....."}},
  {'e', {".....", ".....", ".XXX.", "X...X", "XXXXX", "X....", ".XXX.", ".....", "....."}},
  {'g', {".....", ".....", ".XXXX", "X...X", "X...X", "X...X", ".XXXX", "....X", ".XXX."}},
  {'l', {".XX..", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX.", ".....", "....."}},
  {'o', {".....", ".....", ".XXX.", "X...X", "X...X", "X...X", ".XXX.", ".....", "....."}},
  {'r', {".....", ".....", "X.XX.", "XX..X", "X....", "X....", "X....", ".....", "....."}},
  {'t', {"..X..", "..X..", "XXXXX", "..X..", "..X..", "..X.X", "...X.", ".....", "....."}},
  {'v', {".....", ".....", "X...X", "X...X", "X...X", ".X.X.", "..X..", ".....", "....."}},
  {'w', {".....", ".....", "X...X", "X...X", "X.X.X", "X.X.X", ".X.X.", ".....", "....."}},
  {'x', {".....", ".....", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", ".....", "....."}},
  {'.', {".....", ".....", ".....", ".....", ".....", ".XX..", ".XX..", ".....", "....."}},
  {'-', {".....", ".....", ".....", "XXXX.", ".....", ".....", ".....", ".....", "....."}},
  {' ', {".....", ".....", ".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};
// clang-format on

const Glyph* FindGlyph(char code) {
  for (const Glyph& glyph : Font) {
    if (glyph.code == code) return &glyph;
  }
  return nullptr;
}

// Width in font cells of a text: 5 per glyph and 1 between glyphs.
int TextCells(const std::string& text) {
  return text.empty() ? 0 : static_cast<int>(text.size()) * (GlyphWidth + 1) - 1;
}

// A mask (1 inside) of the text drawn with square font pixels of `scale` at (left, top).
void StampText(std::vector<float>& mask, int width, int height, const std::string& text, int left,
               int top, int scale) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph* glyph = FindGlyph(text[i]);
    if (glyph == nullptr) continue;
    const int glyphLeft = left + static_cast<int>(i) * (GlyphWidth + 1) * scale;
    for (int row = 0; row < GlyphHeight; ++row) {
      for (int column = 0; column < GlyphWidth; ++column) {
        if (glyph->rows[row][column] != 'X') continue;
        for (int dy = 0; dy < scale; ++dy) {
          for (int dx = 0; dx < scale; ++dx) {
            const int x = glyphLeft + column * scale + dx, y = top + row * scale + dy;
            if (x >= 0 && y >= 0 && x < width && y < height) mask[static_cast<std::size_t>(y) * width + x] = 1;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Small vector maths for shading

struct Vec3 {
  float x, y, z;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 Normalise(Vec3 v) {
  const float length = std::sqrt(Dot(v, v));
  return length > 0 ? v * (1.0f / length) : v;
}
Vec3 Reflect(Vec3 v, Vec3 n) { return v - n * (2.0f * Dot(v, n)); }

// ---------------------------------------------------------------------------------------------
// Bevelled lettering for the logo. The pixel font is read as a skeleton: every font pixel is a
// node, joined to its neighbours by round-ended strokes, which gives smooth tube-like letters; the
// strokes' depth below their edge makes a bevel that is lit like polished metal.

struct LetteringStyle {
  std::vector<Colour> face;  // top to bottom of the line of letters
  Colour outline;
  Colour shadow;
  float strokeRadius;  // in pixels
  float bevel;         // pixels from the edge to the flat top
};

struct Segment {
  float ax, ay, bx, by;
};

float SegmentDistance(const Segment& s, float x, float y) {
  const float vx = s.bx - s.ax, vy = s.by - s.ay;
  const float length2 = vx * vx + vy * vy;
  float t = length2 > 0 ? ((x - s.ax) * vx + (y - s.ay) * vy) / length2 : 0.0f;
  t = Clamp01(t);
  const float dx = x - (s.ax + t * vx), dy = y - (s.ay + t * vy);
  return std::sqrt(dx * dx + dy * dy);
}

// The strokes of a text whose font cells are cellWidth x cellHeight pixels, from (left, top).
std::vector<Segment> TextStrokes(const std::string& text, float left, float top, float cellWidth, float cellHeight) {
  std::vector<Segment> strokes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph* glyph = FindGlyph(text[i]);
    if (glyph == nullptr) continue;
    auto Set = [&](int column, int row) {
      return column >= 0 && row >= 0 && column < GlyphWidth && row < GlyphHeight && glyph->rows[row][column] == 'X';
    };
    const float glyphLeft = left + static_cast<float>(i * (GlyphWidth + 1)) * cellWidth;
    auto X = [&](int column) { return glyphLeft + (column + 0.5f) * cellWidth; };
    auto Y = [&](int row) { return top + (row + 0.5f) * cellHeight; };
    for (int row = 0; row < GlyphHeight; ++row) {
      for (int column = 0; column < GlyphWidth; ++column) {
        if (!Set(column, row)) continue;
        strokes.push_back({X(column), Y(row), X(column), Y(row)});
        if (Set(column + 1, row)) strokes.push_back({X(column), Y(row), X(column + 1), Y(row)});
        if (Set(column, row + 1)) strokes.push_back({X(column), Y(row), X(column), Y(row + 1)});
        // Diagonals only where no square corner already joins the two pixels.
        if (Set(column + 1, row + 1) && !Set(column + 1, row) && !Set(column, row + 1)) {
          strokes.push_back({X(column), Y(row), X(column + 1), Y(row + 1)});
        }
        if (Set(column - 1, row + 1) && !Set(column - 1, row) && !Set(column, row + 1)) {
          strokes.push_back({X(column), Y(row), X(column - 1), Y(row + 1)});
        }
      }
    }
  }
  return strokes;
}

void DrawBevelText(Image& image, const std::string& text, int top, float cellWidth, float cellHeight,
                   const LetteringStyle& style) {
  const float textWidth = static_cast<float>(TextCells(text)) * cellWidth;
  const float left = (static_cast<float>(image.width) - textWidth) / 2.0f;
  const std::vector<Segment> strokes = TextStrokes(text, left, static_cast<float>(top), cellWidth, cellHeight);
  // Depth inside the strokes (negative outside): how far a point lies within the nearest edge.
  auto Depth = [&](float x, float y) {
    float best = -1e9f;
    for (const Segment& s : strokes) best = std::max(best, style.strokeRadius - SegmentDistance(s, x, y));
    return best;
  };
  auto Height = [&](float x, float y) { return SmoothStep(0.0f, style.bevel, Depth(x, y)); };

  const float textHeight = 7.0f * cellHeight;  // capitals; descenders run past the ramp's end
  const Vec3 light = Normalise({-0.5f, -0.9f, 0.8f});
  const int shadowOffset = static_cast<int>(style.strokeRadius * 0.6f);
  const int firstRow = std::max(0, top - 12), lastRow = std::min(image.height, top + static_cast<int>(GlyphHeight * cellHeight) + 16);
  for (int y = firstRow; y < lastRow; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const float px = x + 0.5f, py = y + 0.5f;
      const float depth = Depth(px, py);
      if (depth < 0.5f) {
        // Outside: a cast shadow down and to the right, then a dark rim hugging the letters.
        const float shadowDepth = Depth(px - shadowOffset, py - shadowOffset);
        image.At(x, y) = Mix(image.At(x, y), style.shadow, SmoothStep(-3.0f, 1.0f, shadowDepth) * 0.9f);
        image.At(x, y) = Mix(image.At(x, y), style.outline, SmoothStep(-2.5f, -0.5f, depth));
        // Pixels on the edge itself go on to be blended from the rim into the face.
        if (depth <= -0.5f) continue;
      }
      const float e = 0.75f;
      const float dx = (Height(px + e, py) - Height(px - e, py)) / (2 * e);
      const float dy = (Height(px, py + e) - Height(px, py - e)) / (2 * e);
      const Vec3 normal = Normalise({-dx * style.bevel * 1.1f, -dy * style.bevel * 1.1f, 1.0f});
      const float diffuse = std::max(0.0f, Dot(normal, light));
      const Vec3 reflected = Reflect({0, 0, -1}, normal);
      const float specular = std::pow(std::max(0.0f, Dot(reflected, light)), 20.0f);
      const float t = Clamp01((py - static_cast<float>(top)) / textHeight);
      const Colour face = Ramp(style.face, t);
      const Colour lit = face * (0.3f + 0.8f * diffuse) + Colour{255, 250, 235} * (0.85f * specular);
      image.At(x, y) = Mix(image.At(x, y), lit, SmoothStep(-0.5f, 0.5f, depth));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The loading picture: a dusk landscape with a striped sun, mountains and a neon floor grid, under
// the group's name in the pixel font. The progress bar's frame goes at x 230..621, y 381..452.

void DrawPixelText(Image& image, const std::string& text, int left, int top, int scale,
                   const std::vector<Colour>& ramp, Colour shadow) {
  const int width = image.width, height = image.height;
  std::vector<float> mask(static_cast<std::size_t>(width) * height, 0.0f);
  StampText(mask, width, height, text, left, top, scale);
  const int textHeight = 7 * scale;
  const int drop = std::max(2, scale / 2);
  for (int y = height - 1; y >= 0; --y) {
    for (int x = width - 1; x >= 0; --x) {
      const int sx = x - drop, sy = y - drop;
      if (sx >= 0 && sy >= 0 && mask[static_cast<std::size_t>(sy) * width + sx] > 0 &&
          mask[static_cast<std::size_t>(y) * width + x] == 0) {
        image.At(x, y) = Mix(image.At(x, y), shadow, 0.85f);
      }
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (mask[static_cast<std::size_t>(y) * width + x] == 0) continue;
      const float t = static_cast<float>(y - top) / static_cast<float>(textHeight);
      Colour c = Ramp(ramp, t);
      // A light top-left edge on each font pixel keeps the blocky look readable at large sizes.
      const int cellX = (x - left) % scale, cellY = (y - top) % scale;
      if (scale >= 4 && (cellX == 0 || cellY == 0)) c = Mix(c, Colour{255, 255, 255}, 0.35f);
      if (scale >= 4 && (cellX == scale - 1 || cellY == scale - 1)) c = c * 0.7f;
      image.At(x, y) = c;
    }
  }
}

Image MakeLoadingPicture() {
  constexpr int W = 640, H = 480;
  constexpr int Horizon = 292;
  Image image(W, H);
  const std::vector<Colour> sky = {{6, 4, 28}, {28, 10, 66}, {92, 22, 112}, {196, 58, 120}, {255, 138, 92}};

  // Sky with faint cloud bands, brightest at the horizon.
  for (int y = 0; y < Horizon; ++y) {
    for (int x = 0; x < W; ++x) {
      const float t = std::pow(static_cast<float>(y) / Horizon, 1.6f);
      Colour c = Ramp(sky, t);
      const float band = Cloud(x / 140.0f, y / 22.0f, 11, 5);
      const float cloud = SmoothStep(0.52f, 0.75f, band) * SmoothStep(0.25f, 0.75f, t) * 0.45f;
      c = Mix(c, Colour{255, 120, 160}, cloud);
      image.At(x, y) = c;
    }
  }
  // Stars thinning out toward the horizon.
  Random random{0x5EED1234u};
  for (int i = 0; i < 420; ++i) {
    const int x = static_cast<int>(random.Unit() * W);
    const int y = static_cast<int>(std::pow(random.Unit(), 1.8f) * (Horizon - 60));
    const float brightness = (0.3f + 0.7f * random.Unit()) * (1.0f - static_cast<float>(y) / Horizon);
    image.Blend(x, y, {255, 245, 255}, brightness);
    if (brightness > 0.75f) {
      for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) image.Blend(x + dx, y + dy, {200, 210, 255}, 0.35f);
    }
  }
  // The sun: yellow to magenta, cut by bars that widen toward the horizon.
  constexpr float SunX = 320, SunY = 238, SunRadius = 104;
  for (int y = 0; y < Horizon; ++y) {
    for (int x = 0; x < W; ++x) {
      const float dx = x - SunX, dy = y - SunY;
      const float d = std::sqrt(dx * dx + dy * dy);
      // Glow around it first.
      const float glow = std::exp(-std::max(0.0f, d - SunRadius) / 38.0f) * 0.55f;
      image.At(x, y) = Mix(image.At(x, y), Colour{255, 110, 150}, glow);
      if (d > SunRadius + 0.5f) continue;
      const float rel = (y - (SunY - SunRadius)) / (2 * SunRadius);
      const float bar = y - SunY;
      if (bar > -10) {
        // Gaps of growing height, every 14 pixels.
        const float phase = std::fmod(bar + 10, 14.0f);
        const float gap = 1.5f + (bar + 10) / 16.0f;
        if (phase < gap) continue;
      }
      const Colour sunColour = Ramp({{255, 246, 150}, {255, 200, 80}, {255, 110, 90}, {236, 40, 140}}, rel);
      const float edge = Clamp01(SunRadius + 0.5f - d);
      image.At(x, y) = Mix(image.At(x, y), sunColour, edge);
    }
  }
  // Two mountain ranges, far and near, with a rim of light on their tops.
  struct Range {
    float base, height, scale;
    int seed;
    Colour top, bottom;
  };
  const Range ranges[] = {{Horizon, 120, 190, 3, {86, 30, 104}, {46, 14, 70}},
                          {Horizon, 70, 120, 9, {34, 10, 54}, {18, 6, 34}}};
  for (const Range& range : ranges) {
    for (int x = 0; x < W; ++x) {
      const float n = Ridge(x / range.scale, range.seed, 6);
      // Low in the middle so the sun shows, high toward the sides.
      const float side = std::pow(std::abs(x - 320.0f) / 320.0f, 1.4f);
      const float ridgeTop = range.base - range.height * (0.15f + 0.85f * n) * (0.25f + 0.75f * side);
      for (int y = std::max(0, static_cast<int>(ridgeTop)); y < Horizon; ++y) {
        const float t = (y - ridgeTop) / std::max(1.0f, range.base - ridgeTop);
        Colour c = Mix(range.top, range.bottom, Clamp01(t));
        if (y - ridgeTop < 2.0f) c = Mix(c, Colour{255, 150, 190}, 0.55f);
        const float cover = Clamp01(y + 1 - ridgeTop);
        image.At(x, y) = Mix(image.At(x, y), c, cover);
      }
    }
  }
  // The floor: a dark plane with a glowing perspective grid and the sun's reflection.
  for (int y = Horizon; y < H; ++y) {
    const float depth = static_cast<float>(y - Horizon + 1);  // 1 at the horizon
    const float z = 2400.0f / depth;                            // distance along the floor
    for (int x = 0; x < W; ++x) {
      const float t = Clamp01(depth / (H - Horizon));
      Colour c = Mix(Colour{40, 8, 58}, Colour{8, 2, 18}, std::pow(t, 0.6f));
      // Reflection of the sun, broken into ripples.
      const float reflect = std::exp(-std::abs(x - SunX) / 60.0f) * std::exp(-depth / 70.0f);
      const float ripple = 0.6f + 0.4f * std::sin(z * 1.7f);
      c = Mix(c, Colour{255, 120, 140}, reflect * ripple * 0.7f);
      // Lines across (constant z) and along (constant world x) the floor, each about 1.5 pixels
      // wide whatever their distance: the world distance to a line is scaled to pixels.
      auto WorldDistance = [](float v, float spacing) {
        return std::abs(std::fmod(std::abs(v) + spacing / 2, spacing) - spacing / 2);
      };
      constexpr float Lens = 19.2f;  // pixels per world unit at distance 1
      const float worldX = (x - 320.0f) * z / Lens;
      const float acrossPixels = WorldDistance(z, 8.0f) * depth * depth / 2400.0f;
      const float alongPixels = WorldDistance(worldX, 40.0f) * Lens / z;
      const float line = std::max(1.0f - SmoothStep(0.4f, 1.4f, acrossPixels),
                                  1.0f - SmoothStep(0.4f, 1.4f, alongPixels));
      const float fade = SmoothStep(0.02f, 0.4f, t);  // thin out the moire near the horizon
      const Colour neon = Mix(Colour{255, 60, 200}, Colour{80, 230, 255}, t);
      c = Mix(c, neon, line * (0.12f + 0.88f * fade));
      image.At(x, y) = c;
    }
  }
  // A bright haze along the horizon line.
  for (int y = Horizon - 6; y < Horizon + 8; ++y) {
    for (int x = 0; x < W; ++x) {
      const float k = std::exp(-std::abs(static_cast<float>(y - Horizon)) / 2.5f) * 0.6f;
      image.Blend(x, y, {255, 180, 220}, k);
    }
  }

  // Titles: the group's name, the production, and a label over the progress bar.
  const std::vector<Colour> chrome = {{255, 255, 255}, {150, 230, 255}, {40, 120, 220}, {255, 170, 230}, {255, 255, 255}};
  const std::string group = "MORROWGATE";
  DrawPixelText(image, group, (W - TextCells(group) * 9) / 2, 28, 9, chrome, {12, 2, 30});
  const std::string presents = "PRESENTS";
  DrawPixelText(image, presents, (W - TextCells(presents) * 3) / 2, 104, 3,
                {{255, 230, 250}, {255, 160, 220}}, {12, 2, 30});
  const std::string loading = "LOADING PELVOXA01";
  DrawPixelText(image, loading, 232, 350, 3, {{200, 250, 255}, {90, 200, 255}}, {8, 2, 20});
  return image;
}

// ---------------------------------------------------------------------------------------------
// The logo: "Morrowgate" in bevelled gold over "Pelvoxa01" in blue chrome, on black.

Image MakeLogo() {
  Image image(640, 480);
  const LetteringStyle gold = {
      {{255, 250, 200}, {255, 214, 90}, {206, 120, 24}, {120, 54, 10}, {255, 190, 70}, {255, 236, 150}},
      {70, 24, 6},
      {40, 8, 50},
      7.5f,
      5.0f};
  const LetteringStyle chrome = {
      {{235, 250, 255}, {130, 200, 255}, {30, 80, 170}, {10, 20, 60}, {120, 90, 200}, {230, 180, 255}},
      {16, 12, 60},
      {34, 6, 46},
      5.5f,
      4.0f};
  DrawBevelText(image, "Morrowgate", 92, 10.4f, 14.0f, gold);
  // A thin copper bar between the two words: it shows the wobble's wave clearly.
  for (int y = 244; y < 250; ++y) {
    for (int x = 64; x < 576; ++x) {
      const float t = (x - 64) / 512.0f;
      const float edge = std::min(1.0f, std::min(x - 64, 575 - x) / 24.0f);
      Colour c = Ramp({{255, 60, 120}, {255, 200, 60}, {80, 230, 255}, {170, 90, 255}}, t);
      c = c * (0.55f + 0.45f * std::sin((y - 244) / 5.0f * 3.14159f));
      image.At(x, y) = c * edge;
    }
  }
  DrawBevelText(image, "Pelvoxa01", 284, 8.0f, 10.0f, chrome);
  return image;
}

// ---------------------------------------------------------------------------------------------
// The bouncer: a faceted gem, drawn with a small flat-shaded triangle renderer.

struct Triangle {
  Vec3 a, b, c;
};

Image MakeBouncer() {
  constexpr int W = 90, H = 101, Sides = 8;
  constexpr float Pi = 3.14159265f;
  std::vector<Triangle> mesh;
  auto Ring = [&](float radius, float y, float turn) {
    std::vector<Vec3> points;
    for (int i = 0; i < Sides; ++i) {
      const float angle = (i + turn) * 2 * Pi / Sides;
      points.push_back({radius * std::cos(angle), y, radius * std::sin(angle)});
    }
    return points;
  };
  const std::vector<Vec3> table = Ring(0.58f, 0.42f, 0.0f);
  const std::vector<Vec3> girdle = Ring(1.0f, 0.0f, 0.5f);
  const std::vector<Vec3> girdleLow = Ring(1.0f, -0.06f, 0.5f);
  const Vec3 tableCentre = {0, 0.42f, 0};
  const Vec3 culet = {0, -1.75f, 0};
  for (int i = 0; i < Sides; ++i) {
    const int j = (i + 1) % Sides;
    mesh.push_back({tableCentre, table[j], table[i]});
    // Crown: a kite between two table corners and the girdle point between them, plus star facets.
    mesh.push_back({table[i], table[j], girdle[i]});
    mesh.push_back({table[j], girdle[j], girdle[i]});
    // Girdle band.
    mesh.push_back({girdle[i], girdle[j], girdleLow[i]});
    mesh.push_back({girdle[j], girdleLow[j], girdleLow[i]});
    // Pavilion.
    mesh.push_back({girdleLow[i], girdleLow[j], culet});
  }
  // View from above and a little to the side.
  const float tilt = 0.36f, turn = 0.2f;
  auto View = [&](Vec3 p) {
    const Vec3 q = {p.x * std::cos(turn) - p.z * std::sin(turn), p.y, p.x * std::sin(turn) + p.z * std::cos(turn)};
    return Vec3{q.x, q.y * std::cos(tilt) - q.z * std::sin(tilt), q.y * std::sin(tilt) + q.z * std::cos(tilt)};
  };
  for (Triangle& t : mesh) t = {View(t.a), View(t.b), View(t.c)};
  // Fit: screen x = scale * x + W / 2, screen y = top - scale * y.
  float minY = 1e9f, maxY = -1e9f, maxX = 0;
  for (const Triangle& t : mesh) {
    for (const Vec3& p : {t.a, t.b, t.c}) {
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
      maxX = std::max(maxX, std::abs(p.x));
    }
  }
  const float scale = std::min((W / 2 - 1.0f) / maxX, (H - 2.0f) / (maxY - minY));
  const float originY = 1.0f + maxY * scale;

  constexpr int Samples = 4;  // per axis, for smooth edges
  Image image(W, H);
  std::vector<float> coverage(static_cast<std::size_t>(W) * H, 0.0f);
  const Vec3 light = Normalise({-0.5f, 0.8f, 0.6f});
  const Vec3 fill = Normalise({0.7f, -0.4f, 0.6f});
  const Vec3 eye = {0, 0, 1};
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      Colour sum{};
      int hits = 0;
      for (int sy = 0; sy < Samples; ++sy) {
        for (int sx = 0; sx < Samples; ++sx) {
          const float px = (x + (sx + 0.5f) / Samples - W / 2.0f) / scale;
          const float py = (originY - (y + (sy + 0.5f) / Samples)) / scale;
          float bestZ = -1e9f;
          const Triangle* best = nullptr;
          for (const Triangle& t : mesh) {
            const Vec3 n = Cross(t.b - t.a, t.c - t.a);
            if (n.z <= 1e-6f) continue;  // facing away
            auto Edge = [&](Vec3 p, Vec3 q) { return (q.x - p.x) * (py - p.y) - (q.y - p.y) * (px - p.x); };
            const float e0 = Edge(t.a, t.b), e1 = Edge(t.b, t.c), e2 = Edge(t.c, t.a);
            if (!((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0))) continue;
            const float z = t.a.z - (n.x * (px - t.a.x) + n.y * (py - t.a.y)) / n.z;
            if (z > bestZ) {
              bestZ = z;
              best = &t;
            }
          }
          if (best == nullptr) continue;
          ++hits;
          const Vec3 n = Normalise(Cross(best->b - best->a, best->c - best->a));
          // A key light from the upper left and a fill from the lower right that lights the pavilion.
          const float diffuse = std::max(0.0f, Dot(n, light)) + 0.55f * std::max(0.0f, Dot(n, fill));
          const Vec3 r = Reflect(eye * -1.0f, n);
          // A fake environment: bright sky above, violet floor below, a warm band between.
          const Colour environment = Ramp({{40, 4, 60}, {150, 30, 140}, {255, 150, 200}, {190, 240, 255}, {255, 255, 255}},
                                          0.5f + 0.5f * r.y);
          const float specular = std::pow(std::max(0.0f, Dot(r, light)), 30.0f);
          // The inside: a deep magenta that lightens in the table facets.
          const Colour body = Mix(Colour{70, 0, 110}, Colour{255, 50, 190}, std::min(1.0f, diffuse));
          Colour c = body * 0.75f + environment * 0.35f + Colour{255, 255, 255} * specular;
          sum = sum + c;
        }
      }
      const std::size_t i = static_cast<std::size_t>(y) * W + x;
      if (hits == 0) continue;
      coverage[i] = static_cast<float>(hits) / (Samples * Samples);
      image.At(x, y) = sum * (1.0f / (Samples * Samples));  // edge pixels fade toward black
    }
  }
  // Facet edges: brighten where the shading jumps, which reads as cut glass.
  Image edged = image;
  for (int y = 1; y < H - 1; ++y) {
    for (int x = 1; x < W - 1; ++x) {
      if (coverage[static_cast<std::size_t>(y) * W + x] < 1.0f) continue;
      const Colour c = image.At(x, y);
      float jump = 0;
      for (auto [dx, dy] : {std::pair{1, 0}, {0, 1}, {-1, 0}, {0, -1}}) {
        const Colour d = image.At(x + dx, y + dy);
        jump = std::max(jump, std::abs(d.r - c.r) + std::abs(d.g - c.g) + std::abs(d.b - c.b));
      }
      edged.At(x, y) = Mix(c, Colour{255, 235, 255}, SmoothStep(40.0f, 160.0f, jump) * 0.45f);
    }
  }
  KeepShapeVisible(edged, coverage);
  return edged;
}

// ---------------------------------------------------------------------------------------------
// Stars and the trail ball.

// A four-pointed sparkle with a glow; faint glow is cut to black so the key stays clean.
Image MakeSparkle(int size, Colour core, Colour glow, float armLength, float cutoff) {
  Image image(size, size);
  std::vector<float> coverage(static_cast<std::size_t>(size) * size, 0.0f);
  const float centre = (size - 1) / 2.0f;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float dx = std::abs(x - centre), dy = std::abs(y - centre);
      const float r = std::sqrt(dx * dx + dy * dy);
      const float arms = std::exp(-dx / armLength) * std::exp(-dy * dy / 0.5f) +
                         std::exp(-dy / armLength) * std::exp(-dx * dx / 0.5f);
      const float diagonal = 0.3f * std::exp(-std::abs(dx - dy) * 1.6f) * std::exp(-r / (armLength * 0.4f));
      const float halo = std::exp(-r * r / 3.0f);
      const float intensity = std::min(1.0f, arms * 0.8f + diagonal + halo);
      if (intensity < cutoff) continue;
      coverage[static_cast<std::size_t>(y) * size + x] = 1;
      const Colour c = Mix(glow, core, SmoothStep(0.3f, 1.0f, intensity));
      image.At(x, y) = c * std::min(1.0f, intensity * 1.4f);
    }
  }
  KeepShapeVisible(image, coverage);
  return image;
}

Image MakeSmallStar() {
  // 8 x 8: a warm diamond with a white heart.
  Image image(8, 8);
  std::vector<float> coverage(64, 0.0f);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const float dx = std::abs(x - 3.5f), dy = std::abs(y - 3.5f);
      const float d = dx + dy;
      if (d > 4.0f) continue;
      coverage[static_cast<std::size_t>(y) * 8 + x] = 1;
      const float k = 1.0f - d / 4.5f;
      image.At(x, y) = Ramp({{90, 40, 10}, {255, 170, 60}, {255, 240, 180}, {255, 255, 255}}, k);
    }
  }
  KeepShapeVisible(image, coverage);
  return image;
}

Image MakeTrailBall() {
  constexpr int Size = 32;
  constexpr float Radius = 15.2f;
  constexpr int Samples = 4;
  Image image(Size, Size);
  std::vector<float> coverage(Size * Size, 0.0f);
  const Vec3 light = Normalise({-0.55f, -0.65f, 0.7f});
  for (int y = 0; y < Size; ++y) {
    for (int x = 0; x < Size; ++x) {
      Colour sum{};
      int hits = 0;
      for (int sy = 0; sy < Samples; ++sy) {
        for (int sx = 0; sx < Samples; ++sx) {
          const float px = (x + (sx + 0.5f) / Samples - Size / 2.0f) / Radius;
          const float py = (y + (sy + 0.5f) / Samples - Size / 2.0f) / Radius;
          const float rr = px * px + py * py;
          if (rr > 1.0f) continue;
          ++hits;
          const Vec3 n = {px, py, std::sqrt(1.0f - rr)};
          const float diffuse = std::max(0.0f, Dot(n, light));
          const Vec3 r = Reflect({0, 0, -1}, n);
          const float specular = std::pow(std::max(0.0f, Dot(r, light)), 40.0f);
          const float rim = std::pow(1.0f - n.z, 3.0f);  // a cool back light on the edge
          Colour c = Mix(Colour{10, 40, 110}, Colour{40, 200, 255}, diffuse) * (0.25f + 0.85f * diffuse);
          c = c + Colour{180, 80, 255} * (rim * 0.8f) + Colour{255, 255, 255} * specular;
          sum = sum + c;
        }
      }
      if (hits == 0) continue;
      coverage[static_cast<std::size_t>(y) * Size + x] = 1;
      image.At(x, y) = sum * (1.0f / (Samples * Samples));
    }
  }
  KeepShapeVisible(image, coverage);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_art OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  struct Output {
    const char* name;
    Image image;
    bool withAlpha;
  };
  const Output outputs[] = {
      {"loading.png", MakeLoadingPicture(), true},
      {"bouncer.png", MakeBouncer(), true},
      {"star_a.png", MakeSparkle(16, {255, 255, 255}, {90, 170, 255}, 3.2f, 0.08f), true},
      {"star_b.png", MakeSmallStar(), false},
      {"trail.png", MakeTrailBall(), false},
      {"logo.png", MakeLogo(), false},
  };
  for (const Output& output : outputs) {
    const std::string path = folder + "/" + output.name;
    if (!WritePng(path, output.image, output.withAlpha)) {
      std::fprintf(stderr, "make_art: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
