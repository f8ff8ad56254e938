// The information of song bytes of any format the player reads: the format is told as the load calls
// tell it, then the format's loader walks the bytes to the depth Information (reading no cells and no
// sample frames) and hands over what it recorded, as its full loads do in SongLoadReport::info.
#include "pelvoxa/song_info.h"

#include <cstring>

#include "player/it/it_format.h"
#include "player/mod/mod_format.h"
#include "player/s3m/s3m_format.h"
#include "player/xm/xm_format.h"

namespace {

using Loader = Song* (*)(std::span<const uint8_t>, SampleDataHook, SongLoadReport&, LoadDepth);

SongInfo InformationOf(std::span<const uint8_t> bytes, Loader load) {
  SongLoadReport report;
  ReleaseSongTree(load(bytes, nullptr, report, LoadDepth::Information));
  return std::move(report.info);
}

}  // namespace

SongInfo ReadSongInfo(std::span<const uint8_t> bytes) {
  if (bytes.size() >= XmSignatureSize && std::memcmp(bytes.data(), XmSignature, XmSignatureSize) == 0) {
    return ReadXmSongInfo(bytes);
  }
  if (LooksLikeS3m(bytes)) return InformationOf(bytes, LoadS3mSong);
  if (LooksLikeIt(bytes)) return InformationOf(bytes, LoadItSong);
  if (ModLayoutOf(bytes)) return InformationOf(bytes, LoadModSong);
  return {};
}
