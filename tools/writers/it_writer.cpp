// The IT writer: the 192-byte header, the order list, the offset tables, the edit history and MIDI
// macros, the pattern and channel names, the message, then the instruments, sample headers, packed
// patterns and sample data at the offsets the tables give. Compressed samples go through
// CompressSample, the tracker's block scheme.
#include "tools/writers/it_writer.h"

#include <algorithm>
#include <cstdio>

namespace it {

namespace {

// Fixed record sizes; every part of that kind is reserved at this many zeroed bytes.
constexpr size_t HeaderSize = 0xC0;
constexpr size_t InstrumentSize = 554;
constexpr size_t SampleHeaderSize = 0x50;
constexpr size_t MacroLength = 32;

// Copies at most width bytes with no terminator; bytes past the text keep whatever is there, zero
// in freshly resized space.
void PutText(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t width) {
  for (size_t i = 0; i < width && i < text.size(); ++i) out[at + i] = static_cast<uint8_t>(text[i]);
}

// Little-endian: the low byte goes first.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  Put16(out, at, value & 0xFFFF);
  Put16(out, at + 2, value >> 16);
}

// ---- Compression ----

class BitWriter {
 public:
  // Bits are packed from the lowest bit of each byte, and a new byte starts every eighth bit:
  // Write(5, 3) then Write(1, 2) gives one byte 0x0D.
  void Write(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (used_ % 8));
      ++used_;
    }
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t used_ = 0;
};

// start is the width a block begins at, one more than valueBits; range counts the width-change
// codes set aside at middle widths.
struct Scheme {
  int start;      // 9 or 17
  int valueBits;  // 8 or 16
  int range;      // 8 or 16
  // At width w, patterns from Border+1 to Border+range mean a width change. For the 8-bit scheme
  // at width 7, (255 >> 2) - 4 = 59, so 60..67 are set aside.
  uint32_t Border(int width) const { return (((1u << valueBits) - 1) >> (start - width)) - static_cast<uint32_t>(range / 2); }
};

// Whether a delta can be written at a width without reading as a width change.
bool Fits(const Scheme& scheme, int32_t value, int width) {
  // Below the sample width, the value must fit the signed range: width 3 holds -4..3.
  if (width < scheme.valueBits) {
    if (value < -(1 << (width - 1)) || value >= (1 << (width - 1))) return false;
  }
  // At start width or above, the top bit marks a change, so any value fits.
  if (width >= scheme.start) return true;
  const uint32_t pattern = static_cast<uint32_t>(value) & ((1u << width) - 1);
  // At widths 1 to 6, the single pattern with only the top bit set, the most negative value, is
  // the change code; at width 1 that leaves only 0.
  if (width < 7) return pattern != (1u << (width - 1));
  const uint32_t border = scheme.Border(width);
  return !(pattern > border && pattern <= border + static_cast<uint32_t>(scheme.range));
}

// Emits change codes until width reaches next. Codes skip the current width: from width 3 to 5 it
// writes 4 in 3 bits, then 5 - 2 = 3 in 3 bits.
void ChangeWidth(const Scheme& scheme, BitWriter& bits, int& width, int next) {
  while (width != next) {
    int step = next;
    if (width < 7) {
      // Small widths can only reach 9, so with the 16-bit scheme 3 to 17 takes two steps, 3 to 9
      // and then 9 to 17.
      step = std::min(next, 9);  // three bits reach widths 1..9
      bits.Write(1u << (width - 1), width);
      bits.Write(static_cast<uint32_t>(step < width ? step - 1 : step - 2), 3);
    } else if (width < scheme.start) {
      // 16-bit scheme at width 9: Border is 255 - 8 = 247, so moving to 17 writes 247 + 16 = 263,
      // the top of the set-aside codes.
      bits.Write(scheme.Border(width) + static_cast<uint32_t>(step < width ? step : step - 1), width);
    } else {
      // At the widest width the extra top bit flags the change: 8-bit scheme, 9 to 4 writes 0x100
      // | 3.
      bits.Write((1u << scheme.valueBits) | static_cast<uint32_t>(step - 1), width);
    }
    width = step;
  }
}

// Each block restarts at start width with the previous value and delta at zero, so blocks decode
// independently.
std::vector<uint8_t> CompressBlock(const Scheme& scheme, const int16_t* frames, size_t count, bool it215) {
  BitWriter bits;
  int width = scheme.start;
  int32_t last = 0;
  int32_t lastDelta = 0;
  const int shift = 32 - scheme.valueBits;
  for (size_t k = 0; k < count; ++k) {
    const int32_t value = frames[k];
    // The shift pair wraps the delta to valueBits with its sign: 8-bit, 100 then -100 gives -200,
    // stored as 56.
    int32_t delta = static_cast<int32_t>(static_cast<uint32_t>(value - last) << shift) >> shift;
    last = value;
    int32_t written = delta;
    if (it215) {
      // The it215 variant stores the change of the delta, wrapped the same way.
      written = static_cast<int32_t>(static_cast<uint32_t>(delta - lastDelta) << shift) >> shift;
      lastDelta = delta;
    }
    // Searches upward from width 1; the search always ends by start, where Fits is always true.
    int wanted = 1;
    while (!Fits(scheme, written, wanted)) ++wanted;
    if (wanted != width) ChangeWidth(scheme, bits, width, wanted);
    // A value at a width above the sample's leaves the top bit clear.
    const int valueWidth = std::min(width, scheme.valueBits);
    bits.Write(static_cast<uint32_t>(written) & ((1u << valueWidth) - 1), width);
  }
  return bits.Bytes();
}

// ---- Parts ----

// A block of fixed-width names under a four-letter tag and its byte count.
void PutNames(std::vector<uint8_t>& out, const char* tag, const std::vector<std::string>& names, size_t width) {
  // An empty list writes nothing, not even the tag.
  if (names.empty()) return;
  const size_t at = out.size();
  out.resize(at + 8 + names.size() * width, 0);
  PutText(out, at, tag, 4);
  // The byte count covers the names only, not the 8 bytes of tag and count.
  Put32(out, at + 4, static_cast<uint32_t>(names.size() * width));
  for (size_t i = 0; i < names.size(); ++i) PutText(out, at + 8 + i * width, names[i], width);
}

// Up to 25 nodes of three bytes each, the value byte then a 16-bit tick; 6 + 75 = 81 bytes, and
// the caller spaces envelopes 82 apart.
void WriteEnvelope(std::vector<uint8_t>& out, size_t at, const Envelope& envelope, bool pitch) {
  uint8_t flags = 0;
  if (envelope.on) flags |= 1;
  if (envelope.loop) flags |= 2;
  if (envelope.sustain) flags |= 4;
  // The filter bit is only ever set on the pitch envelope.
  if (pitch && envelope.filter) flags |= 0x80;
  out[at] = flags;
  out[at + 1] = static_cast<uint8_t>(std::min<size_t>(envelope.nodes.size(), 25));
  out[at + 2] = envelope.loopStart;
  out[at + 3] = envelope.loopEnd;
  out[at + 4] = envelope.sustainStart;
  out[at + 5] = envelope.sustainEnd;
  for (size_t i = 0; i < envelope.nodes.size() && i < 25; ++i) {
    out[at + 6 + 3 * i] = static_cast<uint8_t>(envelope.nodes[i].second);
    Put16(out, at + 7 + 3 * i, envelope.nodes[i].first);
  }
}

void WriteInstrument(std::vector<uint8_t>& out, size_t at, const Instrument& instrument) {
  PutText(out, at, "IMPI", 4);
  out[at + 0x11] = instrument.newNoteAction;
  out[at + 0x12] = instrument.duplicateCheckType;
  out[at + 0x13] = instrument.duplicateCheckAction;
  Put16(out, at + 0x14, instrument.fadeout);
  out[at + 0x16] = static_cast<uint8_t>(instrument.pitchPanSeparation);
  out[at + 0x17] = instrument.pitchPanCentre;
  out[at + 0x18] = instrument.globalVolume;
  // A negative panning writes 32 with the top bit set; other values go out as they are.
  out[at + 0x19] = instrument.defaultPanning < 0 ? 0x80 + 32 : static_cast<uint8_t>(instrument.defaultPanning);
  out[at + 0x1A] = instrument.randomVolume;
  out[at + 0x1B] = instrument.randomPanning;
  Put16(out, at + 0x1C, 0x0214);
  PutText(out, at + 0x20, instrument.name, 25);
  // Negative means zero; otherwise the value goes out with the top bit set.
  out[at + 0x3A] = instrument.cutoff < 0 ? 0 : static_cast<uint8_t>(0x80 | instrument.cutoff);
  out[at + 0x3B] = instrument.resonance < 0 ? 0 : static_cast<uint8_t>(0x80 | instrument.resonance);
  // All 120 notes get a pair: mapped ones from keyboard, the rest play the same note on sample 1.
  for (int n = 0; n < 120; ++n) {
    const bool mapped = static_cast<size_t>(n) < instrument.keyboard.size();
    out[at + 0x40 + 2 * n] = mapped ? instrument.keyboard[static_cast<size_t>(n)].first : static_cast<uint8_t>(n);
    out[at + 0x41 + 2 * n] = mapped ? instrument.keyboard[static_cast<size_t>(n)].second : 1;
  }
  WriteEnvelope(out, at + 0x130, instrument.volume, false);
  WriteEnvelope(out, at + 0x130 + 82, instrument.panning, false);
  WriteEnvelope(out, at + 0x130 + 2 * 82, instrument.pitch, true);
}

// Unsigned data flips the sign bit, so in 8 bits a value of 0 is written as 0x80; 16-bit frames go
// out low byte first.
void PutFrame(std::vector<uint8_t>& out, int16_t value, const Sample& sample) {
  if (sample.sixteenBit) {
    const auto raw = static_cast<uint16_t>(static_cast<uint16_t>(value) ^ (sample.signedData ? 0 : 0x8000));
    out.push_back(static_cast<uint8_t>(raw));
    out.push_back(static_cast<uint8_t>(raw >> 8));
  } else {
    out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(value) ^ (sample.signedData ? 0 : 0x80)));
  }
}

// A stereo sample is the whole left channel, then the whole right one; when compressed, each
// channel is compressed separately.
std::vector<uint8_t> SampleData(const Sample& sample) {
  std::vector<uint8_t> data;
  const bool stereo = !sample.right.empty();
  if (sample.compressed) {
    data = CompressSample(sample.frames, sample.sixteenBit, sample.it215);
    if (stereo) {
      const std::vector<uint8_t> right = CompressSample(sample.right, sample.sixteenBit, sample.it215);
      data.insert(data.end(), right.begin(), right.end());
    }
    return data;
  }
  for (int16_t value : sample.frames) PutFrame(data, value, sample);
  for (int16_t value : sample.right) PutFrame(data, value, sample);
  return data;
}

void WriteSampleHeader(std::vector<uint8_t>& out, size_t at, const Sample& sample, uint32_t dataAt) {
  PutText(out, at, "IMPS", 4);
  out[at + 0x11] = sample.globalVolume;
  // Flag bit 1 is set only when the sample has frames.
  uint8_t flags = sample.frames.empty() ? 0 : 1;
  if (sample.sixteenBit) flags |= 2;
  if (!sample.right.empty()) flags |= 4;
  if (sample.compressed) flags |= 8;
  if (sample.loop) flags |= 16;
  if (sample.sustainLoop) flags |= 32;
  if (sample.pingPongLoop) flags |= 64;
  if (sample.pingPongSustain) flags |= 128;
  out[at + 0x12] = flags;
  out[at + 0x13] = sample.volume;
  PutText(out, at + 0x14, sample.name, 25);
  // The it215 bit is written only for compressed samples.
  out[at + 0x2E] = static_cast<uint8_t>((sample.signedData ? 1 : 0) | (sample.compressed && sample.it215 ? 4 : 0));
  // A negative panning writes a plain 32; other values go out with the top bit set.
  out[at + 0x2F] = sample.panning < 0 ? 32 : static_cast<uint8_t>(0x80 | sample.panning);
  // The length is frames per channel, not bytes.
  Put32(out, at + 0x30, static_cast<uint32_t>(sample.frames.size()));
  Put32(out, at + 0x34, sample.loopStart);
  Put32(out, at + 0x38, sample.loopEnd);
  Put32(out, at + 0x3C, sample.c5Speed);
  Put32(out, at + 0x40, sample.sustainStart);
  Put32(out, at + 0x44, sample.sustainEnd);
  Put32(out, at + 0x48, dataAt);
  out[at + 0x4C] = sample.vibratoSpeed;
  out[at + 0x4D] = sample.vibratoDepth;
  out[at + 0x4E] = sample.vibratoRate;
  out[at + 0x4F] = sample.vibratoType;
}

// Each cell is a channel byte (channel + 1, top bit meaning a mask follows), the mask, then only
// the fields it flags; a zero ends every row, so a pattern with no cells is just rows zero bytes.
std::vector<uint8_t> PackedPattern(const Pattern& pattern, int channels) {
  std::vector<uint8_t> packed;
  for (int row = 0; row < pattern.rows; ++row) {
    for (int c = 0; c < channels && !pattern.cells.empty(); ++c) {
      // Cells are stored row by row with channels cells per row.
      const Cell& cell = pattern.cells[static_cast<size_t>(row * channels + c)];
      if (cell.Empty()) continue;
      uint8_t mask = 0;
      if (cell.note != NoNote) mask |= 1;
      if (cell.instrument != 0) mask |= 2;
      if (cell.volume != NoVolume) mask |= 4;
      if (cell.command != 0) mask |= 8;
      packed.push_back(static_cast<uint8_t>((c + 1) | 0x80));
      packed.push_back(mask);
      if (mask & 1) packed.push_back(static_cast<uint8_t>(cell.note));
      if (mask & 2) packed.push_back(cell.instrument);
      if (mask & 4) packed.push_back(static_cast<uint8_t>(cell.volume));
      if (mask & 8) {
        // Letter commands are stored as their distance from '@', so 'A' becomes 1.
        packed.push_back(static_cast<uint8_t>(cell.command - '@'));
        packed.push_back(cell.param);
      }
    }
    packed.push_back(0);
  }
  return packed;
}

}  // namespace

std::vector<uint8_t> CompressSample(const std::vector<int16_t>& frames, bool sixteenBit, bool it215) {
  const Scheme scheme = sixteenBit ? Scheme{17, 16, 16} : Scheme{9, 8, 8};
  // Each block of at most this many frames goes out as its 16-bit little-endian byte count, then
  // its bits.
  const size_t blockFrames = sixteenBit ? 0x4000 : 0x8000;
  std::vector<uint8_t> out;
  for (size_t at = 0; at < frames.size(); at += blockFrames) {
    const size_t count = std::min(blockFrames, frames.size() - at);
    const std::vector<uint8_t> block = CompressBlock(scheme, frames.data() + at, count, it215);
    out.push_back(static_cast<uint8_t>(block.size()));
    out.push_back(static_cast<uint8_t>(block.size() >> 8));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

std::vector<uint8_t> Write(const Song& song) {
  // Without the instruments flag, no instruments are counted or written.
  const bool instrumentMode = song.flags & FlagInstruments;
  const size_t instruments = instrumentMode ? song.instruments.size() : 0;
  std::vector<uint8_t> out(HeaderSize, 0);
  PutText(out, 0, "IMPM", 4);
  PutText(out, 4, song.title, 25);
  Put16(out, 0x20, static_cast<uint32_t>(song.orders.size()));
  Put16(out, 0x22, static_cast<uint32_t>(instruments));
  Put16(out, 0x24, static_cast<uint32_t>(song.samples.size()));
  Put16(out, 0x26, static_cast<uint32_t>(song.patterns.size()));
  Put16(out, 0x28, song.createdWith);
  Put16(out, 0x2A, song.compatibleWith);
  uint16_t special = 0;
  if (!song.message.empty()) special |= 1;
  if (song.editHistory > 0) special |= 2;
  if (!song.macros.empty()) special |= 8;
  // The embedded-MIDI flag is added whenever there are macros.
  Put16(out, 0x2C, song.flags | (song.macros.empty() ? 0 : FlagEmbeddedMidi));
  Put16(out, 0x2E, special);
  out[0x30] = song.globalVolume;
  out[0x31] = song.mixVolume;
  out[0x32] = song.speed;
  out[0x33] = song.tempo;
  out[0x34] = song.separation;
  for (size_t i = 0; i < 4; ++i) out[0x3C + i] = song.reserved[i];
  for (size_t c = 0; c < 64; ++c) {
    out[0x40 + c] = song.channelPanning[c];
    out[0x80 + c] = song.channelVolume[c];
  }
  // Orders follow the header directly; their count is at 0x20.
  out.insert(out.end(), song.orders.begin(), song.orders.end());
  const size_t tables = out.size();
  // The offset tables are reserved zeroed and filled as each part is appended, so a skipped
  // pattern keeps offset 0.
  out.resize(tables + 4 * (instruments + song.samples.size() + song.patterns.size()), 0);
  if (song.editHistory > 0) {
    const size_t at = out.size();
    // A count, then eight zero bytes per entry.
    out.resize(at + 2 + 8 * static_cast<size_t>(song.editHistory), 0);
    Put16(out, at, static_cast<uint32_t>(song.editHistory));
  }
  if (!song.macros.empty()) {
    const size_t at = out.size();
    // All 9 + 16 + 128 slots are reserved; each text is cut to 31 bytes so every slot keeps a
    // closing zero, and missing ones stay empty.
    out.resize(at + (9 + 16 + 128) * MacroLength, 0);
    for (size_t i = 0; i < song.macros.size() && i < 9 + 16 + 128; ++i) {
      PutText(out, at + i * MacroLength, song.macros[i], MacroLength - 1);
    }
  }
  PutNames(out, "PNAM", song.patternNames, 32);
  PutNames(out, "CNAM", song.channelNames, 20);
  if (!song.message.empty()) {
    // The message offset goes at 0x38 and its length, counting the closing zero, at 0x36; newlines
    // become carriage returns.
    Put32(out, 0x38, static_cast<uint32_t>(out.size()));
    std::string text = song.message;
    std::replace(text.begin(), text.end(), '\n', '\r');
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    Put16(out, 0x36, static_cast<uint32_t>(text.size() + 1));
  }
  for (size_t i = 0; i < instruments; ++i) {
    Put32(out, tables + 4 * i, static_cast<uint32_t>(out.size()));
    const size_t at = out.size();
    out.resize(at + InstrumentSize, 0);
    WriteInstrument(out, at, song.instruments[i]);
  }
  std::vector<size_t> headers;
  // Only space is reserved here: a header needs its data offset, known only once the patterns are
  // placed.
  for (size_t i = 0; i < song.samples.size(); ++i) {
    Put32(out, tables + 4 * (instruments + i), static_cast<uint32_t>(out.size()));
    headers.push_back(out.size());
    out.resize(out.size() + SampleHeaderSize, 0);
  }
  for (size_t p = 0; p < song.patterns.size(); ++p) {
    const Pattern& pattern = song.patterns[p];
    if (pattern.cells.empty() && pattern.rows == 64) continue;  // stored as none: 64 empty rows
    Put32(out, tables + 4 * (instruments + song.samples.size() + p), static_cast<uint32_t>(out.size()));
    const std::vector<uint8_t> packed = PackedPattern(pattern, song.channels);
    const size_t at = out.size();
    // Eight bytes: packed length, row count, then four zero bytes.
    out.resize(at + 8, 0);
    Put16(out, at, static_cast<uint32_t>(packed.size()));
    Put16(out, at + 2, static_cast<uint32_t>(pattern.rows));
    out.insert(out.end(), packed.begin(), packed.end());
  }
  for (size_t i = 0; i < song.samples.size(); ++i) {
    const std::vector<uint8_t> data = SampleData(song.samples[i]);
    // The data starts at the current end, so that offset is filled into the header slot reserved
    // earlier.
    WriteSampleHeader(out, headers[i], song.samples[i], static_cast<uint32_t>(out.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// The whole file is built in memory first; false if the open, the write or the close fails, and
// the file is closed even after a short write.
bool WriteFile(const Song& song, const std::string& path) {
  const std::vector<uint8_t> bytes = Write(song);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace it
