// The display: the 640 x 480 back buffer, the sprite table and the sprite copies, screen fills and
// boxes, and the hand-over of finished frames to the presenter given to OpenFullScreen. Text lives
// in text.cpp, image decoding in png.cpp.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "show/display.h"
#include "show/display_state.h"

namespace {

// Static, so drawing before the display opens (or after it closes) lands somewhere harmless.
std::array<uint32_t, ScreenWidth * ScreenHeight> backBuffer{};
// Indexed by sprite id; grows as ids are used. An empty pointer is an empty id.
std::vector<std::unique_ptr<Sprite>> spriteTable;
Presenter* presenter = nullptr;
bool drawingPairOpen = false;

int ClampChannel(int value) { return std::clamp(value, 0, 255); }

uint32_t PackRgb(int red, int green, int blue) {
  return static_cast<uint32_t>(ClampChannel(red)) << 16 | static_cast<uint32_t>(ClampChannel(green)) << 8 |
         static_cast<uint32_t>(ClampChannel(blue));
}

// The visible part of a w x h rectangle placed at (x, y). Empty unless at least one pixel is on the
// screen; the tests are strict, so a sprite whose right edge touches x = 0 draws nothing.
struct ClippedCopy {
  int sourceX = 0, sourceY = 0, width = 0, height = 0, screenX = 0, screenY = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
};

ClippedCopy ClipToScreen(int x, int y, int w, int h) {
  ClippedCopy copy;
  if (!(x < ScreenWidth && y < ScreenHeight && x > -w && y > -h)) return copy;
  // From here x and y lie within a sprite's size of the screen, so none of this overflows.
  copy.sourceX = std::max(0, -x);
  copy.sourceY = std::max(0, -y);
  copy.width = std::min(w, ScreenWidth - x) - copy.sourceX;
  copy.height = std::min(h, ScreenHeight - y) - copy.sourceY;
  copy.screenX = std::max(x, 0);
  copy.screenY = std::max(y, 0);
  return copy;
}

}  // namespace

const Sprite* FindSprite(int id) {
  if (id < 0 || static_cast<std::size_t>(id) >= spriteTable.size()) return nullptr;
  return spriteTable[id].get();
}

uint32_t* BackBufferPixels() { return backBuffer.data(); }
const uint32_t* BackBuffer() { return backBuffer.data(); }

bool StoreSprite(int id, Sprite&& sprite) {
  if (id < 0 || id > MaxSpriteId) return false;
  if (sprite.width <= 0 || sprite.height <= 0 || sprite.width > MaxSpriteSide || sprite.height > MaxSpriteSide ||
      sprite.pixels.size() != static_cast<std::size_t>(sprite.width) * static_cast<std::size_t>(sprite.height)) {
    FreeSprite(id);
    return false;
  }
  if (static_cast<std::size_t>(id) >= spriteTable.size()) spriteTable.resize(static_cast<std::size_t>(id) + 1);
  spriteTable[id] = std::make_unique<Sprite>(std::move(sprite));
  return true;
}

void FreeSprite(int id) {
  if (id >= 0 && static_cast<std::size_t>(id) < spriteTable.size()) spriteTable[id].reset();
}

bool SpriteSize(int id, int* width, int* height) {
  const Sprite* sprite = FindSprite(id);
  if (sprite == nullptr) return false;
  if (width != nullptr) *width = sprite->width;
  if (height != nullptr) *height = sprite->height;
  return true;
}

int OpenFullScreen(Presenter& output, int width, int height, int depth, const char* title) {
  // The back buffer has one shape: the show's fixed mode.
  if (width != ScreenWidth || height != ScreenHeight || depth != 32) return 0;
  if (presenter != nullptr) {
    presenter->Close();
    presenter = nullptr;
  }
  backBuffer.fill(0);
  drawingPairOpen = false;
  ResetTextState();
  if (!output.Open(width, height, title != nullptr ? title : "")) return 0;
  presenter = &output;
  return 1;
}

void CloseDisplay() {
  if (presenter != nullptr) presenter->Close();
  presenter = nullptr;
  drawingPairOpen = false;
  spriteTable.clear();
  spriteTable.shrink_to_fit();
  ReleaseFonts();
  ReleaseKeyboard();
}

void PresentFrame() {
  if (drawingPairOpen) EndScreenDrawing();
  if (presenter != nullptr) presenter->Present(backBuffer.data());
}

namespace {

// Walks the visible rows of a sprite drawn at (x, y), handing each source row and its place on the
// back buffer to copyRow; nothing is walked for an empty id or a sprite wholly off the screen.
template <typename CopyRow>
void DrawSpriteRows(int id, int x, int y, CopyRow copyRow) {
  const Sprite* sprite = FindSprite(id);
  if (sprite == nullptr) return;
  const ClippedCopy copy = ClipToScreen(x, y, sprite->width, sprite->height);
  if (copy.Empty()) return;
  for (int row = 0; row < copy.height; ++row) {
    const uint32_t* source = &sprite->pixels[static_cast<std::size_t>(copy.sourceY + row) * sprite->width + copy.sourceX];
    uint32_t* target = &backBuffer[static_cast<std::size_t>(copy.screenY + row) * ScreenWidth + copy.screenX];
    copyRow(source, target, copy.width);
  }
}

}  // namespace

void DrawSpriteOpaque(int id, int x, int y) {
  DrawSpriteRows(id, x, y, [](const uint32_t* source, uint32_t* target, int width) {
    std::memcpy(target, source, static_cast<std::size_t>(width) * sizeof(uint32_t));
  });
}

void DrawSpriteKeyed(int id, int x, int y) {
  DrawSpriteRows(id, x, y, [](const uint32_t* source, uint32_t* target, int width) {
    for (int column = 0; column < width; ++column) {
      // Only exact black is see-through: (1, 0, 0) is a colour like any other.
      if (source[column] != 0) target[column] = source[column];
    }
  });
}

void GrabScreenSprite(int id, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0 || width > MaxSpriteSide || height > MaxSpriteSide) {
    FreeSprite(id);
    return;
  }
  Sprite sprite;
  sprite.width = width;
  sprite.height = height;
  // Parts of the rectangle off the screen come out black, that is see-through.
  sprite.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  const ClippedCopy copy = ClipToScreen(x, y, width, height);
  for (int row = 0; row < copy.height; ++row) {
    const uint32_t* source = &backBuffer[static_cast<std::size_t>(copy.screenY + row) * ScreenWidth + copy.screenX];
    uint32_t* target = &sprite.pixels[static_cast<std::size_t>(copy.sourceY + row) * width + copy.sourceX];
    std::memcpy(target, source, static_cast<std::size_t>(copy.width) * sizeof(uint32_t));
  }
  StoreSprite(id, std::move(sprite));
}

void FillScreen(int red, int green, int blue) { backBuffer.fill(PackRgb(red, green, blue)); }

void BeginScreenDrawing() {
  drawingPairOpen = true;
  ResetTextState();
}

void EndScreenDrawing() { drawingPairOpen = false; }

void FillBox(int x, int y, int width, int height, uint32_t packedColour) {
  // The packed colour is red in the low byte; the back buffer keeps red in bits 16..23.
  const uint32_t colour = (packedColour & 0xFF) << 16 | (packedColour & 0xFF00) | (packedColour >> 16 & 0xFF);
  const int64_t left = std::max<int64_t>(x, 0);
  const int64_t top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t{x} + width, ScreenWidth);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + height, ScreenHeight);
  if (left >= right) return;
  for (int64_t row = top; row < bottom; ++row) {
    uint32_t* line = &backBuffer[static_cast<std::size_t>(row) * ScreenWidth];
    std::fill(line + left, line + right, colour);
  }
}
