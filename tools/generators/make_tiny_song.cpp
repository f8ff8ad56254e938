// Writes a tiny XM song for end-to-end tests and examples: two channels, two patterns of eight rows,
// a looped sine instrument, a speed change on the second pattern. Usage: make_tiny_song OUT.xm
#include <cmath>
#include <cstdio>
#include <numbers>

#include "tools/writers/xm_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_tiny_song OUT.xm\n");
    return 2;
  }
  xm::Song song;
  song.name = "tiny song";
  song.channels = 2;
  song.orders = {0, 1};
  song.speed = 4;
  song.bpm = 125;

  xm::Sample sine;
  sine.name = "sine";
  for (int i = 0; i < 64; ++i) sine.frames.push_back(static_cast<int16_t>(std::lround(100 * std::sin(2 * std::numbers::pi * i / 64))));
  sine.loopType = 1;
  sine.loopLength = 64;
  xm::Instrument instrument;
  instrument.name = "sine";
  instrument.samples.push_back(sine);
  song.instruments.push_back(instrument);

  for (int p = 0; p < 2; ++p) {
    xm::Pattern pattern;
    pattern.rows = 8;
    pattern.cells.resize(static_cast<size_t>(pattern.rows) * song.channels);
    pattern.at(0, 0, song.channels) = {static_cast<uint8_t>(49 + p * 12), 1, 0, 0, 0};  // C-4, then C-5
    pattern.at(2, 1, song.channels) = {61, 1, 0, 0, 0};
    if (p == 1) pattern.at(4, 1, song.channels) = {0, 0, 0, 0x0F, 3};  // speed 3 from here
    song.patterns.push_back(pattern);
  }
  if (!xm::WriteFile(song, argv[1])) {
    std::fprintf(stderr, "make_tiny_song: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
