// The corpus songs rendered whole through the player, measured as a listener would check them: no
// song clips much, none is dominated by a DC offset, and every order position whose pattern starts
// notes is heard. The hostile play_*.xm files play for a while without fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "pelvoxa/pelvoxa.h"
#include "player/output/output.h"

namespace {

const std::string CorpusDir = PELVOXA_CORPUS_DIR;

struct Measure {
  int64_t values = 0;
  int peak = 0;
  int64_t clipped = 0;  // values at the 16-bit limits
  double squares = 0;
  double sum[2] = {0, 0};
  std::map<int, double> orderSquares;  // by order position being mixed
  std::map<int, int64_t> orderValues;
};

bool PatternStartsNotes(const Song& song, int order) {
  const Pattern& pattern = song.patterns[song.orderTable[order]];
  const int64_t cells = int64_t{pattern.rowCount} * song.channelCount;
  for (int64_t i = 0; i < cells; ++i) {
    const NoteCell& cell = pattern.cells[i];
    if (cell.note >= 1 && cell.note <= 96 && cell.instrument != 0) return true;
  }
  return false;
}

Measure RenderAndMeasure(Song* song) {
  Measure m;
  Player player;
  // The replayer's position while the sink runs: the end of the block being handed over.
  const PlayState& at = player.state().replayer;
  player.Render(song, RenderUntilEnd, [&m, &at](const int16_t* pcm, int32_t frames) {
    for (int32_t i = 0; i < 2 * frames; ++i) {
      const int v = pcm[i];
      m.peak = std::max(m.peak, std::abs(v));
      m.clipped += v == 32767 || v == -32768;
      m.squares += double{1.0} * v * v;
      m.sum[i % 2] += v;
      m.orderSquares[at.orderPosition] += double{1.0} * v * v;
    }
    m.values += 2 * frames;
    m.orderValues[at.orderPosition] += 2 * frames;
    return true;
  });
  return m;
}

}  // namespace

TEST(CorpusRender, SongsSoundPlausible) {
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir + "/songs")) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    SongLoadReport report;
    Song* song = LoadSongFromFile(entry.path().string(), &report);
    ASSERT_NE(song, nullptr) << report.error;
    const Measure m = RenderAndMeasure(song);
    const double frames = static_cast<double>(m.values) / 2;
    const double rms = std::sqrt(m.squares / static_cast<double>(m.values));
    const double dcLeft = m.sum[0] / frames, dcRight = m.sum[1] / frames;
    std::printf("%-28s %6.1f s  peak %5d  rms %7.1f  clipped %6lld (%.4f%%)  dc %6.1f %6.1f\n", name.c_str(),
                frames / MixRate, m.peak, rms, static_cast<long long>(m.clipped),
                100.0 * static_cast<double>(m.clipped) / static_cast<double>(m.values), dcLeft, dcRight);
    EXPECT_GT(frames, 10.0 * MixRate);
    EXPECT_GT(rms, 500.0);
    EXPECT_LT(static_cast<double>(m.clipped) / static_cast<double>(m.values), 0.001);
    // Chip songs' pulse samples carry DC of their own (JUHO's instrument 2 averages +17982), so the
    // offset is held only against the level: a channel stuck at a constant would exceed this.
    EXPECT_LT(std::abs(dcLeft), rms / 2);
    EXPECT_LT(std::abs(dcRight), rms / 2);
    for (const auto& [order, values] : m.orderValues) {
      if (!PatternStartsNotes(*song, order)) continue;
      const double orderRms = std::sqrt(m.orderSquares.at(order) / static_cast<double>(values));
      EXPECT_GT(orderRms, 50.0) << "order " << order << " starts notes but is silent";
    }
    FreeSong(song);
  }
}

TEST(CorpusRender, HostileSongsPlay) {
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir + "/malformed")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("play_", 0) != 0) continue;
    SCOPED_TRACE(name);
    SongLoadReport report;
    Song* song = LoadSongFromFile(entry.path().string(), &report);
    if (song == nullptr) continue;  // refused at load time with a reason: nothing to play
    int peak = 0;
    const RenderResult result = RenderSong(song, int64_t{20} * MixRate, [&peak](const int16_t* pcm, int32_t frames) {
      for (int32_t i = 0; i < 2 * frames; ++i) peak = std::max(peak, std::abs(int{pcm[i]}));
      return true;
    });
    std::printf("%-36s %lld frames, peak %d\n", name.c_str(), static_cast<long long>(result.frames), peak);
    EXPECT_GT(result.frames, 0);
    FreeSong(song);
  }
}
