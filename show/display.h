// The show's display, drawing, font, keyboard, time and random services. All drawing goes to the
// show's own 640 x 480 back buffer of 0x00RRGGBB pixels; a Presenter puts finished frames on a
// screen (SDL window) or keeps them (offline). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;
constexpr int EscapeKey = 1;  // keyboard scan code

// Font style flags for MakeFont.
constexpr int FontUnderline = 0x4;
constexpr int FontStrikeOut = 0x8;
constexpr int FontHighQuality = 0x10;
constexpr int FontBold = 0x100;
constexpr int FontItalic = 0x200;

// Where finished frames go. Implementations: the SDL window (platform/) and the offline presenter.
class Presenter {
 public:
  virtual ~Presenter() = default;
  // Opens the output for width x height frames with the title; false when it cannot.
  virtual bool Open(int width, int height, const char* title) = 0;
  // Shows one finished frame (width x height pixels, 0x00RRGGBB, rows top to bottom).
  virtual void Present(const uint32_t* pixels) = 0;
  // Releases the output (restores the desktop, shows the cursor).
  virtual void Close() = 0;
};

// Keyboard snapshot by scan code. Implementations: SDL (platform/) and scripted (tests, capture).
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual void Poll() = 0;
  virtual bool IsDown(int scanCode) const = 0;
};

// Display. OpenFullScreen takes the presenter that will show the frames (kept, not owned).
int OpenFullScreen(Presenter& presenter, int width, int height, int depth, const char* title);
int LoadSpritePng(int id, const uint8_t* bytes, std::size_t size);
void DrawSpriteOpaque(int id, int x, int y);
void DrawSpriteKeyed(int id, int x, int y);
void GrabScreenSprite(int id, int x, int y, int width, int height);
void FillScreen(int red, int green, int blue);
void PresentFrame();
void CloseDisplay();
// The back buffer (ScreenWidth x ScreenHeight pixels), for tests and capture.
const uint32_t* BackBuffer();
// Whether a sprite is stored under the id; its size when it is.
bool SpriteSize(int id, int* width, int* height);

// 2D drawing pairs on the back buffer.
void BeginScreenDrawing();
void EndScreenDrawing();
void FillBox(int x, int y, int width, int height, uint32_t packedColour);  // red + 256 green + 65536 blue
void SetTransparentTextMode();
void SetDrawColour(int red, int green, int blue);
void UseDrawFont(int fontId);
void SetTextOrigin(int x, int y);
void DrawString(const char* text);

// Fonts: the em height in pixels is points x 96 / 72, rounded.
void MakeFont(int fontId, const char* faceName, int points, int styleFlags);
// Renders the glyphs of the text into the font's cache now, so that drawing that text later
// allocates nothing: the frame loop must not stall on the first sight of a character.
void PrepareGlyphs(int fontId, const char* text);
// The file of the face that MakeFont found for the id, empty when none.
std::string FontFaceFile(int fontId);

// Keyboard: the keyboard given to OpenKeyboard is polled (kept, not owned).
void OpenKeyboard(Keyboard& keyboard);
void PollKeyboard();
bool IsKeyDown(int scanCode);

// Time and random numbers.
void SleepMilliseconds(int milliseconds);
void SeedRandom(uint32_t seed);
// Uniform on 0..n inclusive.
int RandomUpTo(int n);
