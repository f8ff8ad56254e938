// xmtool positions on the tiny song of tools/make_tiny_song: two patterns of eight rows at 125 BPM,
// speed 4, with a speed change to 3 on the second pattern's row 4; it ends after 16 rows, when the
// order list comes back to order position 0.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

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

}  // namespace
