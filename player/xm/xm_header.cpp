// The XM song header: signature, version, counts, tempo and the order table, checked against the
// limits the replayer relies on before anything is allocated.
#include <algorithm>
#include <cstring>

#include "player/replay/channel.h"
#include "player/xm/xm_format.h"

namespace {

bool CheckSignature(XmInput& input) {
  uint8_t signature[XmSignatureSize];
  if (!input.SeekTo(0) || !input.Read(signature, sizeof signature) ||
      std::memcmp(signature, XmSignature, XmSignatureSize) != 0) {
    input.Fail("not an XM song (no \"Extended Module: \" signature)");
    return false;
  }
  return true;
}

bool CheckVersion(XmInput& input, XmHeader& header) {
  if (!input.SeekTo(XmVersionOffset) || !input.ReadU16(header.version)) {
    input.Fail("the file ends inside the song header");
    return false;
  }
  // 0x0102 is the older layout we read; 0x0103 and anything earlier we cannot read with confidence.
  // Later versions keep the 0x0104 layout.
  if (header.version < XmVersionCurrentLayout && header.version != XmVersionOldLayout) {
    input.Fail("unsupported XM version 0x%04X", header.version);
    return false;
  }
  return true;
}

bool CheckLimits(XmInput& input, const XmHeader& header, uint16_t songLength, uint16_t channelCount, uint16_t bpm) {
  if (channelCount < MinChannelCount || channelCount > XmMaxChannels) {
    input.Fail("%u channels (the limit is %d..%d)", channelCount, MinChannelCount, XmMaxChannels);
    return false;
  }
  if (songLength < MinSongLength || songLength > MaxSongLength) {
    input.Fail("song length %u (the limit is %d..%d)", songLength, MinSongLength, MaxSongLength);
    return false;
  }
  if (bpm < MinBpm || bpm > MaxBpm) {
    input.Fail("default BPM %u (the limit is %d..%d)", bpm, MinBpm, MaxBpm);
    return false;
  }
  if (header.version < XmVersionCurrentLayout && header.fileInstrumentCount > MaxInstruments) {
    input.Fail("%u instruments in an XM 0x%04X song (the limit is %d)", header.fileInstrumentCount,
                 header.version, MaxInstruments);
    return false;
  }
  return true;
}

void CountUsedPatterns(Song* song, uint16_t filePatternCount) {
  song->usedPatternCount = 0;
  for (int i = 0; i < song->songLength; ++i)
    song->usedPatternCount = std::max<int32_t>(song->usedPatternCount, song->orderTable[i] + 1);
  song->patternCount = std::max<int32_t>(song->usedPatternCount, std::min<int32_t>(filePatternCount, MaxPatterns));
}

}  // namespace

bool LoadXmHeader(Song* song, XmInput& input, XmHeader& header) {
  if (!CheckSignature(input) || !CheckVersion(input, header)) return false;
  song->initialGlobalVolume = 64;

  // Offsets 60..79 must be there; the order table may be cut by a short header size, in which case
  // its missing bytes stay zero.
  uint8_t fields[4 + XmFixedHeaderSize + XmOrderTableSize] = {};
  if (!input.SeekTo(XmHeaderSizeOffset) ||
      input.ReadUpTo(fields, sizeof fields) < 4 + XmFixedHeaderSize) {
    input.Fail("the file ends inside the song header");
    return false;
  }
  const uint32_t headerSize = DecodeU32(fields);
  const uint16_t songLength = DecodeU16(fields + 4);
  const uint16_t restartPosition = DecodeU16(fields + 6);
  const uint16_t channelCount = DecodeU16(fields + 8);
  header.filePatternCount = DecodeU16(fields + 10);
  header.fileInstrumentCount = DecodeU16(fields + 12);
  const uint16_t flags = DecodeU16(fields + 14);
  const uint16_t speed = DecodeU16(fields + 16);
  const uint16_t bpm = DecodeU16(fields + 18);
  if (headerSize < 4 + XmFixedHeaderSize) {
    input.Fail("the song header is %u bytes, shorter than its %d bytes of fields", headerSize, 4 + XmFixedHeaderSize);
    return false;
  }
  if (!CheckLimits(input, header, songLength, channelCount, bpm)) return false;
  const int64_t patternsStart = XmPatternsStart(headerSize, input.Size());
  if (patternsStart != XmHeaderSizeOffset + int64_t{headerSize} && patternsStart <= input.Size())
    input.Warn("the song header states %u bytes, past the end of the file; read as %u", headerSize,
               XmStandardHeaderSize);

  song->songLength = static_cast<int16_t>(songLength);
  song->restartPosition = static_cast<int16_t>(restartPosition);
  song->channelCount = static_cast<int16_t>(channelCount);
  song->instrumentCount = static_cast<int16_t>(std::min<int>(header.fileInstrumentCount, MaxInstruments));
  song->flags = flags;
  song->defaultSpeed = static_cast<int16_t>(speed);
  song->defaultBpm = static_cast<int16_t>(bpm);
  std::memcpy(song->orderTable, fields + 4 + XmFixedHeaderSize, XmOrderTableSize);
  CountUsedPatterns(song, header.filePatternCount);
  // A file that ends before its patterns has none of them; the patterns stage says so.
  input.SeekTo(patternsStart);
  return true;
}
