// The S3M writer: the 96-byte header, the order list (padded to an even length), the parapointers
// and the panning table, then the sample headers, the packed patterns and the sample data, each
// starting on a 16-byte paragraph as the parapointers count them.
#include "tools/writers/s3m_writer.h"

#include <algorithm>
#include <cstdio>

namespace s3m {

namespace {

// Exactly width bytes, with the text cut or padded with zero bytes.
void PutText(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

// Overwrites two little-endian bytes at an offset already inside out and never grows it, so every
// field it sets must be reserved first.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  Put16(out, at, value & 0xFFFF);
  Put16(out, at + 2, value >> 16);
}

// Pads with zeros until the size is a multiple of 16, so offset / 16 is an exact parapointer.
void AlignToParagraph(std::vector<uint8_t>& out) {
  while (out.size() % 16 != 0) out.push_back(0);
}

// The 2-byte length counts itself and is set last. Each row lists its non-empty cells, each led by
// a byte holding the channel and the flags 0x20, 0x40 and 0x80 for the fields that follow, and the
// row ends in a 0 byte. A pattern without cells packs to 64 zero bytes, 66 in all.
std::vector<uint8_t> PackedPattern(const Pattern& pattern, int channels) {
  std::vector<uint8_t> packed(2, 0);
  for (int row = 0; row < 64; ++row) {
    for (int c = 0; c < channels && !pattern.cells.empty(); ++c) {
      const Cell& cell = pattern.cells[static_cast<size_t>(row * channels + c)];
      if (cell.Empty()) continue;
      uint8_t what = static_cast<uint8_t>(c);
      // Note and instrument travel together: an instrument alone still writes the note byte as
      // NoNote (255).
      if (cell.note != NoNote || cell.instrument != 0) what |= 0x20;
      if (cell.volume != NoVolume) what |= 0x40;
      if (cell.command != 0) what |= 0x80;
      packed.push_back(what);
      if (what & 0x20) {
        packed.push_back(cell.note);
        packed.push_back(cell.instrument);
      }
      if (what & 0x40) packed.push_back(static_cast<uint8_t>(cell.volume));
      if (what & 0x80) {
        // Commands are stored as letter numbers, so 'A' is 1 and 'D' is 4.
        packed.push_back(static_cast<uint8_t>(cell.command - '@'));
        packed.push_back(cell.info);
      }
    }
    packed.push_back(0);
  }
  Put16(packed, 0, static_cast<uint32_t>(packed.size()));
  return packed;
}

// Unsigned storage flips the sign bit: 8-bit -128 becomes 0x00, 0 becomes 0x80 and 127 becomes
// 0xFF; 16-bit frames are written low byte first.
void PutFrame(std::vector<uint8_t>& out, int16_t value, bool sixteen, bool unsignedData) {
  if (sixteen) {
    const auto raw = static_cast<uint16_t>(static_cast<uint16_t>(value) ^ (unsignedData ? 0x8000 : 0));
    out.push_back(static_cast<uint8_t>(raw));
    out.push_back(static_cast<uint8_t>(raw >> 8));
  } else {
    out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(value) ^ (unsignedData ? 0x80 : 0)));
  }
}

}  // namespace

std::vector<uint8_t> Write(const Song& song) {
  const int channels = static_cast<int>(song.channels.size());
  // The order count is rounded up to even: three orders store four entries, the fourth being 255.
  const size_t orderCount = song.orders.size() + song.orders.size() % 2;
  std::vector<uint8_t> out;
  PutText(out, song.title, 28);
  out.push_back(0x1A);
  out.push_back(16);
  // The header is a fixed 96 bytes, and the fields below are set in place at their offsets.
  out.resize(96, 0);
  Put16(out, 32, static_cast<uint32_t>(orderCount));
  Put16(out, 34, static_cast<uint32_t>(song.samples.size()));
  Put16(out, 36, static_cast<uint32_t>(song.patterns.size()));
  Put16(out, 38, song.flags);
  Put16(out, 40, song.tracker);
  // The sample format word is 2 for unsigned data and 1 for signed, matching what PutFrame writes.
  Put16(out, 42, song.unsignedSamples ? 2 : 1);
  out[44] = 'S';
  out[45] = 'C';
  out[46] = 'R';
  out[47] = 'M';
  out[48] = song.globalVolume;
  out[49] = song.speed;
  out[50] = song.tempo;
  out[51] = song.masterVolume;
  out[52] = 16;
  // 252 when a panning table follows the parapointers, 0 when none does.
  out[53] = song.panning.empty() ? 0 : 252;
  // Bytes 64..95 hold 32 channel settings; channels the song lacks get 255.
  for (int c = 0; c < 32; ++c) out[static_cast<size_t>(64 + c)] = c < channels ? song.channels[static_cast<size_t>(c)] : 255;
  for (size_t i = 0; i < orderCount; ++i) out.push_back(i < song.orders.size() ? song.orders[i] : 255);
  // The parapointer table holds one word per sample, then one per pattern, each zero until its
  // block is placed.
  const size_t pointers = out.size();
  out.resize(out.size() + 2 * (song.samples.size() + song.patterns.size()), 0);
  if (!song.panning.empty()) {
    for (int c = 0; c < 32; ++c) {
      const int pan = c < static_cast<int>(song.panning.size()) ? song.panning[static_cast<size_t>(c)] : -1;
      // 0x20 marks a channel with its own panning and the low nibble holds the value, so 12 is
      // stored as 0x2C; -1, or a channel past the list, gives 0.
      out.push_back(pan < 0 ? 0 : static_cast<uint8_t>(0x20 | (pan & 0x0F)));
    }
  }
  // Header offsets are kept because a header's data pointer is known only after the patterns are
  // written.
  std::vector<size_t> headers;
  for (size_t i = 0; i < song.samples.size(); ++i) {
    AlignToParagraph(out);
    headers.push_back(out.size());
    Put16(out, pointers + 2 * i, static_cast<uint32_t>(out.size() / 16));
    out.resize(out.size() + 80, 0);
  }
  for (size_t p = 0; p < song.patterns.size(); ++p) {
    AlignToParagraph(out);
    Put16(out, pointers + 2 * (song.samples.size() + p), static_cast<uint32_t>(out.size() / 16));
    const std::vector<uint8_t> packed = PackedPattern(song.patterns[p], channels);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  for (size_t i = 0; i < song.samples.size(); ++i) {
    const Sample& s = song.samples[i];
    const size_t at = headers[i];
    out[at] = s.type;
    for (size_t k = 0; k < 12 && k < s.name.size(); ++k) out[at + 1 + k] = static_cast<uint8_t>(s.name[k]);
    for (size_t k = 0; k < 28 && k < s.name.size(); ++k) out[at + 48 + k] = static_cast<uint8_t>(s.name[k]);
    out[at + 76] = 'S';
    out[at + 77] = 'C';
    out[at + 78] = 'R';
    out[at + 79] = s.type == 1 ? 'S' : 'I';
    out[at + 28] = s.volume;
    // Only type 1 gets a data pointer, a length, loop points and flags; other types keep those
    // bytes zero.
    if (s.type != 1) continue;
    AlignToParagraph(out);
    const size_t data = out.size() / 16;
    // The data pointer is a 24-bit paragraph number, high byte at +13 and low word at +14: data at
    // offset 0x123450 is paragraph 0x12345, stored as 0x01 and 0x2345.
    out[at + 13] = static_cast<uint8_t>(data >> 16);
    Put16(out, at + 14, static_cast<uint32_t>(data & 0xFFFF));
    Put32(out, at + 16, static_cast<uint32_t>(s.frames.size()));
    Put32(out, at + 20, s.loopStart);
    Put32(out, at + 24, s.loopEnd);
    const bool stereo = !s.right.empty();
    // Flag bits: 1 looped, 2 stereo (right frames present), 4 16-bit.
    out[at + 31] = static_cast<uint8_t>((s.looped ? 1 : 0) | (stereo ? 2 : 0) | (s.sixteenBit ? 4 : 0));
    Put32(out, at + 32, s.c4Speed);
    // All left frames are written first, then all right frames, not interleaved.
    for (const int16_t v : s.frames) PutFrame(out, v, s.sixteenBit, song.unsignedSamples);
    for (const int16_t v : s.right) PutFrame(out, v, s.sixteenBit, song.unsignedSamples);
  }
  return out;
}

bool WriteFile(const Song& song, const std::string& path) {
  const std::vector<uint8_t> bytes = Write(song);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace s3m
