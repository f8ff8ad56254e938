// The information of song bytes of any format the player reads: the format is told as the load calls
// tell it, then the format's own walk reads the names (for XM the loader's walk to the depth
// Information, player/xm/song_info.cpp; MOD's, S3M's and IT's here, each over a bounded reader of the
// bytes, which their loads also hand over in SongLoadReport::info).
#include "pelvoxa/song_info.h"

#include <algorithm>
#include <cstring>

#include "player/it/it_format.h"
#include "player/mod/mod_format.h"
#include "player/s3m/s3m_format.h"
#include "player/source/byte_reader.h"
#include "player/xm/xm_format.h"

namespace {

SongInfo ReadModSongInfo(const ByteReader& reader, const ModLayout& layout) {
  SongInfo info;
  info.format = "MOD";
  info.title = reader.Text(0, ModTitleSize);
  info.tracker = layout.tracker;
  const int64_t lengthAt = ModSampleHeadersOffset + int64_t{layout.sampleCount} * ModSampleHeaderSize;
  int highest = 0;
  for (int i = 0; i < ModOrderTableSize; ++i) highest = std::max<int>(highest, reader.U8(lengthAt + 2 + i));
  info.storedPatterns = layout.flt8 ? highest / 2 + 1 : highest + 1;
  for (int i = 0; i < layout.sampleCount; ++i) {
    const int64_t at = ModSampleHeadersOffset + int64_t{i} * ModSampleHeaderSize;
    if (!reader.Has(at, ModSampleHeaderSize)) break;
    InstrumentInfo instrument;
    instrument.name = reader.Text(at, ModSampleNameSize);
    instrument.samples.push_back({instrument.name, 8, false});  // every slot is a sample, if an empty one
    info.instruments.push_back(std::move(instrument));
  }
  return info;
}

SongInfo ReadS3mSongInfo(const ByteReader& reader) {
  SongInfo info;
  info.format = "S3M";
  info.title = reader.Text(0, S3mTitleSize);
  info.tracker = S3mTrackerName(reader);
  info.version = reader.U16le(S3mTrackerOffset);
  const int orders = reader.U16le(S3mOrderCountOffset);
  const int instruments = std::min<int>(reader.U16le(S3mInstrumentCountOffset), S3mMaxInstruments);
  info.storedPatterns = reader.U16le(S3mPatternCountOffset);
  const int64_t pointers = S3mOrdersOffset + int64_t{orders};
  for (int i = 0; i < instruments; ++i) {
    const int64_t at = S3mParagraph * reader.U16le(pointers + 2 * int64_t{i});
    InstrumentInfo instrument;
    if (at != 0 && reader.Has(at, S3mSampleHeaderSize)) {
      instrument.name = reader.Text(at + S3mSampleNameOffset, S3mSampleNameSize);
      if (reader.U8(at) == S3mSampleTypePcm) {
        const bool sixteen = reader.U8(at + 31) & S3mSampleSixteenBit;
        instrument.samples.push_back({instrument.name, sixteen ? 16 : 8, false});
      }
    }
    info.instruments.push_back(std::move(instrument));
  }
  return info;
}

// An IT sample's header at `at`: its name, stored width and compression.
SampleInfo ItSampleInfo(const ByteReader& reader, int64_t at) {
  constexpr int FlagsOffset = 0x12;
  const uint8_t flags = reader.U8(at + FlagsOffset);
  return {reader.Text(at + ItSampleNameOffset, ItSampleNameSize), (flags & ItSampleSixteenBit) ? 16 : 8, false};
}

// IT: in instrument mode each instrument with the samples its note map names, in sample mode each
// sample as an instrument of one.
SongInfo ReadItSongInfo(const ByteReader& reader) {
  SongInfo info;
  info.format = "IT";
  info.title = reader.Text(ItTitleOffset, ItTitleSize);
  info.tracker = ItTrackerName(reader);
  info.version = reader.U16le(ItCompatibleWithOffset);
  info.storedPatterns = std::min<int>(reader.U16le(ItPatternCountOffset), ItMaxPatterns);
  info.message = ItMessage(reader);
  info.switches = ItFlagNames(reader);
  const int orders = reader.U16le(ItOrderCountOffset);
  const int instruments = std::min<int>(reader.U16le(ItInstrumentCountOffset), ItMaxInstruments);
  const int samples = std::min<int>(reader.U16le(ItSampleCountOffset), ItMaxSamples);
  const int64_t instrumentPointers = ItOrdersOffset + int64_t{orders};
  const int64_t samplePointers = instrumentPointers + 4 * int64_t{reader.U16le(ItInstrumentCountOffset)};
  const auto sampleAt = [&](int index) { return int64_t{reader.U32le(samplePointers + 4 * int64_t{index})}; };
  if ((reader.U16le(ItFlagsOffset) & ItFlagInstruments) == 0) {
    for (int i = 0; i < samples && reader.Has(samplePointers + 4 * int64_t{i}, 4); ++i) {
      const int64_t at = sampleAt(i);
      if (at == 0 || !reader.Has(at, ItSampleHeaderSize)) break;
      const SampleInfo sample = ItSampleInfo(reader, at);
      info.instruments.push_back({sample.name, {sample}});
    }
    return info;
  }
  // The instruments share the song's samples: each lists them all, in the order the loaded song's
  // instruments point at them.
  std::vector<SampleInfo> shared;
  for (int i = 0; i < samples; ++i) {
    const int64_t at = reader.Has(samplePointers + 4 * int64_t{i}, 4) ? sampleAt(i) : 0;
    shared.push_back(at != 0 && reader.Has(at, ItSampleHeaderSize) ? ItSampleInfo(reader, at) : SampleInfo{});
  }
  for (int i = 0; i < instruments && reader.Has(instrumentPointers + 4 * int64_t{i}, 4); ++i) {
    const int64_t at = reader.U32le(instrumentPointers + 4 * int64_t{i});
    if (at == 0 || !reader.Has(at, ItInstrumentSize)) break;
    info.instruments.push_back({reader.Text(at + ItInstrumentNameOffset, ItInstrumentNameSize), shared});
  }
  return info;
}

}  // namespace

SongInfo ReadSongInfo(std::span<const uint8_t> bytes) {
  SongLoadReport unused;
  const ByteReader reader(bytes, unused);
  if (bytes.size() >= XmSignatureSize && std::memcmp(bytes.data(), XmSignature, XmSignatureSize) == 0) {
    return ReadXmSongInfo(bytes);
  }
  if (LooksLikeS3m(bytes)) return ReadS3mSongInfo(reader);
  if (LooksLikeIt(bytes)) return ReadItSongInfo(reader);
  if (const std::optional<ModLayout> layout = ModLayoutOf(bytes)) return ReadModSongInfo(reader, *layout);
  return {};
}
