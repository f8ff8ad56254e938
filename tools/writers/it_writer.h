// Writes IT songs from plain descriptions, for the tests and benchmarks: the header with its flags
// and the created-with and format-version fields as each tracker sets them, the channels' panning and
// volume, the order list with its markers, the edit history and MIDI macros, instruments with their
// note maps and envelopes (or sample mode), samples plain or compressed (IT 2.14 or 2.15), packed
// patterns and the song message; the pattern and channel names later trackers keep after the macros.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace it {

constexpr int16_t NoNote = -1;
constexpr int16_t NoteOff = 255;
constexpr int16_t NoteCut = 254;
constexpr int16_t NoteFade = 253;
constexpr int16_t NoVolume = -1;

// Header flags and special bits, as the file stores them.
constexpr uint16_t FlagStereo = 1;
constexpr uint16_t FlagInstruments = 4;
constexpr uint16_t FlagLinearSlides = 8;
constexpr uint16_t FlagOldEffects = 16;
constexpr uint16_t FlagCompatibleGxx = 32;
constexpr uint16_t FlagEmbeddedMidi = 128;
constexpr uint16_t FlagExtendedFilterRange = 0x1000;

struct Cell {
  int16_t note = NoNote;      // 0..119 (C-0..B-9), NoteOff, NoteCut, NoteFade, or NoNote
  uint8_t instrument = 0;
  int16_t volume = NoVolume;  // the volume column's byte: 0..64 volume, 128..192 panning, ...
  char command = 0;           // 'A'..'Z', or 0 for none
  uint8_t param = 0;
  bool Empty() const { return note == NoNote && instrument == 0 && volume == NoVolume && command == 0; }
};

struct Pattern {
  int rows = 64;
  std::vector<Cell> cells;  // rows x channels, row-major; empty: all cells empty
  Cell& at(int row, int channel, int channels) {
    if (cells.empty()) cells.resize(static_cast<size_t>(rows * channels));
    return cells[static_cast<size_t>(row * channels + channel)];
  }
};

struct Envelope {
  bool on = false, loop = false, sustain = false, filter = false;
  uint8_t loopStart = 0, loopEnd = 0, sustainStart = 0, sustainEnd = 0;
  std::vector<std::pair<uint16_t, int8_t>> nodes;  // tick and value (0..64, or -32..32 centred)
};

struct Instrument {
  std::string name;
  uint8_t newNoteAction = 0, duplicateCheckType = 0, duplicateCheckAction = 0;
  uint16_t fadeout = 0;
  int8_t pitchPanSeparation = 0;
  uint8_t pitchPanCentre = 60;
  uint8_t globalVolume = 128;
  int16_t defaultPanning = -1;  // 0..64, or -1 for none
  uint8_t randomVolume = 0, randomPanning = 0;
  int16_t cutoff = -1, resonance = -1;  // 0..127, or -1 for none
  // Note and sample (1-based, 0 none) for each of the 120 notes; empty: every note plays sample 1.
  std::vector<std::pair<uint8_t, uint8_t>> keyboard;
  Envelope volume, panning, pitch;
};

struct Sample {
  std::string name;
  std::vector<int16_t> frames;  // plain signed PCM; 8-bit samples use -128..127
  std::vector<int16_t> right;   // a stereo sample's right frames (as many as frames)
  bool sixteenBit = false;
  bool compressed = false;
  bool it215 = false;           // compressed with IT 2.15's double deltas
  bool signedData = true;
  bool loop = false, pingPongLoop = false;
  uint32_t loopStart = 0, loopEnd = 0;  // frames; the end is the frame after the loop
  bool sustainLoop = false, pingPongSustain = false;
  uint32_t sustainStart = 0, sustainEnd = 0;
  uint8_t volume = 64, globalVolume = 64;
  int16_t panning = -1;  // 0..64, or -1 for none
  uint32_t c5Speed = 8363;
  uint8_t vibratoSpeed = 0, vibratoDepth = 0, vibratoRate = 0, vibratoType = 0;
};

struct Song {
  std::string title = "untitled";
  uint16_t createdWith = 0x0214;     // Impulse Tracker 2.14
  uint16_t compatibleWith = 0x0214;  // the format version
  uint16_t flags = FlagStereo | FlagLinearSlides;
  uint8_t globalVolume = 128, mixVolume = 48, speed = 6, tempo = 125, separation = 128;
  std::array<uint8_t, 4> reserved{};  // later trackers sign their files here
  std::array<uint8_t, 64> channelPanning;  // 0..64, 100 surround, +128 muted
  std::array<uint8_t, 64> channelVolume;
  int channels = 4;  // channels the patterns are written for
  std::vector<uint8_t> orders{0};  // may hold 254 (skip) and 255 (end)
  std::vector<Pattern> patterns;
  std::vector<Instrument> instruments;  // written when flags has FlagInstruments
  std::vector<Sample> samples;
  std::string message;   // lines end in '\n'; written with the tracker's CR line ends
  int editHistory = 0;   // entries of edit history to write (each 8 zero bytes)
  // The MIDI macros to embed (special bit 3): global, parametered (SF0..SFF) and fixed (Z80..ZFF)
  // text; empty: none embedded.
  std::vector<std::string> macros;
  // Names that later trackers keep in blocks of their own after the MIDI macros ("PNAM": 32 bytes
  // per pattern, "CNAM": 20 per channel); empty: no block. Players that do not know them skip them,
  // as everything after them is found through the offset tables.
  std::vector<std::string> patternNames;
  std::vector<std::string> channelNames;
  Song() {
    channelPanning.fill(32);
    channelVolume.fill(64);
  }
};

// The song in IT format.
std::vector<uint8_t> Write(const Song& song);
// Writes the song to a file; false when it cannot.
bool WriteFile(const Song& song, const std::string& path);
// A sample's frames as the tracker compresses them: blocks of 32768 (8-bit) or 16384 (16-bit) frames,
// each a 16-bit byte count and a bit stream of deltas (IT 2.15: deltas of deltas) whose width changes
// as the values ask.
std::vector<uint8_t> CompressSample(const std::vector<int16_t>& frames, bool sixteenBit, bool it215);

}  // namespace it
