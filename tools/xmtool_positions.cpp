// xmtool positions: the position log of a song, one line per row start from its start to its end
// (the first return to a row already played), on the clock playback uses. Walks the replayer
// without mixing, so it costs the ticks alone.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "pelvoxa/pelvoxa.h"
#include "tools/xmtool_commands.h"

namespace {

// Prints a line for every tick that starts a row: where the row starts (read before the tick) and
// what it plays (read after it, so that a speed or tempo set on the row shows on its own line).
class RowPrinter final : public SongWalker {
 public:
  bool BeforeTick(const PlayState& state) override {
    rowStart_ = state.tick == 0;
    frame_ = state.framesMixed;
    timeMs_ = state.timeMs;
    return true;
  }

  void AfterTick(const PlayState& state) override {
    if (!rowStart_) return;
    ++rows_;
    const int pattern = state.song->orderTable[state.orderPosition & 0xFF];
    std::printf("%" PRId64 " %.3f %d %d %d %d %d %" PRId64 "\n", frame_,
                static_cast<double>(frame_) * 1000.0 / MixRate, state.orderPosition, pattern, state.row, state.speed,
                state.bpm, timeMs_);
  }

  int64_t rows() const { return rows_; }

 private:
  bool rowStart_ = false;
  int64_t frame_ = 0;
  int64_t timeMs_ = 0;
  int64_t rows_ = 0;
};

int RunPositions(const std::string& path) {
  SongLoadReport report;
  Song* song = LoadSongFromFile(path, &report);
  if (song == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), report.error.c_str());
    return ExitBadInput;
  }
  std::printf("# %s\n", path.c_str());
  std::printf("# frame time_ms order pattern row speed bpm song_time_ms\n");
  RowPrinter printer;
  const RenderResult walk = WalkSong(song, RenderUntilEnd, printer);
  FreeSong(song);
  const double seconds = static_cast<double>(walk.frames) / MixRate;
  if (walk.end == RenderEnd::SongEnd) {
    std::printf("# end: %" PRId64 " rows, %" PRId64 " frames (%.3f s), then the song repeats a row it played\n",
                printer.rows(), walk.frames, seconds);
  } else {
    std::printf("# cut: %" PRId64 " rows, %" PRId64 " frames (%.3f s); the song had not come back to a played "
                "row by then\n", printer.rows(), walk.frames, seconds);
  }
  return ExitOk;
}

}  // namespace

void AddPositionsCommand(CLI::App& app, int& exitCode) {
  CLI::App* positions = app.add_subcommand(
      "positions",
      "Print one line per row start up to the song's end: frame, time in ms (from the frame), order, "
      "pattern, row, speed, BPM, and the player's own song time in ms (about 5 % slow); '#' starts a comment");
  auto path = std::make_shared<std::string>();
  positions->add_option("SONG", *path, "the XM song")->required();
  positions->callback([path, &exitCode] { exitCode = RunPositions(*path); });
}
