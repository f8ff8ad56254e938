// The display services' share of a frame in each phase of the show: the wobbling logo's 480 line
// sprites, the 655-character scroll line (mostly off screen), and the keyed star and bouncer sprites.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "show/display.h"
#include "show/offline_presenter.h"
#include "show/png_writer.h"

namespace {

// Builds a solid block of one colour and loads it through the PNG encoder and LoadSpritePng, so
// the sprites are read the way the show's own are; width times height is taken in size_t so the
// pixel count is not computed in int.
void LoadSolidSprite(int id, int width, int height, uint32_t colour) {
  std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * height, colour);
  pixels[0] = 0;  // one see-through pixel, as the show's sprites have
  const std::vector<uint8_t> png = EncodePngRgb(pixels.data(), width, height);
  LoadSpritePng(id, png.data(), png.size());
}

// Each benchmark opens its own full-screen display on an offline presenter that keeps no frames,
// and closes it when the benchmark returns, so no benchmark sees another's sprites or fonts.
struct OpenDisplay {
  OfflinePresenter presenter{OfflinePresenter::Keep::None};
  OpenDisplay() { OpenFullScreen(presenter, ScreenWidth, ScreenHeight, 32, "bench"); }
  ~OpenDisplay() { CloseDisplay(); }
};

void BM_LogoLines(benchmark::State& state) {
  OpenDisplay display;
  for (int y = 0; y < ScreenHeight; ++y) LoadSolidSprite(4 + y, ScreenWidth, 1, 0x204060u + y);
  int frame = 0;
  for (auto _ : state) {
    for (int y = 0; y < ScreenHeight; ++y) DrawSpriteOpaque(4 + y, (y + frame) % 41 - 20, y);
    ++frame;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LogoLines);

void BM_ScrollLine(benchmark::State& state) {
  OpenDisplay display;
  MakeFont(1, "Courier New", 24, FontBold | FontHighQuality);
  std::string line;
  for (int i = 0; i < 655; ++i) line += static_cast<char>('a' + i % 26);
  int x = ScreenWidth;
  for (auto _ : state) {
    BeginScreenDrawing();
    SetTransparentTextMode();
    SetDrawColour(255, 255, 255);
    UseDrawFont(1);
    SetTextOrigin(x, 400);
    DrawString(line.c_str());
    EndScreenDrawing();
    // The text moves 3 pixels left per iteration and starts again from the right edge once past
    // -12000, so most of the 655 characters are laid out off screen.
    x = x < -12000 ? ScreenWidth : x - 3;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ScrollLine);

void BM_StarsAndBouncers(benchmark::State& state) {
  OpenDisplay display;
  LoadSolidSprite(1001, 90, 101, 0xC08040);
  LoadSolidSprite(1002, 16, 16, 0xFFFFFF);
  LoadSolidSprite(1003, 8, 8, 0x808080);
  int frame = 0;
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      // Stars wrap within 700 pixels less 30, x from -30 to 669, so some are clipped at either
      // edge; the dimmer ones move twice as fast.
      DrawSpriteKeyed(1002, (i * 37 + frame) % 700 - 30, i * 9);
      DrawSpriteKeyed(1003, (i * 53 + 2 * frame) % 700 - 30, i * 9 + 4);
    }
    for (int i = 0; i < 5; ++i) DrawSpriteKeyed(1001, (i * 120 + frame) % 640, (i * 70 + frame) % 400);
    ++frame;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StarsAndBouncers);

}  // namespace
