// The metadata of song bytes of any format the player reads: the format is told as the load calls
// tell it, then the format's own walk reads the names (the XM walk in player/xm/song_info.cpp, MOD's
// and S3M's here, each over a bounded reader of the bytes).
#include "pelvoxa/song_info.h"

#include <algorithm>
#include <cstring>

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

}  // namespace

SongInfo ReadSongInfo(std::span<const uint8_t> bytes) {
  SongLoadReport unused;
  const ByteReader reader(bytes, unused);
  if (bytes.size() >= XmSignatureSize && std::memcmp(bytes.data(), XmSignature, XmSignatureSize) == 0) {
    return ReadXmSongInfo(bytes);
  }
  if (LooksLikeS3m(bytes)) return ReadS3mSongInfo(reader);
  if (const std::optional<ModLayout> layout = ModLayoutOf(bytes)) return ReadModSongInfo(reader, *layout);
  return {};
}
