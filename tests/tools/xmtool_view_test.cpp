// The text of xmtool play's view: cells as each format's tracker writes them, and a screen that fits every
// terminal size, the heard row marked, silenced channels named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/song_bytes.h"
#include "tools/writers/mod_writer.h"
#include "tools/writers/s3m_writer.h"
#include "tools/xmtool/play_view.h"

namespace {

// Columns a line takes: code points, escape sequences not counted.
int Columns(const std::string& line) {
  // Counts every byte that is not a UTF-8 continuation byte, and skips each escape sequence from
  // the ESC through its closing 'm'. For example, "\x1b[7m 20" gives 3, because the four escape
  // bytes are skipped.
  int columns = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      while (i < line.size() && line[i] != 'm') ++i;
      continue;
    }
    // Continuation bytes have the bit pattern 10xxxxxx. Masking with 0xC0 and comparing to 0x80
    // finds them, so each ASCII or lead byte counts as one column.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

TEST(XmtoolView, CellsReadAsATrackerWritesThem) {
  struct Case {
    NoteCell cell;
    const char* text;
  };
  // The cases pin the XM notation: note 0 reads "...", 49 reads C-4, 2 reads C#0 and 96 reads B-7.
  // Volume byte 0x50 reads 40, 0xF4 reads m4 and 0xC8 reads p8. Effect 0x23 reads Z, and
  // KeyOffNote reads "===".
  for (const Case& c : {Case{{0, 0, 0, 0, 0}, "... .. .. ..."}, Case{{49, 1, 0x50, 0x0A, 0x0F}, "C-4 01 40 A0F"},
                        Case{{KeyOffNote, 0, 0, 0, 0}, "=== .. .. ..."}, Case{{2, 0x80, 0x10, 0x0F, 0x03}, "C#0 80 00 F03"},
                        Case{{96, 0x1F, 0x6F, 0x23, 0xFF}, "B-7 1F -F ZFF"}, Case{{0, 0, 0xF4, 0, 0x30}, "... .. m4 030"},
                        Case{{0, 0, 0xC8, 0x0E, 0xC2}, "... .. p8 EC2"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CellText(c.cell), c.text);
    // Every cell text is exactly CellWidth characters, including the empty cell.
    EXPECT_EQ(static_cast<int>(CellText(c.cell).size()), CellWidth);
  }
}

// MOD and S3M cells, as their loaders decode them, read back in ProTracker's and Scream Tracker
// 3's notation.
TEST(XmtoolView, ModAndS3mCellsReadAsTheirTrackersWriteThem) {
  mod::Song written;
  written.patterns.resize(1);
  written.samples.push_back({"s", std::vector<int8_t>(64, 30), 0, 64, 48, 0});
  // The test's own comment names PeriodOf(24) as C-3, and the loop below expects it to read back
  // as "C-3" after MOD write and load.
  written.patterns[0].at(0, 0, 4) = {mod::PeriodOf(24), 1, 0xC, 0x20};  // ProTracker's C-3
  written.patterns[0].at(0, 1, 4) = {mod::PeriodOf(11), 0x1F, 0xE, 0x62};
  // Period 0 is no note: it reads "---", with the instrument shown as "00" rather than dots.
  written.patterns[0].at(0, 2, 4) = {0, 0, 0xF, 0x7D};
  const SongPtr mod = LoadBytes(mod::Write(written));
  ASSERT_TRUE(mod);
  const NoteCell* row = mod->patterns[0].cells;
  for (const auto& [column, text] : std::vector<std::pair<int, std::string>>{
           {0, "C-3 01 C20"}, {1, "B-1 1F E62"}, {2, "--- 00 F7D"}, {3, "--- 00 000"}}) {
    EXPECT_EQ(CellText(row[column], SongFormat::Mod), text);
    EXPECT_EQ(static_cast<int>(text.size()), CellWidthOf(SongFormat::Mod));
  }

  s3m::Song song;
  // Five channel entries give the song five columns. Column 4 is left unset and reads as an
  // all-dots cell.
  song.channels = {0, 8, 1, 9, 2};
  song.patterns.resize(1);
  song.samples.emplace_back();
  song.samples[0].frames.assign(64, 20);
  s3m::Pattern& pattern = song.patterns[0];
  pattern.at(0, 0, 5) = {s3m::Note(4, 0), 12, 64, 'A', 0x06};
  // NoteCut reads as "^^^", and NoVolume reads as "..", the same as an absent instrument.
  pattern.at(0, 1, 5) = {s3m::NoteCut, 0, s3m::NoVolume, 'J', 0x00};
  pattern.at(0, 2, 5) = {s3m::NoNote, 0, 5, 'X', 0x40};
  pattern.at(0, 3, 5) = {s3m::Note(2, 11), 1, s3m::NoVolume, 'S', 0xD3};
  const SongPtr s3m = LoadBytes(s3m::Write(song));
  ASSERT_TRUE(s3m);
  const NoteCell* cells = s3m->patterns[0].cells;
  for (const auto& [column, text] : std::vector<std::pair<int, std::string>>{
           {0, "C-4 12 64 A06"}, {1, "^^^ .. .. J00"}, {2, "... .. 05 X40"}, {3, "B-2 01 .. SD3"}, {4, "... .. .. ..."}}) {
    EXPECT_EQ(CellText(cells[column], SongFormat::S3m), text);
    EXPECT_EQ(static_cast<int>(text.size()), CellWidthOf(SongFormat::S3m));
  }

  // The pattern view shows a MOD's cells in their notation and width.
  ViewState view;
  view.channels = 4;
  view.songLength = 1;
  HeardBlock heard;
  const std::vector<std::string> lines = ScreenLines(view, heard, *mod, 80, 24);
  bool shown = false;
  // The three filled MOD columns must appear side by side, each framed by '|', in a single line of
  // an 80x24 screen.
  for (const std::string& line : lines) shown |= line.find("|C-3 01 C20|B-1 1F E62|--- 00 F7D|") != std::string::npos;
  EXPECT_TRUE(shown);
}

TEST(XmtoolView, ScreenFitsEveryTerminalSize) {
  xm::Song written;
  written.channels = 8;
  written.orders = {0};
  xm::Pattern pattern;
  pattern.rows = 64;
  // The cell vector holds rows times channels, here 64 * 8 = 512.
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
  // Bit 2 silences the third channel. The header check below expects "|3 muted", so the view
  // numbers channels from 1.
  view.mix.muted = 1u << 2;
  HeardBlock heard;
  heard.row = 20;
  heard.speed = 6;
  heard.bpm = 125;
  struct Size {
    int columns, lines;
  };
  // The sizes run from a roomy 200x60 down to a single line only 12 columns wide.
  for (const Size size : {Size{100, 24}, Size{80, 12}, Size{40, 8}, Size{30, 3}, Size{12, 1}, Size{200, 60}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.lines));
    const std::vector<std::string> lines = ScreenLines(view, heard, *song, size.columns, size.lines);
    ASSERT_LE(static_cast<int>(lines.size()), size.lines);
    ASSERT_FALSE(lines.empty());
    // The "xmtool play" title line only survives at ten lines or more. Shorter screens open on the
    // "order" line.
    EXPECT_TRUE(lines.front().starts_with(size.lines >= 10 ? "xmtool play" : "order")) << lines.front();
    // EXPECT_LT demands that every line be strictly narrower than the terminal, so the last column
    // stays unused.
    for (const std::string& line : lines) EXPECT_LT(Columns(line), size.columns) << line;
  }
  // A full screen: the heard row in reverse video, with the note on channel 4; channel 3 named muted.
  const std::vector<std::string> lines = ScreenLines(view, heard, *song, 100, 24);
  EXPECT_EQ(lines.size(), 24u);
  EXPECT_TRUE(lines.back().starts_with("space pause")) << lines.back();
  bool heardRow = false, header = false;
  for (const std::string& line : lines) {
    // The heard row opens with the reverse-video escape and then the row number padded to three
    // columns, " 20".
    heardRow |= line.starts_with("\x1b[7m 20 |") && line.find("C-4 02 20 C20") != std::string::npos;
    header |= line.find("|3 muted") != std::string::npos;
  }
  EXPECT_TRUE(heardRow);
  EXPECT_TRUE(header);
}

// A short terminal keeps the pattern: the title, the meters and the status line give way first,
// and down to four lines the heard row is still shown under the channel header.
TEST(XmtoolView, ShortTerminalsKeepTheHeardRow) {
  xm::Song written;
  written.channels = 4;
  written.orders = {0};
  xm::Pattern pattern;
  pattern.rows = 64;
  pattern.cells.resize(64 * 4);
  pattern.at(20, 1, 4) = {49, 2, 0x30, 0x0C, 0x20};
  written.patterns.push_back(pattern);
  written.instruments.resize(2);
  const SongPtr song = LoadBytes(xm::Write(written));
  ASSERT_TRUE(song);
  ViewState view;
  view.channels = 4;
  view.songLength = 1;
  HeardBlock heard;
  heard.row = 20;
  // The loop runs from four lines, the least that keeps the channel header and the heard row, up
  // to twelve.
  for (int lines = 4; lines <= 12; ++lines) {
    SCOPED_TRACE(lines);
    const std::vector<std::string> screen = ScreenLines(view, heard, *song, 80, lines);
    ASSERT_LE(static_cast<int>(screen.size()), lines);
    bool heardRow = false;
    // The note sits in channel index 1, so the empty first channel comes before it in the row.
    for (const std::string& line : screen) heardRow |= line.starts_with("\x1b[7m 20 |... .. .. ...|C-4 02 20 C20");
    EXPECT_TRUE(heardRow);
    EXPECT_TRUE(screen.front().starts_with(lines >= 10 ? "xmtool play" : "order"));
    // At four lines the status line has given way, so it is only checked from five lines up.
    if (lines >= 5) {
      EXPECT_TRUE(screen.back().starts_with("space pause")) << screen.back();
    }
  }
}

// The info page lists the song's message and its instruments with their samples, and scrolls.
TEST(XmtoolView, InfoPageShowsTheMessageAndTheInstruments) {
  xm::Song written;
  written.channels = 2;
  written.orders = {0};
  written.patterns.resize(1);
  written.instruments.resize(2);
  written.instruments[0].name = "bass";
  xm::Sample sample;
  sample.name = "low";
  sample.frames.assign(16, 0);
  written.instruments[0].samples.push_back(sample);
  written.instruments[1].name = "lead";
  const std::vector<uint8_t> bytes = xm::Write(written);
  const SongPtr song = LoadBytes(bytes);
  ASSERT_TRUE(song);
  SongInfo info = ReadSongInfo(bytes);
  info.message = "hello\nworld";
  // Message lines are indented by two spaces. Instrument numbers fill five columns and sample
  // numbers fill ten. The "lead" instrument has no samples, so no sample line follows it.
  EXPECT_EQ(InfoPageLines(info, *song), (std::vector<std::string>{"message:", "  hello", "  world", "", "instruments: 2",
                                                                  "    1 bass", "         1 low", "    2 lead"}));
  ViewState view;
  view.page = Page::Info;
  view.pageTitle = "message and instruments";
  view.pageLines = InfoPageLines(info, *song);
  // A scroll of 4 skips "message:", both message lines and the blank line, so the page body starts
  // at "instruments: 2".
  view.pageScroll = 4;
  const std::vector<std::string> screen = ScreenLines(view, HeardBlock{}, *song, 80, 10);
  ASSERT_EQ(screen.size(), 10u);
  EXPECT_EQ(screen[5], "message and instruments");
  EXPECT_EQ(screen[6], "instruments: 2");
  EXPECT_EQ(screen[8], "         1 low");
  EXPECT_TRUE(screen.back().starts_with("up/down scroll  i back to the pattern")) << screen.back();
}

TEST(XmtoolView, SoloSilencesAllOtherChannels) {
  ChannelMix mix;
  mix.muted = 0b0001;
  // With nothing soloed, the silenced mask is just the muted mask.
  EXPECT_EQ(mix.SilencedMask(4), 0b0001u);
  mix.soloed = 0b0110;
  // A solo silences every channel outside it: channels 0 and 3 here. Channel 0 is also muted, so
  // it stays in the mask either way.
  EXPECT_EQ(mix.SilencedMask(4), 0b1001u);
  mix.soloed = 0;
  mix.muted = 0xFFFFFFFFu;
  EXPECT_EQ(mix.SilencedMask(32), 0xFFFFFFFFu);
  // The result is clipped to the channel count: three channels keep only the low three bits of an
  // all-ones muted mask.
  EXPECT_EQ(mix.SilencedMask(3), 0b111u);
}

TEST(XmtoolView, FitWidthCountsCharactersNotBytes) {
  // Each arrow is three bytes but one character, so a width of 3 keeps "←/→", which is seven
  // bytes.
  EXPECT_EQ(FitWidth("\u2190/\u2192 order", 3), "\u2190/\u2192");
  EXPECT_EQ(FitWidth("short", 10), "short");
  // A width of 0 yields the empty string.
  EXPECT_EQ(FitWidth("abc", 0), "");
}

}  // namespace
