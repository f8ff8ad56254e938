// Damaged songs play as far as their data goes: patterns and samples cut short keep what the file
// holds, missing patterns and instruments are empty, and every repair is one warning in the report.
#include <gtest/gtest.h>

#include "player/xm/xm_format.h"
#include "tests/support/song_bytes.h"

namespace {

using Warnings = std::vector<std::string>;

// The repair tests check loaded 8-bit frames scaled by 256.
xm::Sample EightBit(std::vector<int16_t> frames) {
  xm::Sample s;
  s.frames = std::move(frames);
  return s;
}

// One channel; three 64-row patterns whose every cell packs into 3 bytes; two instruments.
xm::Song ThreePatternsTwoInstruments() {
  xm::Song song;
  song.channels = 1;
  song.orders = {0, 1, 2};
  song.patterns.resize(3);
  // row % 96 + 1 is row + 1 for all 64 rows, so no written cell has note 0. A cell reading 0
  // therefore marks where the data ran out.
  for (xm::Pattern& pattern : song.patterns)
    for (int row = 0; row < 64; ++row) pattern.cells.push_back({static_cast<uint8_t>(row % 96 + 1), 1, 0, 0, 0});
  xm::Instrument instrument;
  instrument.samples = {EightBit({1, 2, 3, 4, 5}), EightBit({6, 7}), EightBit({8})};
  // Both instruments are the same: 3 samples of 5, 2 and 1 frames, which is 8 data bytes each.
  song.instruments = {instrument, instrument};
  return song;
}

// Pattern 0's data follows its 9-byte header at 336. Each pattern takes 9 + 64 * 3 = 201 bytes, so
// the instruments start at 336 + 603 = 939.
constexpr size_t FirstPatternDataAt = 336 + 9;
constexpr size_t PatternBytes = 9 + 64 * 3;
constexpr size_t InstrumentsAt = 336 + 3 * PatternBytes;

// Writes the song, cuts it to size bytes, and loads it while collecting warnings and any error in
// report.
SongPtr LoadCut(size_t size, SongLoadReport& report) {
  std::vector<uint8_t> bytes = xm::Write(ThreePatternsTwoInstruments());
  bytes.resize(size);
  return LoadBytesReporting(bytes, report);
}

TEST(XmRepair, PatternCutShortKeepsItsRowsUpToTheCut) {
  SongLoadReport report;
  // 17 whole rows, then the first byte of row 17.
  const SongPtr song = LoadCut(FirstPatternDataAt + 17 * 3 + 1, report);
  ASSERT_TRUE(song) << report.error;
  const Pattern& cut = song->patterns[0];
  ASSERT_EQ(cut.rowCount, 64);
  // Rows 0..16 keep notes 1..17. From row 17 on, including its partial byte, notes are 0.
  for (int row = 0; row < 64; ++row) EXPECT_EQ(cut.cells[row].note, row < 17 ? row + 1 : 0) << row;
  EXPECT_EQ(song->patterns[2].rowCount, 64);
  EXPECT_EQ(song->patterns[2].cells[63].note, 0);
  EXPECT_EQ(song->instrumentCount, 2);
  EXPECT_EQ(song->instruments[1].sampleCount, 0);
  // The warnings count patterns from 0 but instruments from 1, and each repair gives exactly one
  // line.
  EXPECT_EQ(report.warnings, (Warnings{"pattern 0 ends after row 17 of 64; the rest is empty",
                                       "patterns 1 to 2 are missing (the file ends); they are empty",
                                       "instruments 1 to 2 are missing (the file ends); they are empty"}));
}

TEST(XmRepair, InstrumentsTheFileEndsInsideOrBeforeAreEmpty) {
  // The sizes count from InstrumentsAt: a 243-byte header, 3 sample headers of 40 (120 bytes) and
  // 8 data bytes. The last case lands 10 bytes into the second instrument, so the first keeps its
  // 3 samples. A cut inside an instrument empties it and every one after it.
  struct Case {
    const char* what;
    size_t size;
    int firstSamples;
    Warnings warnings;
  } cases[] = {
      {"ends after the patterns", InstrumentsAt, 0, {"instruments 1 to 2 are missing (the file ends); they are empty"}},
      {"ends inside the first header", InstrumentsAt + 100, 0,
       {"the file ends inside instrument 1; instruments 1 to 2 are empty"}},
      {"ends inside the sample headers", InstrumentsAt + 243 + 50, 0,
       {"the file ends inside instrument 1; instruments 1 to 2 are empty"}},
      {"ends inside the second instrument", InstrumentsAt + 243 + 120 + 8 + 10, 3,
       {"the file ends inside instrument 2; instrument 2 is empty"}},
  };
  for (const Case& c : cases) {
    SongLoadReport report;
    const SongPtr song = LoadCut(c.size, report);
    ASSERT_TRUE(song) << c.what << ": " << report.error;
    EXPECT_EQ(song->instruments[0].sampleCount, c.firstSamples) << c.what;
    EXPECT_EQ(song->instruments[1].sampleCount, 0) << c.what;
    EXPECT_EQ(&SampleInSlot(song->instruments[1], 0), &EmptySample) << c.what;
    EXPECT_EQ(report.warnings, c.warnings) << c.what;
  }
}

TEST(XmRepair, SampleDataCutShortIsSilentFromTheCut) {
  SongLoadReport report;
  // Sample data begins after the 243-byte instrument header and its 3 sample headers of 40 bytes.
  const size_t dataAt = InstrumentsAt + 243 + 3 * 40;
  const SongPtr song = LoadCut(dataAt + 2, report);  // two frames of the first sample's five
  ASSERT_TRUE(song) << report.error;
  const Instrument& first = song->instruments[0];
  ASSERT_EQ(first.sampleCount, 3);
  const int16_t expected[5] = {256, 512, 0, 0, 0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(first.samples[0]->data[k], expected[k]) << k;
  EXPECT_EQ(first.samples[1]->length, 2u);
  // Sample 2 keeps its stated length of 2 frames but has no data, so its frames are 0.
  EXPECT_EQ(first.samples[1]->data[1], 0);
  EXPECT_EQ(report.warnings, (Warnings{"instrument 1 sample 1 ends after 2 of 5 frames; the rest is silent",
                                       "instrument 1 samples 2 to 3 have no data (the file ends); they are silent",
                                       "instrument 2 is missing (the file ends); it is empty"}));
}

TEST(XmRepair, OlderLayoutCutInsideItsInstrumentsLoads) {
  xm::Song song = ThreePatternsTwoInstruments();
  song.version = 0x0102;
  std::vector<uint8_t> bytes = xm::Write(song);
  // In this layout the instruments follow the song header. The second one starts after the first's
  // 243 + 120 + 8 bytes, so this cut is 92 bytes into its header.
  bytes.resize(336 + 243 + 3 * 40 + 100);  // inside the second instrument's header
  SongLoadReport report;
  const SongPtr loaded = LoadBytesReporting(bytes, report);
  ASSERT_TRUE(loaded) << report.error;
  EXPECT_EQ(loaded->instruments[0].sampleCount, 3);
  EXPECT_EQ(loaded->patterns[0].rowCount, 64);
  // The first instrument keeps its 3 samples, but their missing data is reported after the
  // patterns. The warnings follow the order in which this layout reaches each part.
  EXPECT_EQ(report.warnings, (Warnings{"the file ends inside instrument 2; instrument 2 is empty",
                                       "patterns 0 to 2 are missing (the file ends); they are empty",
                                       "instrument 1 samples 1 to 3 have no data (the file ends); they are silent"}));
}

TEST(XmRepair, HeaderFieldsThatCannotBeRightAreRepaired) {
  xm::Song song = ThreePatternsTwoInstruments();
  song.orders = {0, 5, 1};
  std::vector<uint8_t> bytes = xm::Write(song);
  // 336 + 5 is pattern 0's 16-bit row count.
  Put16(bytes, 336 + 5, 0);  // pattern 0 states no rows
  SongLoadReport report;
  const SongPtr loaded = LoadBytesReporting(bytes, report);
  ASSERT_TRUE(loaded) << report.error;
  EXPECT_EQ(loaded->patterns[0].rowCount, 64);
  // The packed data is still read for 64 rows: row 63 keeps note 64.
  EXPECT_EQ(loaded->patterns[0].cells[63].note, 64);
  // Order 5 names a pattern past the 3 in the file, so patterns 3..5 are added empty, making 6 in
  // all.
  EXPECT_EQ(loaded->patternCount, 6);
  EXPECT_EQ(loaded->patterns[5].rowCount, 64);
  EXPECT_EQ(loaded->instruments[1].sampleCount, 3);
  EXPECT_EQ(report.warnings, (Warnings{"pattern 0 states 0 rows; read as 64",
                                       "the order list names patterns 3 to 5, which the file does not have; they are empty"}));
}

TEST(XmRepair, PatternsBeyondWhatTheOrderListCanNameAreSkipped) {
  xm::Song song;
  song.channels = 1;
  // Two patterns lie past MaxPatterns, which the warning puts at 256. The last one has notes, so
  // loading it would show.
  song.patterns.resize(MaxPatterns + 2);
  song.patterns.back().cells.assign(64, xm::Cell{1, 1, 0, 0, 0});
  xm::Instrument instrument;
  instrument.samples = {EightBit({9})};
  song.instruments = {instrument};
  SongLoadReport report;
  const SongPtr loaded = LoadBytesReporting(xm::Write(song), report);
  ASSERT_TRUE(loaded) << report.error;
  EXPECT_EQ(loaded->patternCount, MaxPatterns);
  ASSERT_EQ(loaded->instruments[0].sampleCount, 1);
  // The instrument after the skipped patterns still loads, so their bytes are stepped over rather
  // than lost.
  EXPECT_EQ(loaded->instruments[0].samples[0]->data[0], 9 * 256);
  EXPECT_EQ(report.warnings,
            Warnings{"the file has 258 patterns; patterns 256 to 257 cannot be played and are skipped"});
}

TEST(XmRepair, PatternsClaimingThousandsOfRowsHoldWhatTheFileHas) {
  xm::Song song;
  song.channels = 32;
  song.orders.assign(MaxPatterns, 0);
  for (int p = 0; p < MaxPatterns; ++p) song.orders[p] = static_cast<uint8_t>(p);
  song.patterns.resize(MaxPatterns);
  std::vector<uint8_t> bytes = xm::Write(song);  // 256 patterns without data
  // Each claims 65535 rows of 32 channels and one packed byte: a note in its first cell.
  std::vector<uint8_t> hostile(bytes.begin(), bytes.begin() + 336);
  // Each record is 11 bytes: a 32-bit header length of 9, one zero byte, rows 0xFFFF at +5, packed
  // size 2 at +7, then mask 0x81 and a note.
  for (int p = 0; p < MaxPatterns; ++p) {
    const std::vector<uint8_t> pattern = {9, 0, 0, 0, 0, 0xFF, 0xFF, 2, 0, 0x81, static_cast<uint8_t>(p % 96 + 1)};
    hostile.insert(hostile.end(), pattern.begin(), pattern.end());
  }
  SongLoadReport report;
  const SongPtr loaded = LoadBytesReporting(hostile, report);
  ASSERT_TRUE(loaded) << report.error;
  for (int p = 0; p < MaxPatterns; ++p) {
    const Pattern& pattern = loaded->patterns[p];
    ASSERT_EQ(pattern.rowCount, MaxPatternRows);
    EXPECT_EQ(pattern.cells[0].note, p % 96 + 1);
    // 65535 rows of 32 channels is 2,097,120 cells per pattern. Only cell 0 has data, and the last
    // cell is empty.
    EXPECT_EQ(pattern.cells[int64_t{MaxPatternRows} * 32 - 1].note, 0);
  }
  // One warning per pattern, each ending inside its first row.
  EXPECT_EQ(report.warnings.size(), size_t{MaxPatterns});
  EXPECT_EQ(report.warnings[0], "pattern 0 ends inside its first row of 65535; the rest is empty");
}

}  // namespace
