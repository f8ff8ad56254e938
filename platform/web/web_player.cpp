// The player library's face to the web pages: one song at a time, loaded from bytes the page hands
// over, described as JSON, walked into a table of row starts, and rendered in 16-bit stereo through
// a callback that the page's script supplies (pv_emit). Everything runs on the calling thread; the
// page calls it from a worker, never from the audio thread.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "player/output/output.h"

namespace {

struct SongFree {
  void operator()(Song* song) const { FreeSong(song); }
};

struct Loaded {
  std::unique_ptr<Song, SongFree> song;
  SongInfo info;
  std::string error;
  std::string json;
  std::vector<int32_t> rows;   // frame, order, pattern, row for every row start up to the song's end
  std::vector<uint8_t> cells;  // a pattern's cells, 5 bytes each, for pv_pattern
};

Loaded loaded;

// JSON string literal of UTF-8 text: quotes, backslashes and control bytes escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Every row start from the song's start to its end, at the frame the row's first tick is heard.
class RowCollector final : public SongWalker {
 public:
  explicit RowCollector(std::vector<int32_t>& rows) : rows_(rows) {}
  bool BeforeTick(const PlayState& state) override {
    rowStart_ = state.tick == 0;
    frame_ = state.framesMixed;
    return true;
  }
  void AfterTick(const PlayState& state) override {
    if (!rowStart_) return;
    rows_.insert(rows_.end(), {static_cast<int32_t>(frame_), state.orderPosition,
                               state.song->orderTable[state.orderPosition & 0xFF], state.row});
  }

 private:
  std::vector<int32_t>& rows_;
  bool rowStart_ = false;
  int64_t frame_ = 0;
};

std::string InfoJson(const Song& song, const SongInfo& info, int64_t lengthFrames) {
  std::string json = "{\"format\":" + Quoted(FormatName(song.format)) + ",\"title\":" + Quoted(info.title) +
                     ",\"tracker\":" + Quoted(info.tracker) + ",\"channels\":" + std::to_string(song.channelCount) +
                     ",\"speed\":" + std::to_string(song.defaultSpeed) + ",\"bpm\":" + std::to_string(song.defaultBpm) +
                     ",\"rate\":" + std::to_string(MixRate) + ",\"frames\":" + std::to_string(lengthFrames) +
                     ",\"orders\":[";
  for (int i = 0; i < song.songLength; ++i) json += (i > 0 ? "," : "") + std::to_string(song.orderTable[i]);
  json += "],\"patterns\":[";
  for (int i = 0; i < song.patternCount; ++i) json += (i > 0 ? "," : "") + std::to_string(song.patterns[i].rowCount);
  json += "],\"instruments\":[";
  for (size_t i = 0; i < info.instruments.size(); ++i) json += (i > 0 ? "," : "") + Quoted(info.instruments[i].name);
  return json + "],\"message\":" + Quoted(info.message) + "}";
}

}  // namespace

// Supplied by the page's script: receives a block of the render, frames x 2 16-bit values at pcm
// (valid during the call), with the block's stamp: the order position, row and song time in ms
// that playback's position queries answer while the block is heard, and at levels the gain of
// each channel's loudest voice as the block ends (0..255, one byte a channel). 0 stops the render.
EM_JS(int, pv_emit,
      (const int16_t* pcm, int32_t frames, int32_t order, int32_t row, double timeMs, const uint8_t* levels),
      { return Module.onPcm(pcm, frames, order, row, timeMs, levels); });

extern "C" {

// Loads a song from bytes (any format the library reads), replacing the one loaded. 1 on success;
// 0 with the reason in pv_error.
EMSCRIPTEN_KEEPALIVE int pv_load(const uint8_t* bytes, int32_t size) {
  loaded = Loaded{};
  SongLoadReport report;
  const std::span<const uint8_t> data(bytes, size > 0 ? static_cast<size_t>(size) : 0);
  loaded.song.reset(LoadSongFromMemory(data, &report));
  if (!loaded.song) {
    loaded.error = report.error;
    return 0;
  }
  loaded.info = ReadSongInfo(data);
  Player player;
  const int64_t frames = player.SongLengthFrames(loaded.song.get());
  RowCollector collector(loaded.rows);
  player.Walk(loaded.song.get(), RenderUntilEnd, collector);
  loaded.json = InfoJson(*loaded.song, loaded.info, frames);
  return 1;
}

EMSCRIPTEN_KEEPALIVE const char* pv_error() { return loaded.error.c_str(); }
// The loaded song's facts as JSON ("{}" when none is loaded); frames is its length, -1 unending.
EMSCRIPTEN_KEEPALIVE const char* pv_info() { return loaded.song ? loaded.json.c_str() : "{}"; }
// The row starts: pv_row_count() groups of frame, order position, pattern, row.
EMSCRIPTEN_KEEPALIVE const int32_t* pv_rows() { return loaded.rows.data(); }
EMSCRIPTEN_KEEPALIVE int32_t pv_row_count() { return static_cast<int32_t>(loaded.rows.size() / 4); }

// A pattern's cells, row by row, 5 bytes each (note, instrument, volume column, effect, parameter);
// null for a pattern the song does not have.
EMSCRIPTEN_KEEPALIVE const uint8_t* pv_pattern(int32_t pattern) {
  if (!loaded.song || pattern < 0 || pattern >= loaded.song->patternCount) return nullptr;
  const Pattern& source = loaded.song->patterns[pattern];
  const size_t count = static_cast<size_t>(source.rowCount) * loaded.song->channelCount;
  loaded.cells.resize(count * 5);
  for (size_t i = 0; i < count; ++i) {
    const NoteCell& cell = source.cells[i];
    uint8_t* out = &loaded.cells[i * 5];
    out[0] = cell.note;
    out[1] = cell.instrument;
    out[2] = cell.volumeColumn;
    out[3] = cell.effect;
    out[4] = cell.param;
  }
  return loaded.cells.data();
}

// Renders the loaded song at rate with a profile (-1: the song's own) from an exact frame (0: the
// start, bit for bit what the native render gives) up to the song's end or frames (-1: no limit),
// handing the sound to pv_emit block by block. Returns the frames rendered; -1 for no song or a
// rate, profile or start out of range.
EMSCRIPTEN_KEEPALIVE double pv_render(int32_t rate, int32_t profile, double startFrame, double frames) {
  if (!loaded.song || profile < -1 || profile > static_cast<int32_t>(PlaybackProfile::It)) return -1;
  Player player;
  PlayerSettings settings;
  settings.rate = rate;
  if (profile >= 0) settings.profile = static_cast<PlaybackProfile>(profile);
  if (!player.SetSettings(settings)) return -1;
  // The sink runs right after each block is mixed: the replayer stands where the block ends, which
  // is what a playing player stamps the block with.
  const Replayer& after = player.state().replayer;
  const auto sink = [&after](const int16_t* pcm, int32_t count) {
    uint8_t levels[MaxChannels] = {};
    TakeLevels(after, levels);
    return pv_emit(pcm, count, after.orderPosition, after.row, static_cast<double>(after.timeMs), levels) != 0;
  };
  const auto limit = frames < 0 ? RenderUntilEnd : static_cast<int64_t>(frames);
  const RenderResult result = startFrame <= 0 ? player.Render(loaded.song.get(), limit, PcmSink(sink))
                                              : player.RenderAt(loaded.song.get(), static_cast<int64_t>(startFrame),
                                                                limit, PcmSink(sink));
  if (result.end == RenderEnd::BadStart || result.end == RenderEnd::NoSong) return -1;
  return static_cast<double>(result.frames);
}

}  // extern "C"
