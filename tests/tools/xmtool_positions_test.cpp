// xmtool positions on the tiny song of tools/generators/make_tiny_song: two patterns of eight rows
// at 125 BPM, speed 4, with a speed change to 3 on the second pattern's row 4; it ends after 16
// rows, when the order list comes back to order position 0.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/tool_run.h"
#include "tools/writers/xm_writer.h"

namespace {

struct Log {
  std::vector<std::string> rows;      // lines that are not comments
  std::vector<std::string> comments;  // lines starting with '#'
};

Log SplitLog(const std::string& text) {
  Log log;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) (line.starts_with("#") ? log.comments : log.rows).push_back(line);
  return log;
}

TEST(XmtoolPositions, LogsEveryRowStartOfTheTinySongUpToItsEnd) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const ToolOutput run = RunXmtool("positions " + scratch.File("tiny.xm"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Log log = SplitLog(run.out);
  ASSERT_EQ(log.rows.size(), 16u) << run.out;
  // frame, exact ms, order, pattern, row, speed, BPM, the player's song time.
  EXPECT_EQ(log.rows.front(), "0 0.000 0 0 0 4 125 0");
  EXPECT_EQ(log.rows[1], "3528 80.000 0 0 1 4 125 76");  // 4 ticks of 882 frames; 19 ms a block
  EXPECT_EQ(log.rows[8], "28224 640.000 1 1 0 4 125 608");
  EXPECT_EQ(log.rows[12], "42336 960.000 1 1 4 3 125 912");  // the speed set on this row shows on it
  EXPECT_EQ(log.rows.back(), "50274 1140.000 1 1 7 3 125 1083");
  ASSERT_FALSE(log.comments.empty());
  EXPECT_NE(log.comments.back().find("16 rows, 52920 frames"), std::string::npos) << log.comments.back();
}

TEST(XmtoolPositions, RejectsWhatCannotBeLoaded) {
  const ToolOutput missing = RunXmtool("positions /nonexistent/song.xm");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.starts_with("cannot load /nonexistent/song.xm: ")) << missing.err;
  const std::string cut = std::string(PELVOXA_CORPUS_DIR) + "/malformed/load_xm_zero_samples.xm";
  const ToolOutput malformed = RunXmtool("positions " + cut);
  EXPECT_EQ(malformed.exitCode, 1);
  EXPECT_EQ(malformed.err, "cannot load " + cut + ": 0 channels (the limit is 1..32)\n");
  EXPECT_EQ(malformed.out, "");
  EXPECT_EQ(RunXmtool("positions").exitCode, 2);
}

TEST(XmtoolPositions, CsvAndJsonHoldTheSameRows) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const std::string song = scratch.File("tiny.xm");
  const ToolOutput csv = RunXmtool("positions --csv " + song);
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  const Log lines = SplitLog(csv.out);
  ASSERT_EQ(lines.rows.size(), 17u);
  EXPECT_EQ(lines.rows[0], "song,frame,time_ms,order,pattern,row,speed,bpm,song_time_ms");
  EXPECT_EQ(lines.rows[13], song + ",42336,960.000,1,1,4,3,125,912");

  const ToolOutput json = RunXmtool("positions --json " + song);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json log = nlohmann::json::parse(json.out);
  EXPECT_EQ(log["file"], song);
  EXPECT_EQ(log["end"], "song_end");
  EXPECT_EQ(log["end_frame"], 52920);
  ASSERT_EQ(log["rows"].size(), 16u);
  EXPECT_EQ(log["rows"][12], nlohmann::json::parse(R"({"frame": 42336, "time_ms": 960.0, "order": 1, "pattern": 1,
                                                        "row": 4, "speed": 3, "bpm": 125, "song_time_ms": 912})"));
  EXPECT_EQ(RunXmtool("positions --csv --json " + song).exitCode, 2);
}

TEST(XmtoolPositions, FollowsTheSharedOptions) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const std::string song = scratch.File("tiny.xm");
  struct Case {
    std::string options;
    size_t rows;
    std::string first, last, end;
  };
  for (const Case& c : {
           // From order position 1: its eight rows, frames counted from the song's start.
           Case{"--order 1", 8, "28224 640.000 1 1 0 4 125 608", "50274 1140.000 1 1 7 3 125 1083",
                "# end: 8 rows, 24696 frames (0.560 s), then the song repeats a row it played"},
           // At 48000 frames a second a tick at 125 BPM is 960 frames.
           Case{"--rate 48000", 16, "0 0.000 0 0 0 4 125 0", "54720 1140.000 1 1 7 3 125 1083",
                "# end: 16 rows, 57600 frames (1.200 s), then the song repeats a row it played"},
           Case{"--loops 2", 32, "0 0.000 0 0 0 4 125 0", "92610 2100.000 1 1 7 3 125 1995",
                "# end: 32 rows, 95256 frames (2.160 s), 2 passes"},
           Case{"--seconds 0.5", 7, "0 0.000 0 0 0 4 125 0", "21168 480.000 0 0 6 4 125 456",
                "# end: 7 rows, 22050 frames (0.500 s), as long as asked"},
       }) {
    SCOPED_TRACE(c.options);
    const ToolOutput run = RunXmtool("positions " + song + " " + c.options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Log log = SplitLog(run.out);
    ASSERT_EQ(log.rows.size(), c.rows) << run.out;
    EXPECT_EQ(log.rows.front(), c.first);
    EXPECT_EQ(log.rows.back(), c.last);
    EXPECT_EQ(log.comments.back(), c.end);
  }
}

TEST(XmtoolPositions, SeveralSongsEachInTurn) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("a.xm")));
  ASSERT_TRUE(WriteTinySong(scratch.File("b.xm")));
  const ToolOutput run = RunXmtool("positions " + scratch.File("a.xm") + " /nonexistent.xm " + scratch.File("b.xm"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.starts_with("cannot load /nonexistent.xm: ")) << run.err;
  const Log log = SplitLog(run.out);
  EXPECT_EQ(log.rows.size(), 33u);  // 16 rows each, and the blank line between them
  EXPECT_EQ(log.comments[0], "# " + scratch.File("a.xm"));
  EXPECT_NE(run.out.find("\n\n# " + scratch.File("b.xm") + "\n"), std::string::npos) << run.out;
  const nlohmann::json both = nlohmann::json::parse(RunXmtool("positions --json " + scratch.File("a.xm") + " " +
                                                              scratch.File("b.xm")).out);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]["file"], scratch.File("b.xm"));
}

// A song that does not end within the render cap is cut there once, however many passes are
// asked; the note says why.
TEST(XmtoolPositions, PassesOfAnUnendingSongShareOneCap) {
  ScratchFolder scratch;
  // Four 256-row patterns at speed 31 and 32 BPM: about 40 minutes before the order list runs out.
  xm::Song song;
  song.channels = 2;
  song.speed = 31;
  song.bpm = 32;
  song.orders = {0, 1, 2, 3};
  song.patterns.assign(4, xm::Pattern{256, {}});
  ASSERT_TRUE(xm::WriteFile(song, scratch.File("long.xm")));
  const ToolOutput run = RunXmtool("positions --loops 3 " + scratch.File("long.xm"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Log log = SplitLog(run.out);
  ASSERT_FALSE(log.comments.empty());
  const int64_t cap = int64_t{30} * 60 * 44100;
  EXPECT_NE(log.comments.back().find(", " + std::to_string(cap) + " frames (1800.000 s), its 3 passes do not all end "
                                     "within 30 minutes"),
            std::string::npos)
      << log.comments.back();
}

}  // namespace
