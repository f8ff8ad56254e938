// The MOD loader: which tags name which layouts, how cells, samples and the order table become the
// song model, and what a damaged file is repaired to.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "player/replay/effects.h"
#include "tests/support/song_bytes.h"
#include "tools/writers/mod_writer.h"

namespace {

// A song of one pattern whose first row gives every channel a note of sample 1.
mod::Song NotesOnEveryChannel(const std::string& tag, int channels) {
  mod::Song song;
  song.tag = tag;
  song.channels = channels;
  song.patterns.resize(1);
  for (int c = 0; c < channels; ++c) {
    mod::Cell& cell = song.patterns[0].at(0, c, channels);
    cell.period = mod::PeriodOf(c % 36);
    cell.sample = 1;
  }
  song.samples.push_back({"square", std::vector<int8_t>(64, 40), 0, 64, 48, -3});
  return song;
}

TEST(ModLoader, TagsNameTheChannelCount) {
  struct Case {
    const char* tag;
    int channels;
    const char* tracker;
  } cases[] = {
      {"M.K.", 4, "ProTracker (M.K.)"},    {"M!K!", 4, "ProTracker (M!K!)"},  {"FLT4", 4, "StarTrekker (FLT4)"},
      {"4CHN", 4, "FastTracker (xCHN)"},   {"6CHN", 6, "FastTracker (xCHN)"}, {"8CHN", 8, "FastTracker (xCHN)"},
      {"10CH", 10, "FastTracker 2 (xxCH)"}, {"32CH", 32, "FastTracker 2 (xxCH)"}, {"16CN", 16, "TakeTracker (xxCN)"},
      {"CD81", 8, "Oktalyzer (CD81)"},     {"OKTA", 8, "Oktalyzer (OKTA)"},   {"TDZ3", 3, "TakeTracker (TDZx)"},
  };
  for (const Case& c : cases) {
    SongLoadReport report;
    const SongPtr song = LoadBytesReporting(mod::Write(NotesOnEveryChannel(c.tag, c.channels)), report);
    ASSERT_TRUE(song) << c.tag << ": " << report.error;
    EXPECT_EQ(song->format, SongFormat::Mod) << c.tag;
    EXPECT_EQ(song->channelCount, c.channels) << c.tag;
    EXPECT_STREQ(song->tracker, c.tracker) << c.tag;
    EXPECT_EQ(song->defaultProfile, PlaybackProfile::Pt2) << c.tag;
    EXPECT_TRUE(report.warnings.empty()) << c.tag << ": " << report.warnings.front();
    // The last channel's note landed where it belongs.
    const int last = c.channels - 1;
    EXPECT_EQ(song->patterns[0].cells[last].note, 37 + last % 36) << c.tag;
  }
}

TEST(ModLoader, ChannelCountsBeyondThePlayersAreRefused) {
  std::string why;
  EXPECT_FALSE(LoadBytes(mod::Write(NotesOnEveryChannel("99CH", 4)), &why));
  EXPECT_EQ(why, "a MOD of 99 channels (the limit is 1..32)");
  EXPECT_FALSE(LoadBytes(mod::Write(NotesOnEveryChannel("0CHN", 4)), &why));
  EXPECT_EQ(why, "a MOD of 0 channels (the limit is 1..32)");
}

// Periods become notes by ProTracker's table (its C-1 is XM's C-3), an octave either side included,
// and a period between two notes takes the nearer.
TEST(ModLoader, PeriodsBecomeNotes) {
  struct Case {
    uint16_t period;
    uint8_t note;
  } cases[] = {{856, 37}, {428, 49}, {113, 72}, {1712, 25}, {57, 84}, {430, 49}, {0, 0}};
  mod::Song song = NotesOnEveryChannel("M.K.", 4);
  for (size_t i = 0; i < std::size(cases); ++i) song.patterns[0].at(1 + static_cast<int>(i), 0, 4).period = cases[i].period;
  const SongPtr loaded = LoadBytes(mod::Write(song));
  ASSERT_TRUE(loaded);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(loaded->patterns[0].cells[(1 + i) * 4].note, cases[i].note) << cases[i].period;
  }
}

TEST(ModLoader, CellsSamplesAndChannelsTakeTheModel) {
  mod::Song song = NotesOnEveryChannel("M.K.", 4);
  mod::Cell& cell = song.patterns[0].at(2, 1, 4);
  cell.sample = 17;
  cell.effect = 0xE;
  cell.param = 0x93;
  song.orders = {0, 0, 0};
  song.restart = 1;
  song.title = "four channels";
  const SongPtr loaded = LoadBytes(mod::Write(song));
  ASSERT_TRUE(loaded);
  const NoteCell& stored = loaded->patterns[0].cells[2 * 4 + 1];
  EXPECT_EQ(stored.instrument, 17);
  EXPECT_EQ(stored.effect, EffectExtended);
  EXPECT_EQ(stored.param, 0x93);
  EXPECT_EQ(loaded->songLength, 3);
  EXPECT_EQ(loaded->restartPosition, 1);
  EXPECT_EQ(loaded->instrumentCount, 31);
  EXPECT_EQ(loaded->defaultSpeed, 6);
  EXPECT_EQ(loaded->defaultBpm, 125);
  // The Amiga's sides: channels 1 and 4 left, 2 and 3 right.
  EXPECT_EQ(loaded->channelPanning[0], 0);
  EXPECT_EQ(loaded->channelPanning[1], 255);
  EXPECT_EQ(loaded->channelPanning[2], 255);
  EXPECT_EQ(loaded->channelPanning[3], 0);
  const Sample& sample = *loaded->instruments[0].samples[0];
  EXPECT_EQ(sample.length, 64u);
  EXPECT_EQ(sample.loopMode, LoopForward);
  EXPECT_EQ(sample.loopLength, 64u);
  EXPECT_EQ(sample.volume, 48);
  EXPECT_EQ(sample.finetune, -3 * 16);
  EXPECT_EQ(sample.data[0], 40 * 256);
  EXPECT_EQ(sample.flags & SampleNoPanning, SampleNoPanning);
  EXPECT_EQ(loaded->instruments[1].samples[0]->length, 0u);  // the 30 unused slots are empty samples
}

TEST(ModLoader, SongInfoNamesTheFormatTrackerAndSamples) {
  mod::Song song = NotesOnEveryChannel("8CHN", 8);
  song.title = "eight channels";
  song.samples.push_back({"second", std::vector<int8_t>(10, 1)});
  const std::vector<uint8_t> bytes = mod::Write(song);
  const SongInfo info = ReadSongInfo(bytes);
  EXPECT_EQ(info.format, "MOD");
  EXPECT_EQ(info.title, "eight channels");
  EXPECT_EQ(info.tracker, "FastTracker (xCHN)");
  EXPECT_EQ(info.storedPatterns, 1);
  ASSERT_EQ(info.instruments.size(), 31u);
  EXPECT_EQ(info.instruments[0].name, "square");
  EXPECT_EQ(info.instruments[1].name, "second");
  const SongPtr loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded);
  ExpectInfoMatchesSong(info, *loaded, "8CHN");
}

// StarTrekker's 8 channels store each pattern as two patterns of 4, which the order table counts;
// the tracker plays no Exy command, so the loader drops them.
TEST(ModLoader, EightChannelStarTrekkerPatternsArePairs) {
  mod::Song song = NotesOnEveryChannel("FLT8", 8);
  song.orders = {0, 1};
  song.patterns.resize(2);
  song.patterns[0].at(5, 7, 8).period = 113;
  song.patterns[1].at(6, 0, 8).period = 856;
  song.patterns[0].at(1, 7, 8) = {0, 0, 0xE, 0x62};  // a pattern loop
  song.patterns[0].at(2, 7, 8) = {0, 0, 0xA, 0x01};
  const std::vector<uint8_t> bytes = mod::Write(song);
  // As stored: order entries in halves, the second half of pattern 0 is the file's pattern 1.
  ASSERT_EQ(bytes[952 + 1], 2);
  const size_t rightHalfRow5 = 1084 + 1024 + (5 * 4 + 3) * 4;
  ASSERT_EQ((bytes[rightHalfRow5] & 0x0F) << 8 | bytes[rightHalfRow5 + 1], 113);
  const SongPtr loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->channelCount, 8);
  EXPECT_EQ(loaded->orderTable[1], 1);
  EXPECT_EQ(loaded->patterns[0].cells[5 * 8 + 7].note, 72);  // the second half's channel 4 is channel 8
  EXPECT_EQ(loaded->patterns[1].cells[6 * 8 + 0].note, 37);
  EXPECT_EQ(loaded->patterns[0].cells[1 * 8 + 7].effect, 0);
  EXPECT_EQ(loaded->patterns[0].cells[1 * 8 + 7].param, 0);
  EXPECT_EQ(loaded->patterns[0].cells[2 * 8 + 7].effect, 0xA);
}

TEST(ModLoader, SoundtrackerFilesWithoutTagAreRecognised) {
  mod::Song song = NotesOnEveryChannel("", 4);
  song.soundtracker = true;
  song.samples[0].loopStart = 10;  // bytes in this layout
  song.samples[0].loopLength = 40;
  SongLoadReport report;
  const SongPtr loaded = LoadBytesReporting(mod::Write(song), report);
  ASSERT_TRUE(loaded) << report.error;
  EXPECT_EQ(loaded->instrumentCount, 15);
  EXPECT_STREQ(loaded->tracker, "Soundtracker (15 samples)");
  EXPECT_EQ(loaded->instruments[0].samples[0]->loopStart, 10u);
  EXPECT_EQ(loaded->patterns[0].cells[1].note, 38);
}

// Random bytes, however long, are taken for no format: the Soundtracker checks do not pass them.
TEST(ModLoader, RandomBytesAreNoSong) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<uint8_t> bytes(4000 + trial * 97);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    std::string why;
    EXPECT_FALSE(LoadBytes(bytes, &why));
    EXPECT_NE(why.find("not a song this player reads"), std::string::npos) << why;
  }
}

// Byte offsets in a written 4-channel song of one pattern.
constexpr size_t FirstSampleHeaderAt = 20;
constexpr size_t FirstSampleDataAt = 1084 + 1024;

TEST(ModLoader, DamagedFilesAreRepairedWithAWarningEach) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>& bytes);
    std::vector<std::string> warnings;
  } cases[] = {
      {"the file ends inside the sample data", [](std::vector<uint8_t>& b) { b.resize(FirstSampleDataAt + 40); },
       {"sample 1 ends after 40 of 64 frames; the rest is silent"}},
      {"the file ends inside the pattern", [](std::vector<uint8_t>& b) { b.resize(1084 + 500); },
       {"the file ends inside pattern 0; the rest of the patterns is empty",
        "sample 1 has no data (the file ends); it is silent"}},
      {"volume above 64", [](std::vector<uint8_t>& b) { b[FirstSampleHeaderAt + 25] = 90; },
       {"sample 1: volume 90; read as 64"}},
      // A loop start of 20 words and 20 words of loop run past 32 words; read in bytes they fit.
      {"a loop start stated in bytes",
       [](std::vector<uint8_t>& b) { b[FirstSampleHeaderAt + 27] = 20; b[FirstSampleHeaderAt + 29] = 20; },
       {"sample 1: its loop runs past its end; the loop start is read in bytes"}},
      {"a loop past the sample's end", [](std::vector<uint8_t>& b) { b[FirstSampleHeaderAt + 29] = 40; },
       {"sample 1: its loop runs past its end; it is cut at the end"}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = mod::Write(NotesOnEveryChannel("M.K.", 4));
    c.damage(bytes);
    SongLoadReport report;
    const SongPtr loaded = LoadBytesReporting(bytes, report);
    ASSERT_TRUE(loaded) << c.what << ": " << report.error;
    EXPECT_EQ(report.warnings, c.warnings) << c.what;
    const Sample& sample = *loaded->instruments[0].samples[0];
    EXPECT_LE(uint64_t{sample.loopStart} + sample.loopLength, sample.length) << c.what;
  }
}

}  // namespace
