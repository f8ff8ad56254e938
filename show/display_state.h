// What the display's service files share: the sprite record, the back buffer, and the release hooks
// that CloseDisplay calls in the font and keyboard services. Not part of the show's interface.
#pragma once

#include <cstdint>
#include <vector>

// Limits that keep a hostile image or a wild id from asking for unbounded memory.
constexpr int MaxSpriteId = 65535;
constexpr int MaxSpriteSide = 8192;
constexpr int64_t MaxSpritePixels = int64_t{1} << 24;

struct Sprite {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top to bottom
};

// The back buffer, ScreenWidth x ScreenHeight.
uint32_t* BackBufferPixels();

// Stores the sprite under the id, freeing any sprite there; false (and nothing stored) when the id
// or the size is out of range.
bool StoreSprite(int id, Sprite&& sprite);
// The sprite stored under the id, or null.
const Sprite* FindSprite(int id);
// Leaves the id empty.
void FreeSprite(int id);

// Fresh text state for a new drawing pair (text.cpp).
void ResetTextState();
// Frees every font and the font services (text.cpp).
void ReleaseFonts();
// Forgets the keyboard given to OpenKeyboard (keyboard.cpp).
void ReleaseKeyboard();
