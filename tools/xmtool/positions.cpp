// xmtool positions: the position log of songs, one line per row start from the start (or the order
// position or time asked) to the song's end (the first return to a row already played), on the
// clock playback uses; as text, CSV or JSON. Walks the replayer without mixing, so it costs the ticks
// alone.
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelvoxa/pelvoxa.h"
#include "tools/xmtool/commands.h"
#include "tools/xmtool/options.h"
#include "tools/xmtool/song.h"

namespace {

using Json = nlohmann::ordered_json;

struct PositionsRequest {
  std::vector<std::string> songs;
  bool json = false;
  bool csv = false;
  SharedOptions options;
};

struct RowStart {
  int64_t frame;  // where the row starts, from the song's start
  int order;
  int pattern;
  int row;
  int speed;  // as the row plays: a speed or tempo set on the row shows on its own line
  int bpm;
  int64_t songTimeMs;  // the player's own song time, truncated block by block
};

// Collects every tick that starts a row at or after the first frame asked: where the row starts
// (read before the tick) and what it plays (read after it).
class RowCollector final : public SongWalker {
 public:
  explicit RowCollector(int64_t firstFrame) : firstFrame_(firstFrame) {}
  bool BeforeTick(const PlayState& state) override {
    rowStart_ = state.tick == 0 && state.framesMixed >= firstFrame_;
    frame_ = state.framesMixed;
    timeMs_ = state.timeMs;
    return true;
  }
  void AfterTick(const PlayState& state) override {
    if (!rowStart_) return;
    rows.push_back({frame_, state.orderPosition, state.song->orderTable[state.orderPosition & 0xFF], state.row,
                    state.speed, state.bpm, timeMs_});
  }

  std::vector<RowStart> rows;

 private:
  int64_t firstFrame_;
  bool rowStart_ = false;
  int64_t frame_ = 0;
  int64_t timeMs_ = 0;
};

struct SongLog {
  std::string path;
  int32_t rate = MixRate;
  SpanFrames span;
  std::vector<RowStart> rows;
};

double MillisecondsOf(int64_t frame, int32_t rate) { return static_cast<double>(frame) * 1000.0 / rate; }

std::string EndNote(const SongLog& log, const SongSpan& asked) {
  if (log.span.capped) return CapNote(asked);
  if (!log.span.toEnd) return "as long as asked";
  if (asked.loops > 1) return std::to_string(asked.loops) + " passes";
  return "then the song repeats a row it played";
}

void PrintText(const SongLog& log, const SongSpan& asked) {
  std::printf("# %s\n", SongName(log.path).c_str());
  std::printf("# frame time_ms order pattern row speed bpm song_time_ms\n");
  for (const RowStart& row : log.rows) {
    std::printf("%" PRId64 " %.3f %d %d %d %d %d %" PRId64 "\n", row.frame, MillisecondsOf(row.frame, log.rate),
                row.order, row.pattern, row.row, row.speed, row.bpm, row.songTimeMs);
  }
  const int64_t frames = log.span.end - log.span.start;
  std::printf("# %s: %s, %" PRId64 " frames (%s s), %s\n", log.span.capped ? "cut" : "end",
              Count(static_cast<int64_t>(log.rows.size()), "row").c_str(), frames,
              SecondsText(frames, log.rate).c_str(), EndNote(log, asked).c_str());
}

// A field for CSV: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

void PrintCsv(const SongLog& log) {
  const std::string song = CsvField(log.path);
  for (const RowStart& row : log.rows) {
    std::printf("%s,%" PRId64 ",%.3f,%d,%d,%d,%d,%d,%" PRId64 "\n", song.c_str(), row.frame,
                MillisecondsOf(row.frame, log.rate), row.order, row.pattern, row.row, row.speed, row.bpm,
                row.songTimeMs);
  }
}

Json JsonOf(const SongLog& log, const SongSpan& asked) {
  Json rows = Json::array();
  for (const RowStart& row : log.rows) {
    rows.push_back({{"frame", row.frame},
                    {"time_ms", MillisecondsOf(row.frame, log.rate)},
                    {"order", row.order},
                    {"pattern", row.pattern},
                    {"row", row.row},
                    {"speed", row.speed},
                    {"bpm", row.bpm},
                    {"song_time_ms", row.songTimeMs}});
  }
  const char* end = log.span.capped ? "cut" : !log.span.toEnd ? "length" : asked.loops > 1 ? "passes" : "song_end";
  return {{"file", log.path},
          {"rate", log.rate},
          {"start_frame", log.span.start},
          {"end_frame", log.span.end},
          {"seconds", static_cast<double>(log.span.end - log.span.start) / log.rate},
          {"end", end},
          {"rows", rows}};
}

int RunPositions(const PositionsRequest& request) {
  int exitCode = ExitOk;
  Json all = Json::array();
  if (request.csv) std::printf("song,frame,time_ms,order,pattern,row,speed,bpm,song_time_ms\n");
  bool first = true;
  for (const std::string& path : request.songs) {
    ToolSong loaded;
    SongLog log;
    log.path = path;
    Player player;
    player.SetSettings(request.options.settings);
    log.rate = player.Settings().rate;
    SongFailure failure = LoadToolSong(path, loaded);
    if (!failure) failure = FramesOfSpan(player, loaded, request.options.span, log.span);
    if (failure) {
      std::fprintf(stderr, "%s\n", failure.message.c_str());
      exitCode = WorseExit(exitCode, failure.exitCode);
      if (request.json) all.push_back({{"file", path}, {"error", failure.message}});
      continue;
    }
    if (request.options.verbosity != Verbosity::Quiet) {
      for (const std::string& warning : loaded.warnings)
        std::fprintf(stderr, "%s: repaired: %s\n", SongName(path).c_str(), warning.c_str());
    }
    RowCollector collector(log.span.start);
    player.Walk(loaded.song.get(), log.span.end, collector);
    log.rows = std::move(collector.rows);
    if (request.json) {
      all.push_back(JsonOf(log, request.options.span));
    } else if (request.csv) {
      PrintCsv(log);
    } else {
      if (!first) std::printf("\n");
      PrintText(log, request.options.span);
    }
    first = false;
    if (!FlushStandardOutput()) return WorseExit(exitCode, ExitBadInput);
  }
  if (request.json) {
    const Json& out = request.songs.size() == 1 ? all.front() : all;
    std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  }
  return exitCode;
}

}  // namespace

void AddPositionsCommand(CLI::App& app, int& exitCode) {
  CLI::App* positions = app.add_subcommand(
      "positions",
      "Print one line per row start up to the song's end: frame, time in ms (from the frame), order, "
      "pattern, row, speed, BPM, and the player's own song time in ms (about 5 % slow); '#' starts a "
      "comment. --csv and --json for scripts");
  auto request = std::make_shared<PositionsRequest>();
  AddSongArguments(*positions, request->songs, true);
  CLI::Option* json = positions->add_flag(
      "--json", request->json, "print JSON: an object per song with its rows (an array of them for several songs)");
  positions->add_flag("--csv", request->csv, "print CSV with a header line; the first column names the song")
      ->excludes(json);
  AddSharedOptions(*positions, request->options,
                   StartOptions | LengthOptions | MixOptions | ProfileOption | VerbosityOptions);
  positions->callback([request, &exitCode] { exitCode = RunPositions(*request); });
}
