// What the show draws with: sprite ids, the font, the window title, the scroll message and the six
// images compiled into the executable, with the start-up steps that turn them into sprites.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int LoadingPictureSprite = 1;  // 640 x 480, drawn opaque under the progress bar
constexpr int LogoPictureSprite = 3;     // 640 x 480, only cut into LogoLineSprites
constexpr int LogoLineSprites = 4;       // 4 + y holds line y of the logo, 0 <= y < 480
constexpr int LogoLineCount = 480;
constexpr int BouncerSprite = 1001;  // 90 x 101
constexpr int StarSpriteA = 1002;    // 16 x 16
constexpr int StarSpriteB = 1003;    // 8 x 8
constexpr int TrailSprite = 1004;    // 32 x 32

constexpr int ScrollFont = 1;
constexpr const char* ScrollFontFace = "Courier New";
constexpr int ScrollFontPoints = 24;

constexpr const char* WindowTitle = "Morrowgate - Pelvoxa01";
constexpr uint32_t ShowSeed = 23452;

// One line of 655 printable characters: 590 of boasting prose, then 65 of credits.
extern const char ScrollMessage[];
constexpr std::size_t ScrollMessageLength = 655;
constexpr std::size_t ScrollProseLength = 590;

struct ShowImage {
  int spriteId;
  const unsigned char* bytes;
  std::size_t size;
};
constexpr int ShowImageCount = 6;
// The embedded images in the order they are loaded: ids 1, 1001, 1002, 1003, 1004, 3.
extern const ShowImage ShowImages[ShowImageCount];

// Loads the six images as sprites; an image that fails to decode leaves its id empty.
void LoadShowImages();
// Draws the logo picture, grabs its 480 lines as sprites 4..483 and clears the back buffer again.
void CutLogoLines();
// Makes ScrollFont: "Courier New", 24 points, bold, high quality.
void MakeScrollFont();
