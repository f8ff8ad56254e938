// Writes MOD songs from plain descriptions, for the tests and benchmarks: the 31-sample layout with
// any channel tag, or the tagless 15-sample Soundtracker layout. Periods, sample data and loops are
// stored as the trackers store them (big-endian words, 8-bit signed data).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mod {

struct Cell {
  uint16_t period = 0;  // 0 none; ProTracker's C-1..B-3 are 856..113 (PeriodOf)
  uint8_t sample = 0;   // 0 none, 1..31
  uint8_t effect = 0;   // 0..F
  uint8_t param = 0;
};

struct Pattern {
  std::vector<Cell> cells;  // 64 rows x channels, row-major; empty: all cells empty
  Cell& at(int row, int channel, int channels) {
    if (cells.empty()) cells.resize(static_cast<size_t>(64 * channels));
    return cells[static_cast<size_t>(row * channels + channel)];
  }
};

struct Sample {
  std::string name;
  std::vector<int8_t> data;  // an even count of bytes; a trailing odd byte is dropped
  uint32_t loopStart = 0;    // bytes; a loop of 2 bytes or less is none
  uint32_t loopLength = 0;
  uint8_t volume = 64;
  int8_t finetune = 0;       // -8..7
};

struct Song {
  std::string title = "untitled";
  std::string tag = "M.K.";  // ignored for Soundtracker files
  int channels = 4;          // what the patterns hold; the tag must say as much (FLT8: 8)
  bool soundtracker = false; // 15 samples, no tag, loop starts in bytes
  std::vector<uint8_t> orders{0};
  uint8_t restart = 127;
  std::vector<Pattern> patterns;
  std::vector<Sample> samples;  // at most 31 (15 for Soundtracker)
};

// ProTracker's period of a note of its table (0 = C-1 .. 35 = B-3) at finetune 0.
uint16_t PeriodOf(int note);
// The song in MOD format.
std::vector<uint8_t> Write(const Song& song);
// Writes the song to a file; false when it cannot.
bool WriteFile(const Song& song, const std::string& path);

}  // namespace mod
