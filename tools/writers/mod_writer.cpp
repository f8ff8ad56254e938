// The MOD writer: header, sample headers, order table and tag, 64-row patterns of 4-byte cells, and
// the samples' 8-bit data.
#include "tools/writers/mod_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace mod {

namespace {

// ProTracker's periods at finetune 0 over its three octaves, C-1 first and B-3 last, indexed by
// PeriodOf.
constexpr std::array<uint16_t, 36> Periods = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                              428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                              214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

// Always writes exactly width bytes: longer text is cut, shorter text is padded with zero bytes,
// and text that fills the field gets no terminator.
void PutText(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

// Big-endian word, high byte first; bits above 16 are dropped, so a length of 0x12345 words would
// be stored as 0x2345.
void PutWord(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

}  // namespace

// Notes outside 0..35 are clamped to the table's ends: -5 gives 856 and 40 gives 113.
uint16_t PeriodOf(int note) { return Periods[static_cast<size_t>(std::clamp(note, 0, 35))]; }

std::vector<uint8_t> Write(const Song& song) {
  std::vector<uint8_t> out;
  const int sampleCount = song.soundtracker ? 15 : 31;
  PutText(out, song.title, 20);
  for (int i = 0; i < sampleCount; ++i) {
    // Header slots past song.samples are written from a default Sample: no name, length 0, volume
    // 64, no loop.
    const Sample blank;
    const Sample& s = i < static_cast<int>(song.samples.size()) ? song.samples[static_cast<size_t>(i)] : blank;
    PutText(out, s.name, 22);
    // The length counts 16-bit words, so 1001 bytes give 500 words; the odd byte is also left out
    // when the data is written.
    PutWord(out, static_cast<uint32_t>(s.data.size() / 2));
    // The low nibble of the two's complement value: finetune -1 is stored as 0x0F and 7 as 0x07.
    out.push_back(static_cast<uint8_t>(s.finetune & 0x0F));
    out.push_back(s.volume);
    // Soundtracker loop starts stay in bytes while the others become words; a loop of 2 bytes or
    // less is written with length 1.
    PutWord(out, song.soundtracker ? s.loopStart : s.loopStart / 2);
    PutWord(out, s.loopLength > 2 ? s.loopLength / 2 : 1);
  }
  // StarTrekker's 8-channel files store each pattern as two of 4 channels, left half first, and
  // count their order entries in those halves.
  const bool halves = !song.soundtracker && song.tag == "FLT8";
  const int stored = halves ? 4 : song.channels;
  out.push_back(static_cast<uint8_t>(song.orders.size()));
  out.push_back(song.restart);
  for (size_t i = 0; i < 128; ++i) {
    const int order = i < song.orders.size() ? song.orders[i] : 0;
    // Unused entries are 0. With halves, each order points at its pattern's left half, so order 3
    // becomes 6 and its right half is 7, matching the write order below.
    out.push_back(static_cast<uint8_t>(halves ? order * 2 : order));
  }
  if (!song.soundtracker) PutText(out, song.tag, 4);
  int patterns = 0;
  // Enough patterns are written to cover both the highest order entry and every described pattern:
  // orders {0, 3} with two patterns write four, the last two blank.
  for (const uint8_t o : song.orders) patterns = std::max(patterns, o + 1);
  patterns = std::max(patterns, static_cast<int>(song.patterns.size()));
  for (int p = 0; p < patterns; ++p) {
    // With halves this loop runs twice, once for channels 0-3 and once for 4-7, each pass a full
    // 64 rows; otherwise it runs once over all channels.
    for (int first = 0; first < song.channels; first += stored) {
      for (int row = 0; row < 64; ++row) {
        for (int c = first; c < first + stored; ++c) {
          Cell cell;
          if (p < static_cast<int>(song.patterns.size()) && !song.patterns[static_cast<size_t>(p)].cells.empty()) {
            cell = song.patterns[static_cast<size_t>(p)].cells[static_cast<size_t>(row * song.channels + c)];
          }
          // The sample's high nibble shares the first byte with the period's top 4 bits: sample
          // 17, period 428 (0x1AC) and effect C give 0x11, 0xAC, 0x1C.
          out.push_back(static_cast<uint8_t>((cell.sample & 0xF0) | ((cell.period >> 8) & 0x0F)));
          out.push_back(static_cast<uint8_t>(cell.period));
          out.push_back(static_cast<uint8_t>(((cell.sample & 0x0F) << 4) | (cell.effect & 0x0F)));
          out.push_back(cell.param);
        }
      }
    }
  }
  for (int i = 0; i < sampleCount && i < static_cast<int>(song.samples.size()); ++i) {
    const std::vector<int8_t>& data = song.samples[static_cast<size_t>(i)].data;
    for (size_t k = 0; k < data.size() / 2 * 2; ++k) out.push_back(static_cast<uint8_t>(data[k]));
  }
  return out;
}

bool WriteFile(const Song& song, const std::string& path) {
  const std::vector<uint8_t> bytes = Write(song);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The file is closed even after a short write; true needs both a full write and fclose returning
  // 0.
  return std::fclose(file) == 0 && written;
}

}  // namespace mod
