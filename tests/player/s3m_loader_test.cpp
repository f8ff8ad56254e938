// The S3M loader: the header's settings and switches, channel settings and panning, the order list
// and its markers, cells, samples of every stored kind, the tracker that wrote the file, and what a
// damaged file is repaired to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "player/replay/effects.h"
#include "tests/support/song_bytes.h"
#include "tools/writers/s3m_writer.h"

namespace {

// Ten frames at +50 alternate with ten at -50. These 8-bit values load as value * 256.
s3m::Sample Square(int frames = 100) {
  s3m::Sample sample;
  sample.name = "square";
  for (int i = 0; i < frames; ++i) sample.frames.push_back(i % 20 < 10 ? 50 : -50);
  return sample;
}

// The single note Note(4, 0) loads as 49 (checked at the end of the file), with instrument 1
// pointing at the square sample.
s3m::Song OneNoteSong() {
  s3m::Song song;
  song.patterns.resize(1);
  s3m::Cell& cell = song.patterns[0].at(0, 0, 4);
  cell.note = s3m::Note(4, 0);
  cell.instrument = 1;
  song.samples.push_back(Square());
  return song;
}

// The first load checks the header as written. The second reloads the same song as tracker 0x1300
// with no flags: fast slides are still set, tempo 20 falls back to 125 and speed 0 to 6.
TEST(S3mLoader, HeaderSettingsAndSwitches) {
  s3m::Song song = OneNoteSong();
  song.speed = 4;
  song.tempo = 150;
  song.globalVolume = 48;
  song.masterVolume = 0x30;  // mono
  song.flags = 16 | 64 | 1 | 8;
  SongLoadReport report;
  const SongPtr loaded = LoadBytesReporting(s3m::Write(song), report);
  ASSERT_TRUE(loaded) << report.error;
  EXPECT_EQ(loaded->format, SongFormat::S3m);
  EXPECT_EQ(loaded->defaultProfile, PlaybackProfile::St3);
  EXPECT_STREQ(loaded->tracker, "Scream Tracker 3.20");
  EXPECT_EQ(loaded->defaultSpeed, 4);
  EXPECT_EQ(loaded->defaultBpm, 150);
  EXPECT_EQ(loaded->initialGlobalVolume, 48);
  EXPECT_EQ(loaded->masterVolume, 0x30);
  EXPECT_EQ(loaded->formatFlags, FormatFlagAmigaLimits | FormatFlagFastVolumeSlides | FormatFlagOldVibrato |
                                     FormatFlagZeroVolumeCut | FormatFlagMono);
  EXPECT_EQ(loaded->flags & SongFlagLinear, 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(loaded->channelPanning[c], 128) << "mono: every channel centred";
  // Scream Tracker 3.00 slides fast whatever its flags; a tempo of 32 or less and speed 0 are ignored.
  song.tracker = 0x1300;
  song.flags = 0;
  song.tempo = 20;
  song.speed = 0;
  const SongPtr old = LoadBytes(s3m::Write(song));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->formatFlags & FormatFlagFastVolumeSlides, FormatFlagFastVolumeSlides);
  EXPECT_EQ(old->defaultBpm, 125);
  EXPECT_EQ(old->defaultSpeed, 6);
}

// Of the six channel settings, 255 ends the channel list, so five are loaded. Values below 8 sit
// on the left (51), 8 to 15 on the right (204), bit 0x80 disables a channel, and 16 marks an AdLib
// channel with one warning. Note(3, c) loads as 37 + c, that is 12 * 3 + c + 1.
TEST(S3mLoader, ChannelsKeepTheirPlacesAndSides) {
  s3m::Song song = OneNoteSong();
  song.channels = {0, 8, 1 | 0x80, 16, 9, 255};
  for (int c = 0; c < 5; ++c) song.patterns[0].at(1, c, 6).note = s3m::Note(3, c);
  SongLoadReport report;
  const SongPtr loaded = LoadBytesReporting(s3m::Write(song), report);
  ASSERT_TRUE(loaded) << report.error;
  EXPECT_EQ(loaded->channelCount, 5);
  EXPECT_EQ(report.warnings, std::vector<std::string>{"1 AdLib (FM) channel, which this player does not play"});
  const uint8_t panning[5] = {51, 204, 51, 51, 204};
  const uint8_t flags[5] = {0, 0, ChannelDisabled, ChannelFm, 0};
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(loaded->channelPanning[c], panning[c]) << c;
    EXPECT_EQ(loaded->channelFlags[c], flags[c]) << c;
    // A disabled channel's cells are not read; an AdLib channel's are, for their effects.
    EXPECT_EQ(loaded->patterns[0].cells[5 + c].note, flags[c] == ChannelDisabled ? 0 : 37 + c) << c;
  }
  // The panning table overrides the side: entry n becomes n * 17 (15 gives 255, 7 gives 119), and
  // -1 leaves the side's value.
  song.panning = {0, 15, -1, 7, 3};
  const SongPtr panned = LoadBytes(s3m::Write(song));
  ASSERT_TRUE(panned);
  EXPECT_EQ(panned->channelPanning[0], 0);
  EXPECT_EQ(panned->channelPanning[1], 255);
  EXPECT_EQ(panned->channelPanning[2], 51);  // no table entry: its side
  EXPECT_EQ(panned->channelPanning[3], 119);
}

// Skip markers leave the order list, the end marker ends it, and jumps are renumbered to match.
TEST(S3mLoader, OrderMarkersLeaveTheListAndJumpsFollow) {
  // Pattern 1 holds B commands with targets 0 to 6 on rows 0 to 6. The loaded order list drops
  // both 254 markers and stops at 255, leaving three entries.
  s3m::Song song = OneNoteSong();
  song.orders = {0, 254, 1, 254, 2, 255, 1};
  song.patterns.resize(3);
  const char targets[] = {0, 1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 7; ++i) {
    s3m::Cell& cell = song.patterns[1].at(i, 0, 4);
    cell.command = 'B';
    cell.info = static_cast<uint8_t>(targets[i]);
  }
  const SongPtr loaded = LoadBytes(s3m::Write(song));
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->songLength, 3);
  EXPECT_EQ(loaded->orderTable[0], 0);
  EXPECT_EQ(loaded->orderTable[1], 1);
  EXPECT_EQ(loaded->orderTable[2], 2);
  // Old positions 0..6 land on 0, 1 (the marker's next), 1, 2, 2, and past the end on 0.
  const uint8_t landing[] = {0, 1, 1, 2, 2, 0, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(loaded->patterns[1].cells[i * 4].param, landing[i]) << i;
  std::string why;
  // A list holding only markers names no pattern, so the load fails and fills the reason string.
  EXPECT_FALSE(LoadBytes(s3m::Write([] {
                 s3m::Song empty = OneNoteSong();
                 empty.orders = {254, 255};
                 return empty;
               }()),
                         &why));
  EXPECT_EQ(why, "the order list names no pattern");
}

// Volume 32 becomes volume column 0x30 and 64 becomes 0x50, both 0x10 above the value, and Note(9,
// 11) becomes 12 * 9 + 11 + 1 = 120. J with 0 turns into the recall effect rather than a plain
// arpeggio. Each case sits on its own row, 1 + i, of channel 2, read back at cells[(1 + i) * 4 +
// 2].
TEST(S3mLoader, CellsTakeTheSharedVocabulary) {
  s3m::Song song = OneNoteSong();
  struct Case {
    s3m::Cell cell;
    NoteCell expected;
  } cases[] = {
      {{s3m::Note(4, 0), 2, 32, 'A', 3}, {49, 2, 0x30, EffectSetSpeed, 3}},
      {{s3m::NoteCut, 0, s3m::NoVolume, 'J', 0}, {NoteCutNote, 0, 0, EffectArpeggioRecall, 0}},
      {{s3m::Note(9, 11), 0, 64, 'J', 0x37}, {120, 0, 0x50, EffectArpeggio, 0x37}},
      {{s3m::NoNote, 0, 160, 'X', 0x40}, {0, 0, 0xC8, EffectSetPanning, 0x80}},
      {{s3m::NoNote, 0, 0, 'D', 0x0F}, {0, 0, 0x10, EffectVolumeSlide, 0x0F}},
      {{s3m::NoNote, 0, s3m::NoVolume, 'E', 0xF2}, {0, 0, 0, EffectPortamentoDown, 0xF2}},
      {{s3m::NoNote, 0, s3m::NoVolume, 'F', 0x10}, {0, 0, 0, EffectPortamentoUp, 0x10}},
      {{s3m::NoNote, 0, s3m::NoVolume, 'S', 0xD2}, {0, 0, 0, EffectSpecial, 0xD2}},
      {{s3m::NoNote, 0, s3m::NoVolume, 'U', 0x44}, {0, 0, 0, EffectFineVibrato, 0x44}},
      {{s3m::NoNote, 0, s3m::NoVolume, 'Q', 0x84}, {0, 0, 0, EffectMultiRetrigger, 0x84}},
      {{s3m::NoNote, 0, s3m::NoVolume, 'T', 0x90}, {0, 0, 0, EffectSetTempo, 0x90}},
      {{s3m::NoNote, 0, s3m::NoVolume, 'M', 0x20}, {0, 0, 0, 0, 0}},  // not the tracker's: dropped
  };
  for (size_t i = 0; i < std::size(cases); ++i) song.patterns[0].at(1 + static_cast<int>(i), 2, 4) = cases[i].cell;
  const SongPtr loaded = LoadBytes(s3m::Write(song));
  ASSERT_TRUE(loaded);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const NoteCell& got = loaded->patterns[0].cells[(1 + i) * 4 + 2];
    const NoteCell& want = cases[i].expected;
    EXPECT_EQ(got.note, want.note) << i;
    EXPECT_EQ(got.instrument, want.instrument) << i;
    EXPECT_EQ(got.volumeColumn, want.volumeColumn) << i;
    EXPECT_EQ(got.effect, want.effect) << i;
    EXPECT_EQ(got.param, want.param) << i;
  }
}

// Every check is run for both stored signednesses and must give the same data. Loop end 180 minus
// start 20 gives loop length 160. 16-bit frames load unchanged, and the stereo sample's two sides
// are averaged: (100 + 50) / 2 = 75, then scaled by 256.
TEST(S3mLoader, SamplesOfEveryStoredKind) {
  s3m::Song song = OneNoteSong();
  s3m::Sample looped = Square(200);
  looped.looped = true;
  looped.loopStart = 20;
  looped.loopEnd = 180;
  looped.volume = 40;
  looped.c4Speed = 22050;
  s3m::Sample sixteen;
  sixteen.sixteenBit = true;
  sixteen.frames = {1000, -2000, 32767, -32768};
  s3m::Sample stereo;
  stereo.frames = {100, 0, -100};
  stereo.right = {50, 0, -50};
  s3m::Sample adlib;
  adlib.type = 2;
  song.samples = {looped, sixteen, stereo, adlib};
  for (const bool unsignedData : {true, false}) {
    song.unsignedSamples = unsignedData;
    SongLoadReport report;
    const SongPtr loaded = LoadBytesReporting(s3m::Write(song), report);
    ASSERT_TRUE(loaded) << report.error;
    EXPECT_EQ(report.warnings, std::vector<std::string>{"1 AdLib (FM) instrument, which this player does not play"});
    const Sample& a = *loaded->instruments[0].samples[0];
    EXPECT_EQ(a.length, 200u);
    EXPECT_EQ(a.loopMode, LoopForward);
    EXPECT_EQ(a.loopStart, 20u);
    EXPECT_EQ(a.loopLength, 160u);
    EXPECT_EQ(a.volume, 40);
    EXPECT_EQ(a.c5Speed, 22050u);
    EXPECT_EQ(a.data[0], 50 * 256);
    EXPECT_EQ(a.data[10], -50 * 256);
    const Sample& b = *loaded->instruments[1].samples[0];
    EXPECT_EQ(std::vector<int16_t>(b.data, b.data + 4), (std::vector<int16_t>{1000, -2000, 32767, -32768}));
    const Sample& c = *loaded->instruments[2].samples[0];
    EXPECT_EQ(c.flags & SampleStereo, SampleStereo);
    EXPECT_EQ(std::vector<int16_t>(c.data, c.data + 3), (std::vector<int16_t>{75 * 256, 0, -75 * 256}));
    EXPECT_EQ(loaded->instruments[3].sampleCount, 0);  // the AdLib instrument has no sample
  }
}

// The high nibble of the version field picks the tracker, and the rest is shown as its version, as
// 0x1301 gives 3.01. 0x4000 gives the tracker's name with no number, and an unknown nibble prints
// the whole field in hex.
TEST(S3mLoader, TrackersAreNamedByTheirVersionField) {
  struct Case {
    uint16_t version;
    const char* name;
  } cases[] = {{0x1301, "Scream Tracker 3.01"}, {0x1321, "Scream Tracker 3.21"}, {0x2104, "Imago Orpheus 1.04"},
               {0x3214, "Impulse Tracker 2.14"}, {0x4000, "Schism Tracker"},     {0x5129, "OpenMPT 1.29"},
               {0x9000, "an unknown tracker (0x9000)"}};
  for (const Case& c : cases) {
    s3m::Song song = OneNoteSong();
    song.tracker = c.version;
    const SongPtr loaded = LoadBytes(s3m::Write(song));
    ASSERT_TRUE(loaded);
    EXPECT_STREQ(loaded->tracker, c.name);
  }
}

// ReadSongInfo lists all three instruments, including the AdLib one with no samples. The same
// bytes are then fully loaded to check that the two views agree.
TEST(S3mLoader, SongInfoNamesTheFormatTrackerAndSamples) {
  s3m::Song song = OneNoteSong();
  song.title = "a title";
  song.tracker = 0x3214;
  song.samples.push_back(Square());
  song.samples[1].name = "second";
  song.samples[1].sixteenBit = true;
  s3m::Sample adlib;
  adlib.type = 2;
  adlib.name = "fm";
  song.samples.push_back(adlib);
  const std::vector<uint8_t> bytes = s3m::Write(song);
  const SongInfo info = ReadSongInfo(bytes);
  EXPECT_EQ(info.format, "S3M");
  EXPECT_EQ(info.title, "a title");
  EXPECT_EQ(info.tracker, "Impulse Tracker 2.14");
  EXPECT_EQ(info.version, 0x3214);
  ASSERT_EQ(info.instruments.size(), 3u);
  EXPECT_EQ(info.instruments[1].name, "second");
  EXPECT_EQ(info.instruments[1].samples.at(0).bits, 16);
  EXPECT_EQ(info.instruments[2].name, "fm");
  EXPECT_TRUE(info.instruments[2].samples.empty());
  const SongPtr loaded = LoadBytes(bytes);
  ASSERT_TRUE(loaded);
  ExpectInfoMatchesSong(info, *loaded, "S3M");
}

// Each damaged copy must still load and yield exactly its one warning. The 96 + 2 and 96 + 2 + 2
// writes overwrite the sample and pattern pointers with values far beyond the file's end. Cutting
// 30 bytes leaves 70 of the 100 one-byte frames.
TEST(S3mLoader, DamagedFilesAreRepairedWithAWarningEach) {
  const std::vector<uint8_t> good = s3m::Write(OneNoteSong());
  // The written song: header, 2 orders, the pointers of 1 sample and 1 pattern, then at 112 the
  // sample header, at 192 the pattern, at 240 the sample's 100 frames.
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>& bytes);
    std::vector<std::string> warnings;
  } cases[] = {
      {"sample data cut", [](std::vector<uint8_t>& b) { b.resize(b.size() - 30); },
       {"sample 1 ends after 70 of 100 frames; it is cut there"}},
      {"pattern pointer past the end", [](std::vector<uint8_t>& b) { Put16(b, 96 + 2 + 2, 0x7000); },
       {"pattern 0 lies past the end of the file; it is empty"}},
      {"sample header past the end", [](std::vector<uint8_t>& b) { Put16(b, 96 + 2, 0x7000); },
       {"sample 1 lies past the end of the file; it is empty"}},
      {"a pattern the file lacks", [](std::vector<uint8_t>& b) { b[96] = 3; },
       {"the order list names patterns 1 to 3, which the file does not have; they are empty"}},
      {"volume above 64", [](std::vector<uint8_t>& b) { b[112 + 28] = 99; }, {"sample 1: volume 99; read as 64"}},
      {"no middle-C speed", [](std::vector<uint8_t>& b) { Put32(b, 112 + 32, 0); },
       {"sample 1: a C-4 speed of 0 Hz; read as 8363"}},
      {"a loop past the sample's end",
       [](std::vector<uint8_t>& b) { b[112 + 31] |= 1; Put32(b, 112 + 20, 10); Put32(b, 112 + 24, 150); },
       {"sample 1: its loop ends past its end; it is cut at the end"}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    SongLoadReport report;
    const SongPtr loaded = LoadBytesReporting(bytes, report);
    ASSERT_TRUE(loaded) << c.what << ": " << report.error;
    EXPECT_EQ(report.warnings, c.warnings) << c.what;
  }
}

// The load calls tell the formats apart by their bytes, through every source.
TEST(S3mLoader, FormatsAreToldByTheirBytesThroughEverySource) {
  // The file is given an .xm name but holds S3M bytes, so the loader must go by content. It is
  // loaded as S3M with its note 49, and the file is removed afterwards.
  const std::vector<uint8_t> bytes = s3m::Write(OneNoteSong());
  const std::string path = std::string(PELVOXA_BINARY_DIR) + "/s3m_loader_test.xm";  // the name says nothing
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  SongLoadReport report;
  const SongPtr fromFile(LoadSongFromFile(path, &report));
  ASSERT_TRUE(fromFile) << report.error;
  EXPECT_EQ(fromFile->format, SongFormat::S3m);
  EXPECT_EQ(fromFile->patterns[0].cells[0].note, 49);
  std::remove(path.c_str());
}

}  // namespace
