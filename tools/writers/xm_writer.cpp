// The XM writer: header, packed patterns, instruments with delta-coded sample data.
#include "tools/writers/xm_writer.h"

#include <algorithm>
#include <cstdio>

namespace xm {
namespace {

// An append-only little-endian byte buffer; its patch methods overwrite fields written earlier,
// once their values are known.
class Bytes {
 public:
  void u8(unsigned v) { out_.push_back(static_cast<uint8_t>(v)); }
  void u16(unsigned v) { u8(v & 0xFF); u8((v >> 8) & 0xFF); }
  void u32(uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); }
  void text(const std::string& s, size_t width) {
    for (size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void bytes(const std::vector<uint8_t>& v) { out_.insert(out_.end(), v.begin(), v.end()); }
  // Cuts what was written since start down to size bytes, or pads it with zeros up to them.
  void fit(size_t start, size_t size) { out_.resize(start + size, 0); }
  size_t size() const { return out_.size(); }
  // Both patch methods overwrite in place, so the bytes from at up to at+3 (or at+1) must already
  // exist.
  void patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void patch16(size_t at, unsigned v) {
    out_[at] = static_cast<uint8_t>(v);
    out_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  // Returned by reference so that Write can move the finished buffer out.
  std::vector<uint8_t>& data() { return out_; }

 private:
  std::vector<uint8_t> out_;
};

// The size field lands at offset 60 (17 + 20 + 1 + 20 + 2 bytes precede it), and headerSize counts
// from there.
void WriteHeader(Bytes& b, const Song& song) {
  b.text("Extended Module: ", 17);
  b.text(song.name, 20);
  b.u8(0x1A);
  b.text(song.tracker, 20);
  b.u16(song.version);
  const size_t start = b.size();
  b.u32(song.headerSize);
  b.u16(static_cast<unsigned>(song.orders.size()));
  b.u16(song.restart);
  b.u16(static_cast<unsigned>(song.channels));
  b.u16(static_cast<unsigned>(song.patterns.size()));
  b.u16(static_cast<unsigned>(song.instruments.size()));
  b.u16(song.linear ? 1 : 0);
  b.u16(song.speed);
  b.u16(song.bpm);
  // The order table always gets 256 entries, with zeros after the song's orders, before fit trims
  // or pads it.
  for (size_t i = 0; i < 256; ++i) b.u8(i < song.orders.size() ? song.orders[i] : 0);
  // The default 276 (4 + 8 fields of 2 + 256) changes nothing; 20 keeps the fields and drops the
  // whole order table, and 300 adds 24 zero bytes.
  b.fit(start, song.headerSize);
}

// The packed form is a mask with 0x80 and bit i set for each nonzero field, then those fields in
// order: note 49 alone gives 0x81, 49, and an empty cell gives a lone 0x80.
void WriteCell(Bytes& b, const Cell& c) {
  const uint8_t fields[5] = {c.note, c.instrument, c.volume, c.effect, c.param};
  uint8_t mask = 0x80;
  for (int i = 0; i < 5; ++i)
    if (fields[i] != 0) mask |= static_cast<uint8_t>(1 << i);
  // Five fields in packed form would take six bytes, so the five raw bytes are written instead.
  if (mask == 0x9F) {  // every field present: the unpacked form is shorter
    for (uint8_t f : fields) b.u8(f);
    return;
  }
  b.u8(mask);
  for (int i = 0; i < 5; ++i)
    if (fields[i] != 0) b.u8(fields[i]);
}

bool OldLayout(const Song& song) { return song.version < 0x0104; }

void WritePattern(Bytes& b, const Pattern& pattern, int channels, bool oldLayout) {
  // The older layout stores rows - 1 in one byte: 1..256 rows.
  const uint32_t fieldsSize = oldLayout ? 8 : 9;
  // A stated length beyond the fields is padded with zeros after the size word.
  const uint32_t headerLength = pattern.headerLength != 0 ? pattern.headerLength : fieldsSize;
  b.u32(headerLength);
  b.u8(0);
  if (oldLayout) {
    // The old layout stores rows - 1 in one byte; the new one stores a 16-bit row count.
    b.u8(static_cast<unsigned>(pattern.rows - 1));
  } else {
    b.u16(static_cast<unsigned>(pattern.rows));
  }
  // The packed size is unknown until the cells are written, so a zero word is reserved here and
  // patched below.
  const size_t sizeAt = b.size();
  b.u16(0);
  if (headerLength > fieldsSize) b.zeros(headerLength - fieldsSize);
  // Without cells the packed size stays 0 and no data follows.
  if (pattern.cells.empty()) return;
  const size_t start = b.size();
  const size_t cellCount = static_cast<size_t>(pattern.rows) * channels;
  // Cells missing from a short vector pack as empty, one 0x80 byte each; 64 rows of 4 empty
  // channels give a size of 256.
  for (size_t i = 0; i < cellCount; ++i) WriteCell(b, i < pattern.cells.size() ? pattern.cells[i] : Cell{});
  b.patch16(sizeAt, static_cast<unsigned>(std::min<size_t>(b.size() - start, 0xFFFF)));
}

void WriteEnvelopePoints(Bytes& b, const Envelope& e) {
  // Always 12 points, 48 bytes; points past the envelope's own are zero.
  for (size_t i = 0; i < 12; ++i) {
    const EnvelopePoint p = i < e.points.size() ? e.points[i] : EnvelopePoint{};
    b.u16(p.tick);
    b.u16(p.value);
  }
}

void WriteSampleData(Bytes& b, const Sample& s) {
  // ADPCM bytes are copied as given; the sample header's 0xAD byte marks them.
  if (!s.adpcm.empty()) {
    b.bytes(s.adpcm);
    return;
  }
  // Each frame is stored as its difference from the one before, starting from 0 and truncated to 8
  // or 16 bits: 8-bit frames 10, 5, -3 give 10, 0xFB, 0xF8.
  int previous = 0;
  for (int16_t frame : s.frames) {
    const int delta = frame - previous;
    previous = frame;
    if (s.sixteenBit) {
      b.u16(static_cast<unsigned>(delta) & 0xFFFF);
    } else {
      b.u8(static_cast<unsigned>(delta) & 0xFF);
    }
  }
}

void WriteInstrumentHeaders(Bytes& b, const Instrument& inst) {
  const size_t start = b.size();
  // An instrument without samples stops after 29 bytes: size, name, type and sample count.
  const uint32_t headerSize = inst.samples.empty() ? 29 : inst.headerSize;
  b.u32(headerSize);
  b.text(inst.name, 22);
  b.u8(0);  // instrument type
  b.u16(static_cast<unsigned>(inst.samples.size()));
  if (inst.samples.empty()) return;
  b.u32(inst.sampleHeaderSize);
  for (uint8_t s : inst.sampleForNote) b.u8(s);
  WriteEnvelopePoints(b, inst.volume);
  WriteEnvelopePoints(b, inst.panning);
  b.u8(static_cast<unsigned>(inst.volume.points.size()));
  b.u8(static_cast<unsigned>(inst.panning.points.size()));
  b.u8(inst.volume.sustain);
  b.u8(inst.volume.loopStart);
  b.u8(inst.volume.loopEnd);
  b.u8(inst.panning.sustain);
  b.u8(inst.panning.loopStart);
  b.u8(inst.panning.loopEnd);
  b.u8(inst.volume.flags);
  b.u8(inst.panning.flags);
  b.u8(inst.vibratoType);
  b.u8(inst.vibratoSweep);
  b.u8(inst.vibratoDepth);
  b.u8(inst.vibratoRate);
  b.u16(inst.fadeout);
  // The fields written add up to 241 bytes, so a smaller headerSize cuts them and a larger one
  // pads with zeros; the default 243 adds two.
  b.fit(start, headerSize);
  for (const Sample& s : inst.samples) {
    const size_t sampleStart = b.size();
    const uint32_t bytesPerFrame = s.sixteenBit ? 2 : 1;
    // Lengths and loop points are stored in bytes, so 100 16-bit frames give 200.
    b.u32(static_cast<uint32_t>(s.frames.size()) * bytesPerFrame);
    b.u32(s.loopStart * bytesPerFrame);
    b.u32(s.loopLength * bytesPerFrame);
    b.u8(s.volume);
    b.u8(static_cast<uint8_t>(s.finetune));
    // The loop type goes in the low two bits, and 0x10 marks 16-bit data.
    b.u8((s.loopType & 3) | (s.sixteenBit ? 0x10 : 0));
    b.u8(s.panning);
    b.u8(static_cast<uint8_t>(s.relativeNote));
    b.u8(s.adpcm.empty() ? 0 : 0xAD);  // reserved; 0xAD marks ADPCM data
    b.text(s.name, 22);
    // Each sample header is 40 bytes; a larger stated size pads it, and a smaller one leaves it at
    // 40.
    if (inst.sampleHeaderSize > 40) b.fit(sampleStart, inst.sampleHeaderSize);
  }
}

}  // namespace

std::vector<uint8_t> Write(const Song& song) {
  Bytes b;
  WriteHeader(b, song);
  if (OldLayout(song)) {
    // Before 0x0104: instrument and sample headers, then patterns, then all sample data.
    for (const Instrument& inst : song.instruments) WriteInstrumentHeaders(b, inst);
    for (const Pattern& p : song.patterns) WritePattern(b, p, song.channels, true);
    for (const Instrument& inst : song.instruments)
      for (const Sample& s : inst.samples) WriteSampleData(b, s);
    return std::move(b.data());
  }
  // From 0x0104 on: all patterns first, then each instrument's headers followed directly by its
  // samples' data.
  for (const Pattern& p : song.patterns) WritePattern(b, p, song.channels, false);
  for (const Instrument& inst : song.instruments) {
    WriteInstrumentHeaders(b, inst);
    for (const Sample& s : inst.samples) WriteSampleData(b, s);
  }
  return std::move(b.data());
}

bool WriteFile(const Song& song, const std::string& path) {
  const std::vector<uint8_t> bytes = Write(song);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace xm
