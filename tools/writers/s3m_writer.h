// Writes S3M songs from plain descriptions, for the tests and benchmarks: the header with its flags,
// channel settings and panning table, the order list with its markers, the sample headers and data,
// and packed patterns, as Scream Tracker 3 and the later trackers store them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace s3m {

constexpr uint8_t NoNote = 255;
constexpr uint8_t NoteCut = 254;
constexpr int16_t NoVolume = -1;

struct Cell {
  uint8_t note = NoNote;  // octave << 4 | semitone, NoteCut, or NoNote
  uint8_t instrument = 0;
  int16_t volume = NoVolume;  // 0..64 (later trackers: 128..192 panning), or NoVolume
  char command = 0;           // 'A'..'Z', or 0 for none
  uint8_t info = 0;
  bool Empty() const { return note == NoNote && instrument == 0 && volume == NoVolume && command == 0; }
};

struct Pattern {
  std::vector<Cell> cells;  // 64 rows x channels, row-major; empty: all cells empty
  // Packed data past the stated end: the rows are cut where the file (and the stated size) ends.
  Cell& at(int row, int channel, int channels) {
    if (cells.empty()) cells.resize(static_cast<size_t>(64 * channels));
    return cells[static_cast<size_t>(row * channels + channel)];
  }
};

struct Sample {
  std::string name;
  uint8_t type = 1;            // 1: a sample; 0 empty; 2..7 AdLib instruments (no data)
  std::vector<int16_t> frames;  // plain signed PCM; 8-bit samples use -128..127
  std::vector<int16_t> right;   // a stereo sample's right frames (as many as frames)
  bool sixteenBit = false;
  bool looped = false;
  uint32_t loopStart = 0, loopEnd = 0;  // frames
  uint8_t volume = 64;
  uint32_t c4Speed = 8363;
};

struct Song {
  std::string title = "untitled";
  uint16_t tracker = 0x1320;  // Scream Tracker 3.20
  uint16_t flags = 0;         // 16: Amiga limits, 64: fast volume slides, ...
  bool unsignedSamples = true;
  uint8_t globalVolume = 64, speed = 6, tempo = 125;
  uint8_t masterVolume = 0xB0;  // bit 7: stereo
  // Per channel its setting: 0..7 left, 8..15 right, 16..31 AdLib, +128 disabled; 255 unused.
  std::vector<uint8_t> channels{0, 8, 1, 9};
  std::vector<int> panning;     // per channel 0..15, -1 for none; empty: no panning table
  std::vector<uint8_t> orders{0};  // may hold 254 (skip) and 255 (end)
  std::vector<Pattern> patterns;
  std::vector<Sample> samples;
};

// The note of an octave and a semitone (0 = C).
constexpr uint8_t Note(int octave, int semitone) { return static_cast<uint8_t>((octave << 4) | semitone); }
// The song in S3M format.
std::vector<uint8_t> Write(const Song& song);
// Writes the song to a file; false when it cannot.
bool WriteFile(const Song& song, const std::string& path);

}  // namespace s3m
