// Every corpus song read through pulled playback agrees with `xmtool positions` to the frame: at
// each row start the row clock shows that row at fraction 0 with its order position, pattern,
// speed and BPM, and a row-start event says the same; the song ends where positions says; and the
// values read are those of the render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "tests/support/tool_run.h"

namespace {

const std::string CorpusDir = PELVOXA_CORPUS_DIR;

struct PositionLine {
  int64_t frame;
  int order;
  int pattern;
  int row;
  int speed;
  int bpm;
  bool operator==(const PositionLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PositionLine& line) {
  return out << "frame " << line.frame << " order " << line.order << " pattern " << line.pattern << " row "
             << line.row << " speed " << line.speed << " bpm " << line.bpm;
}

// xmtool positions --csv: song,frame,time_ms,order,pattern,row,speed,bpm,song_time_ms
std::vector<PositionLine> PositionsOf(const std::string& path) {
  const ToolOutput run = RunXmtool("positions --csv '" + path + "'");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<PositionLine> lines;
  std::istringstream text(run.out);
  std::string line;
  std::getline(text, line);  // the header
  while (std::getline(text, line)) {
    // The song's name may hold commas; the eight numbers after it do not.
    std::vector<std::string> fields;
    std::string::size_type end = line.size();
    for (int i = 0; i < 8; ++i) {
      const std::string::size_type comma = line.rfind(',', end - 1);
      fields.insert(fields.begin(), line.substr(comma + 1, end - comma - 1));
      end = comma;
    }
    lines.push_back({std::stoll(fields[0]), std::stoi(fields[2]), std::stoi(fields[3]), std::stoi(fields[4]),
                     std::stoi(fields[5]), std::stoi(fields[6])});
  }
  return lines;
}

// Folds values into a running FNV-1a hash.
void Hash(uint64_t& hash, const int16_t* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    hash = (hash ^ static_cast<uint16_t>(values[i])) * 0x100000001B3ull;
  }
}

TEST(SyncPositions, EveryCorpusSongAgreesWithXmtoolPositionsToTheFrame) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir + "/songs")) {
    if (entry.path().extension() == ".xm") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  ASSERT_FALSE(paths.empty());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::vector<PositionLine> positions = PositionsOf(path);
    ASSERT_FALSE(positions.empty());
    SongLoadReport report;
    const SongPtr song(LoadSongFromFile(path.c_str(), &report));
    ASSERT_TRUE(song) << report.error;
    Player player;
    const int64_t length = player.SongLengthFrames(song.get());
    uint64_t rendered = 0xCBF29CE484222325ull;
    const RenderResult render = player.Render(song.get(), RenderUntilEnd, [&](const int16_t* pcm, int32_t frames) {
      Hash(rendered, pcm, 2 * static_cast<size_t>(frames));
      return true;
    });
    ASSERT_EQ(render.frames, length);

    player.SetEventKinds(EventKindBit(SongEventKind::RowStart));
    ASSERT_TRUE(player.BeginReading(song.get(), 0, ReadEnd::Stop));
    std::vector<int16_t> buffer(2 * 65536);
    uint64_t read = 0xCBF29CE484222325ull;
    int64_t at = 0;
    std::vector<PositionLine> clocks;
    std::vector<PositionLine> events;
    SongEvent batch[256];
    // Reads up to the frame, in pieces of every size, handing the values to the hash.
    const auto readTo = [&](int64_t frame) {
      while (at < frame) {
        const auto count = static_cast<int32_t>(std::min<int64_t>({frame - at, 65536, 1 + at % 7919}));
        const int32_t got = player.Read(buffer.data(), count);
        Hash(read, buffer.data(), 2 * static_cast<size_t>(got));
        at += got;
        if (got < count) break;
      }
    };
    // Row starts as events: the speed is their value; the BPM, which they do not carry, is taken
    // from the line they should match.
    const auto takeEvents = [&] {
      for (int32_t n = 0; (n = player.PollEvents(batch, 256)) > 0;) {
        for (int32_t i = 0; i < n; ++i) {
          const SongEvent& e = batch[i];
          const int bpm = events.size() < positions.size() ? positions[events.size()].bpm : -1;
          events.push_back({e.frame, e.order, e.pattern, e.row, e.value, bpm});
        }
      }
    };
    for (const PositionLine& line : positions) {
      readTo(line.frame);
      ASSERT_EQ(at, line.frame);
      RowClock clock;
      ASSERT_TRUE(player.CopyRowClock(clock));
      EXPECT_EQ(clock.tick, 0);
      EXPECT_EQ(clock.rowFraction, 0.0);
      EXPECT_EQ(clock.rows, static_cast<double>(clocks.size()));
      clocks.push_back({clock.frame, clock.order, clock.pattern, clock.row, clock.speed, clock.bpm});
      takeEvents();
    }
    readTo(length + 1);
    EXPECT_EQ(at, length);
    takeEvents();
    EXPECT_EQ(clocks, positions);
    EXPECT_EQ(events, positions);
    EXPECT_EQ(read, rendered) << "the values read differ from the render";
  }
}

}  // namespace
