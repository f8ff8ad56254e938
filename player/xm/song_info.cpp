// Song metadata for display: walks the XM layout (patterns by their cells, instruments by their
// header sizes) over a byte span without building the song, every offset checked against the span.
#include "pelvoxa/song_info.h"

#include <algorithm>
#include <bit>

#include "player/xm/xm_format.h"

namespace {

constexpr int SongNameOffset = 17;
constexpr int SongNameSize = 20;
constexpr int TrackerNameOffset = 38;
constexpr int TrackerNameSize = 20;

class ByteWalk {
 public:
  explicit ByteWalk(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Has(int64_t at, int64_t count) const {
    return at >= 0 && count >= 0 && at + count <= static_cast<int64_t>(bytes_.size());
  }
  uint8_t U8(int64_t at) const { return Has(at, 1) ? bytes_[at] : 0; }
  uint16_t U16(int64_t at) const { return Has(at, 2) ? DecodeU16(&bytes_[at]) : 0; }
  uint32_t U32(int64_t at) const { return Has(at, 4) ? DecodeU32(&bytes_[at]) : 0; }
  // Printable text of a fixed-width field, trailing blanks removed.
  std::string Text(int64_t at, int64_t width) const {
    std::string text;
    for (int64_t i = 0; i < width && Has(at + i, 1); ++i) {
      const uint8_t c = bytes_[at + i];
      text += (c >= 32 && c < 127) ? static_cast<char>(c) : ' ';
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// Position after one pattern, or -1 when the bytes end inside it.
int64_t SkipPattern(const ByteWalk& walk, int64_t at, bool oldLayout, int channels) {
  const int64_t rows = oldLayout ? walk.U8(at + 5) + 1 : walk.U16(at + 5);
  const uint16_t packedSize = oldLayout ? walk.U16(at + 6) : walk.U16(at + 7);
  at += oldLayout ? XmOldPatternHeaderSize : XmPatternHeaderSize;
  if (!walk.Has(at, 0)) return -1;
  if (packedSize == 0) return at;
  for (int64_t cell = 0; cell < rows * channels; ++cell) {
    if (!walk.Has(at, 1)) return -1;
    const uint8_t first = walk.U8(at++);
    at += (first & XmPackedCellFlag) ? std::popcount(static_cast<unsigned>(first & 0x1F)) : 4;
  }
  return walk.Has(at, 0) ? at : -1;
}

// Reads one instrument's names; returns the position after its sample headers, or -1.
int64_t ReadInstrument(const ByteWalk& walk, int64_t at, InstrumentInfo& info, std::vector<uint32_t>& sampleBytes) {
  if (!walk.Has(at, XmInstrumentSampleCountOffset + 2)) return -1;
  info.name = walk.Text(at + XmInstrumentNameOffset, XmInstrumentNameSize);
  const uint16_t sampleCount = walk.U16(at + XmInstrumentSampleCountOffset);
  at += walk.U32(at);
  if (sampleCount > MaxSamplesPerInstrument) return -1;
  for (int j = 0; j < sampleCount; ++j, at += XmSampleHeaderSize) {
    if (!walk.Has(at, XmSampleHeaderSize)) return -1;
    const bool sixteen = walk.U8(at + 14) & XmSampleTypeSixteenBit;
    info.samples.push_back({walk.Text(at + XmSampleNameOffset, XmSampleNameSize), sixteen ? 16 : 8});
    sampleBytes.push_back(walk.U32(at));
  }
  return at;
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
      } else if (c == '\n' || c == '\t' || (c >= 32 && c < 127)) {
        message += static_cast<char>(c);
      } else if (c != 0) {
        message += ' ';
      }
    }
    message.erase(message.find_last_not_of(" \n") + 1);
    return message;
  }
  return {};
}

}  // namespace

SongInfo ReadSongInfo(std::span<const uint8_t> bytes) {
  const ByteWalk walk(bytes);
  SongInfo info;
  info.title = walk.Text(SongNameOffset, SongNameSize);
  info.tracker = walk.Text(TrackerNameOffset, TrackerNameSize);
  info.version = walk.U16(XmVersionOffset);
  const int channels = walk.U16(XmHeaderSizeOffset + 8);
  const int patterns = walk.U16(XmHeaderSizeOffset + 10);
  info.storedPatterns = patterns;
  const int instruments = std::min<int>(walk.U16(XmHeaderSizeOffset + 12), MaxInstruments);
  const bool oldLayout = info.version < XmVersionCurrentLayout;
  int64_t at = XmHeaderSizeOffset + int64_t{walk.U32(XmHeaderSizeOffset)};

  auto skipPatterns = [&] {
    for (int p = 0; p < patterns && at >= 0; ++p) at = SkipPattern(walk, at, oldLayout, channels);
  };
  if (!oldLayout) skipPatterns();
  for (int i = 0; i < instruments && at >= 0; ++i) {
    InstrumentInfo instrument;
    std::vector<uint32_t> sampleBytes;
    at = ReadInstrument(walk, at, instrument, sampleBytes);
    if (at < 0) break;
    info.instruments.push_back(std::move(instrument));
    if (!oldLayout)
      for (uint32_t count : sampleBytes) at += count;
  }
  if (!oldLayout && at >= 0) info.message = ReadMessageChunk(walk, at);
  return info;
}
