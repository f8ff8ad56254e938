// The XM song header: signature, version, counts, tempo and the order table, checked against the
// limits the replayer relies on before anything is allocated.
#include <algorithm>
#include <cstring>

#include "player/replay/channel.h"
#include "player/xm/xm_format.h"

namespace {

// The signature, then the title, tracker and version as far as the file holds them.
bool ReadPreamble(XmInput& input, XmHeader& header) {
  uint8_t preamble[XmHeaderSizeOffset] = {};
  const int64_t read = input.SeekTo(0) ? input.ReadUpTo(preamble, sizeof preamble) : 0;
  if (read < XmSignatureSize || std::memcmp(preamble, XmSignature, XmSignatureSize) != 0) {
    input.Fail("not an XM song (no \"Extended Module: \" signature)");
    return false;
  }
  SongInfo& info = input.Info();
  info.format = "XM";
  info.title = XmText(preamble + XmTitleOffset, XmTitleSize);
  info.tracker = XmText(preamble + XmTrackerOffset, XmTrackerSize);
  header.version = DecodeU16(preamble + XmVersionOffset);
  info.version = header.version;
  if (read < XmHeaderSizeOffset) {
    input.Fail("the file ends inside the song header");
    return false;
  }
  return true;
}

bool CheckVersion(XmInput& input, const XmHeader& header) {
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

// The speed a song starts at, as the set-speed effect could set it (1..31 ticks a row): a row of
// no ticks starts at the tracker's 6, and a longer one at 31.
int SpeedOf(XmInput& input, uint16_t speed) {
  if (speed == 0) {
    input.Warn("the header's speed is 0 ticks a row; read as %d", DefaultSpeed);
    return DefaultSpeed;
  }
  if (speed > MaxSpeed) {
    input.Warn("the header's speed of %u ticks a row is more than an effect can set (%d); read as %d", speed,
               MaxSpeed, MaxSpeed);
    return MaxSpeed;
  }
  return speed;
}

// The order position the song goes on from after its last, as a position jump could name it:
// inside the order list, else its start.
int RestartPositionOf(XmInput& input, uint16_t restart, uint16_t songLength) {
  if (restart < songLength) return restart;
  input.Warn("the restart position %u lies outside the order list (0..%u); read as 0", restart, songLength - 1u);
  return 0;
}

void CountUsedPatterns(Song* song, uint16_t filePatternCount) {
  song->usedPatternCount = 0;
  for (int i = 0; i < song->songLength; ++i)
    song->usedPatternCount = std::max<int32_t>(song->usedPatternCount, song->orderTable[i] + 1);
  song->patternCount = std::max<int32_t>(song->usedPatternCount, std::min<int32_t>(filePatternCount, MaxPatterns));
}

}  // namespace

bool LoadXmHeader(Song* song, XmInput& input, XmHeader& header) {
  if (!ReadPreamble(input, header) || !CheckVersion(input, header)) return false;
  song->initialGlobalVolume = 64;

  // Offsets 60..79 must be there; the order table may be cut by a short header size.
  uint8_t fields[4 + XmFixedHeaderSize + XmOrderTableSize] = {};
  if (!input.SeekTo(XmHeaderSizeOffset) || !input.Read(fields, 4 + XmFixedHeaderSize)) {
    input.Fail("the file ends inside the song header");
    return false;
  }
  const uint32_t headerSize = DecodeU32(fields);
  const uint16_t songLength = DecodeU16(fields + 4);
  const uint16_t restartPosition = DecodeU16(fields + 6);
  const uint16_t channelCount = DecodeU16(fields + 8);
  header.filePatternCount = DecodeU16(fields + 10);
  header.fileInstrumentCount = DecodeU16(fields + 12);
  input.Info().storedPatterns = header.filePatternCount;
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
  // The order table is the part of the header after its fields: no more, and no byte of what follows.
  const int64_t orderBytes =
      std::clamp<int64_t>(patternsStart - XmHeaderSizeOffset - 4 - XmFixedHeaderSize, 0, XmOrderTableSize);
  const int64_t ordersRead = input.ReadUpTo(fields + 4 + XmFixedHeaderSize, orderBytes);
  if (ordersRead < songLength)
    input.Warn("the song header holds %lld of the %u order positions; the others play pattern 0",
               static_cast<long long>(ordersRead), songLength);

  song->songLength = static_cast<int16_t>(songLength);
  song->restartPosition = static_cast<int16_t>(RestartPositionOf(input, restartPosition, songLength));
  song->channelCount = static_cast<int16_t>(channelCount);
  song->instrumentCount = static_cast<int16_t>(std::min<int>(header.fileInstrumentCount, MaxInstruments));
  song->flags = flags;
  song->defaultSpeed = static_cast<int16_t>(SpeedOf(input, speed));
  song->defaultBpm = static_cast<int16_t>(bpm);
  std::memcpy(song->orderTable, fields + 4 + XmFixedHeaderSize, XmOrderTableSize);
  CountUsedPatterns(song, header.filePatternCount);
  // A file that ends before its patterns has none of them; the patterns stage says so.
  input.SeekTo(patternsStart);
  return true;
}
