// Song metadata for display: walks the XM layout by the sizes the file states, with the loader's
// rules for them (xm_layout.cpp), over a byte span without building the song, every offset checked
// against the span.
#include "pelvoxa/song_info.h"

#include <algorithm>

#include "player/xm/xm_format.h"

namespace {

constexpr int SongNameOffset = 17;
constexpr int SongNameSize = 20;
constexpr int TrackerNameOffset = 38;
constexpr int TrackerNameSize = 20;

// Names and messages are in code page 437, the character set of the machines the trackers ran on:
// bytes from 0x80 on are letters with accents, Greek, box drawing. Given as UTF-8 for display.
constexpr char16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0020,  // 0xFF: a space
};

// Appends a printable byte of a name or message as UTF-8; control bytes become spaces.
void AppendCp437(std::string& text, uint8_t c) {
  if (c < 32 || c == 127) {
    text += ' ';
    return;
  }
  const char32_t code = c < 128 ? c : Cp437High[c - 128];
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class ByteWalk {
 public:
  explicit ByteWalk(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int64_t Size() const { return static_cast<int64_t>(bytes_.size()); }
  bool Has(int64_t at, int64_t count) const {
    return at >= 0 && count >= 0 && at + count <= static_cast<int64_t>(bytes_.size());
  }
  uint8_t U8(int64_t at) const { return Has(at, 1) ? bytes_[at] : 0; }
  uint16_t U16(int64_t at) const { return Has(at, 2) ? DecodeU16(&bytes_[at]) : 0; }
  uint32_t U32(int64_t at) const { return Has(at, 4) ? DecodeU32(&bytes_[at]) : 0; }
  // The text of a fixed-width field as UTF-8, trailing blanks removed.
  std::string Text(int64_t at, int64_t width) const {
    std::string text;
    for (int64_t i = 0; i < width && Has(at + i, 1); ++i) AppendCp437(text, bytes_[at + i]);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// Position after one pattern (its header as the file states it, then its packed data), or -1 when
// the bytes end inside its header or the header is too short to be read.
int64_t SkipPattern(const ByteWalk& walk, int64_t at, bool oldLayout) {
  const int fieldsSize = oldLayout ? XmOldPatternHeaderSize : XmPatternHeaderSize;
  if (!walk.Has(at, fieldsSize)) return -1;
  const uint32_t length = walk.U32(at);
  if (length < static_cast<uint32_t>(fieldsSize)) return -1;
  const uint16_t packedSize = oldLayout ? walk.U16(at + 6) : walk.U16(at + 7);
  return at + XmPatternHeaderSpan(length, fieldsSize, at, walk.Size()) + packedSize;
}

// Reads one instrument's names and the bytes its samples' data takes; returns the position after
// its sample headers, or -1 when the bytes end inside them.
int64_t ReadInstrument(const ByteWalk& walk, int64_t at, InstrumentInfo& info, int64_t& dataBytes) {
  if (!walk.Has(at, 4)) return -1;
  const int64_t span = XmInstrumentHeaderSpan(walk.U32(at), at, walk.Size());
  // Fields beyond the header's span are zero.
  const auto field16 = [&](int offset) { return offset + 2 <= span ? walk.U16(at + offset) : uint16_t{0}; };
  const auto field32 = [&](int offset) { return offset + 4 <= span ? walk.U32(at + offset) : uint32_t{0}; };
  // An instrument that says it has no samples is whole even where the bytes end in its reserved
  // part; any other is whole only with all of its header.
  const bool countThere = span < XmInstrumentSampleCountOffset + 2 || walk.Has(at, XmInstrumentSampleCountOffset + 2);
  const uint16_t sampleCount = field16(XmInstrumentSampleCountOffset);
  if (!(countThere && sampleCount == 0) && !walk.Has(at, span)) return -1;
  info.name = walk.Text(at + XmInstrumentNameOffset, std::clamp<int64_t>(span - XmInstrumentNameOffset, 0,
                                                                          XmInstrumentNameSize));
  const int64_t first = at + span;
  if (sampleCount == 0) return first;
  const int64_t stride =
      XmSampleHeaderStride(field32(XmInstrumentSampleHeaderSizeOffset), sampleCount, first, walk.Size());
  if (!walk.Has(first, int64_t{sampleCount - 1} * stride + XmSampleHeaderSize)) return -1;
  for (int j = 0; j < sampleCount; ++j) {
    const int64_t header = first + j * stride;
    uint8_t bytes[XmSampleHeaderSize];
    for (int k = 0; k < XmSampleHeaderSize; ++k) bytes[k] = walk.U8(header + k);
    dataBytes += XmStoredSampleBytes(bytes);
    if (j >= MaxSamplesPerInstrument) continue;
    const bool sixteen = bytes[XmSampleTypeOffset] & XmSampleTypeSixteenBit;
    info.samples.push_back({walk.Text(header + XmSampleNameOffset, XmSampleNameSize), sixteen ? 16 : 8,
                            XmSampleIsAdpcm(bytes)});
  }
  return first + int64_t{sampleCount} * stride;
}

// The chunks some trackers append after the sample data: a four-letter id, a 32-bit length and
// that many bytes. The "text" chunk holds the song message, its lines ended by CR. The walk stops at
// anything that is not such a chunk, and at the instrument and song extensions, which have no length.
constexpr int MaxTrailingChunks = 64;

std::string ReadMessageChunk(const ByteWalk& walk, int64_t at) {
  for (int chunk = 0; chunk < MaxTrailingChunks && walk.Has(at, 8); ++chunk) {
    std::string id;
    for (int i = 0; i < 4; ++i) {
      const uint8_t c = walk.U8(at + i);
      if (c < 32 || c >= 127) return {};
      id += static_cast<char>(c);
    }
    if (id == "XTPM" || id == "STPM") return {};
    const uint32_t length = walk.U32(at + 4);
    if (!walk.Has(at + 8, length)) return {};
    if (id != "text") {
      at += 8 + int64_t{length};
      continue;
    }
    std::string message;
    for (uint32_t i = 0; i < length; ++i) {
      const uint8_t c = walk.U8(at + 8 + i);
      if (c == '\r') {
        message += '\n';
        if (i + 1 < length && walk.U8(at + 9 + i) == '\n') ++i;
      } else if (c == '\n' || c == '\t') {
        message += static_cast<char>(c);
      } else if (c != 0) {
        AppendCp437(message, c);
      }
    }
    message.erase(message.find_last_not_of(" \n") + 1);
    return message;
  }
  return {};
}

}  // namespace

SongInfo ReadXmSongInfo(std::span<const uint8_t> bytes) {
  const ByteWalk walk(bytes);
  SongInfo info;
  info.format = "XM";
  info.title = walk.Text(SongNameOffset, SongNameSize);
  info.tracker = walk.Text(TrackerNameOffset, TrackerNameSize);
  info.version = walk.U16(XmVersionOffset);
  const int patterns = walk.U16(XmHeaderSizeOffset + 10);
  info.storedPatterns = patterns;
  const int instruments = std::min<int>(walk.U16(XmHeaderSizeOffset + 12), MaxInstruments);
  const bool oldLayout = info.version < XmVersionCurrentLayout;
  int64_t at = XmPatternsStart(walk.U32(XmHeaderSizeOffset), walk.Size());

  if (!oldLayout)
    for (int p = 0; p < patterns && at >= 0; ++p) at = SkipPattern(walk, at, oldLayout);
  for (int i = 0; i < instruments && at >= 0; ++i) {
    InstrumentInfo instrument;
    int64_t dataBytes = 0;
    at = ReadInstrument(walk, at, instrument, dataBytes);
    if (at < 0) break;
    info.instruments.push_back(std::move(instrument));
    // Before 0x0104 all sample data follows the patterns, after the last instrument.
    if (!oldLayout) at += dataBytes;
  }
  if (!oldLayout && at >= 0) info.message = ReadMessageChunk(walk, at);
  return info;
}
