// The text of xmtool play's view: cells as a tracker writes them, and a screen that fits every
// terminal size, the heard row marked, silenced channels named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/song_bytes.h"
#include "tools/xmtool/play_view.h"

namespace {

// Columns a line takes: code points, escape sequences not counted.
int Columns(const std::string& line) {
  int columns = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      while (i < line.size() && line[i] != 'm') ++i;
      continue;
    }
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

TEST(XmtoolView, CellsReadAsATrackerWritesThem) {
  struct Case {
    NoteCell cell;
    const char* text;
  };
  for (const Case& c : {Case{{0, 0, 0, 0, 0}, "... .. .. ..."}, Case{{49, 1, 0x50, 0x0A, 0x0F}, "C-4 01 40 A0F"},
                        Case{{KeyOffNote, 0, 0, 0, 0}, "=== .. .. ..."}, Case{{2, 0x80, 0x10, 0x0F, 0x03}, "C#0 80 00 F03"},
                        Case{{96, 0x1F, 0x6F, 0x23, 0xFF}, "B-7 1F -F ZFF"}, Case{{0, 0, 0xF4, 0, 0x30}, "... .. m4 030"},
                        Case{{0, 0, 0xC8, 0x0E, 0xC2}, "... .. p8 EC2"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CellText(c.cell), c.text);
    EXPECT_EQ(static_cast<int>(CellText(c.cell).size()), CellWidth);
  }
}

TEST(XmtoolView, ScreenFitsEveryTerminalSize) {
  xm::Song written;
  written.channels = 8;
  written.orders = {0};
  xm::Pattern pattern;
  pattern.rows = 64;
  pattern.cells.resize(64 * 8);
  pattern.at(20, 3, 8) = {49, 2, 0x30, 0x0C, 0x20};
  written.patterns.push_back(pattern);
  written.instruments.resize(2);
  const SongPtr song = LoadBytes(xm::Write(written));
  ASSERT_TRUE(song);

  ViewState view;
  view.title = "a title long enough to be cut in a narrow terminal";
  view.channels = 8;
  view.songLength = 1;
  view.utf8 = true;
  view.mix.muted = 1u << 2;
  HeardBlock heard;
  heard.row = 20;
  heard.speed = 6;
  heard.bpm = 125;
  struct Size {
    int columns, lines;
  };
  for (const Size size : {Size{100, 24}, Size{80, 12}, Size{40, 8}, Size{30, 3}, Size{12, 1}, Size{200, 60}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.lines));
    const std::vector<std::string> lines = ScreenLines(view, heard, *song, size.columns, size.lines);
    ASSERT_LE(static_cast<int>(lines.size()), size.lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with(size.lines >= 10 ? "xmtool play" : "order")) << lines.front();
    for (const std::string& line : lines) EXPECT_LT(Columns(line), size.columns) << line;
  }
  // A full screen: the heard row in reverse video, with the note on channel 4; channel 3 named muted.
  const std::vector<std::string> lines = ScreenLines(view, heard, *song, 100, 24);
  EXPECT_EQ(lines.size(), 24u);
  EXPECT_TRUE(lines.back().starts_with("space pause")) << lines.back();
  bool heardRow = false, header = false;
  for (const std::string& line : lines) {
    heardRow |= line.starts_with("\x1b[7m 20 |") && line.find("C-4 02 20 C20") != std::string::npos;
    header |= line.find("|3 muted") != std::string::npos;
  }
  EXPECT_TRUE(heardRow);
  EXPECT_TRUE(header);
}

TEST(XmtoolView, SoloSilencesAllOtherChannels) {
  ChannelMix mix;
  mix.muted = 0b0001;
  EXPECT_EQ(mix.SilencedMask(4), 0b0001u);
  mix.soloed = 0b0110;
  EXPECT_EQ(mix.SilencedMask(4), 0b1001u);
  mix.soloed = 0;
  mix.muted = ~uint64_t{0};
  EXPECT_EQ(mix.SilencedMask(64), ~uint64_t{0});  // an IT song's 64 channels
  EXPECT_EQ(mix.SilencedMask(33), (uint64_t{1} << 33) - 1);
  EXPECT_EQ(mix.SilencedMask(3), 0b111u);
}

TEST(XmtoolView, FitWidthCountsCharactersNotBytes) {
  EXPECT_EQ(FitWidth("\u2190/\u2192 order", 3), "\u2190/\u2192");
  EXPECT_EQ(FitWidth("short", 10), "short");
  EXPECT_EQ(FitWidth("abc", 0), "");
}

}  // namespace
