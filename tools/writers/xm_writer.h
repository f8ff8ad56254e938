// Writes XM songs from plain descriptions: the song generator's output and the tests' tiny songs.
// Patterns are packed, sample data is delta-coded, as trackers store them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xm {

struct Cell {
  uint8_t note = 0;  // 0 none, 1..96, 97 key off
  uint8_t instrument = 0;
  uint8_t volume = 0;  // volume column byte
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct Pattern {
  int rows = 64;
  std::vector<Cell> cells;  // rows x channels, row-major; empty = a pattern without packed data
  uint32_t headerLength = 0;  // 0: the fields alone (9 bytes, 8 before 0x0104); more pads with zeros
  Cell& at(int row, int channel, int channels) { return cells[static_cast<size_t>(row) * channels + channel]; }
};

struct EnvelopePoint {
  uint16_t tick = 0;
  uint16_t value = 0;
};

struct Envelope {
  std::vector<EnvelopePoint> points;  // at most 12
  uint8_t sustain = 0, loopStart = 0, loopEnd = 0;
  uint8_t flags = 0;  // 1 on, 2 sustain, 4 loop
};

struct Sample {
  std::string name;
  std::vector<int16_t> frames;  // plain PCM; 8-bit samples use the range -128..127
  bool sixteenBit = false;
  // When set: stored as these bytes of 4-bit ADPCM (a 16-byte delta table, then two indices per
  // byte) with the reserved byte 0xAD, in place of delta-coded frames; frames give only the length.
  std::vector<uint8_t> adpcm;
  uint32_t loopStart = 0, loopLength = 0;  // in frames
  uint8_t loopType = 0;                    // 0 none, 1 forward, 2 ping-pong
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t panning = 128;
  int8_t relativeNote = 0;
};

struct Instrument {
  std::string name;
  std::vector<Sample> samples;  // FastTracker 2 writes at most 16; other trackers more
  uint8_t sampleForNote[96] = {};
  Envelope volume, panning;
  uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
  uint16_t fadeout = 0;  // the file's value
  // Instrument header size for instruments with samples: shorter than the 241 bytes of fields cuts
  // them off, longer pads with zeros. Instruments without samples always write 29.
  uint32_t headerSize = 243;
  uint32_t sampleHeaderSize = 40;  // stated in the header; each sample header is padded to it
};

struct Song {
  std::string name = "untitled";
  std::string tracker = "pelvoxa xm writer";
  uint16_t version = 0x0104;  // below 0x0104: the older layout (instruments before patterns)
  uint32_t headerSize = 276;  // from offset 60: shorter cuts the order table, longer pads with zeros
  int channels = 4;
  std::vector<uint8_t> orders{0};
  uint16_t restart = 0;
  bool linear = true;
  uint16_t speed = 6, bpm = 125;
  std::vector<Pattern> patterns;
  std::vector<Instrument> instruments;
};

// The song in XM format.
std::vector<uint8_t> Write(const Song& song);
// Writes the song to a file; false when it cannot.
bool WriteFile(const Song& song, const std::string& path);

}  // namespace xm
