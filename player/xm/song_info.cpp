// The song's information: the loader records names and counts as its one walk of the layout meets
// them (xm_header, xm_instruments), and reads the song message here, from the chunks after the
// sample data. ReadXmSongInfo is that walk without the song.
#include "pelvoxa/song_info.h"

#include <vector>

#include "player/source/song_source.h"
#include "player/xm/xm_format.h"

namespace {

// Chunks read before the walk gives up looking for the message.
constexpr int MaxTrailingChunks = 64;

// The text chunk's bytes as UTF-8 lines ended by '\n': CR (and CR LF) end a line, zero bytes go,
// other control bytes but tab read as blanks, trailing blanks and empty lines go.
std::string MessageOf(const std::vector<uint8_t>& text) {
  std::string message;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = text[i];
    if (c == '\r') {
      message += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n' || c == '\t') {
      message += static_cast<char>(c);
    } else if (c != 0) {
      AppendCp437(message, c);
    }
  }
  message.erase(message.find_last_not_of(" \n") + 1);
  return message;
}

}  // namespace

std::string ReadXmMessage(XmInput& input) {
  for (int chunk = 0; chunk < MaxTrailingChunks; ++chunk) {
    uint8_t head[8];
    if (!input.Read(head, sizeof head)) return {};
    std::string id;
    for (int i = 0; i < 4; ++i) {
      if (head[i] < 32 || head[i] >= 127) return {};
      id += static_cast<char>(head[i]);
    }
    // The instrument and song extensions have no length to pass over.
    if (id == "XTPM" || id == "STPM") return {};
    const uint32_t length = DecodeU32(head + 4);
    if (length > input.Remaining()) return {};
    if (id != "text") {
      input.Skip(length);
      continue;
    }
    std::vector<uint8_t> text(length);
    input.Read(text.data(), length);
    return MessageOf(text);
  }
  return {};
}

SongInfo ReadXmSongInfo(std::span<const uint8_t> bytes) {
  SongLoadReport report;
  MemorySource source(bytes);
  ReleaseSongTree(LoadXmSong(source, nullptr, report, XmLoadDepth::Information));
  return std::move(report.info);
}
