// MOD songs of 4 to 32 channels and S3M songs as Scream Tracker 3 and later trackers write them,
// built here with the writers, play to the lengths that the two widely used peer players agree on.
// The lengths were measured by hand outside the project: the songs are written to a folder when
// PELVOXA_WRITE_LENGTH_SONGS names one, and each peer rendered them there. A length agrees when it
// is within 20 ms of both peers'.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "tests/support/song_bytes.h"
#include "tools/writers/mod_writer.h"
#include "tools/writers/s3m_writer.h"

namespace {

std::vector<int8_t> SquareWave(int length, int period) {
  std::vector<int8_t> data;
  for (int i = 0; i < length; ++i) data.push_back(static_cast<int8_t>((i / (period / 2)) % 2 ? -60 : 60));
  return data;
}

// Four patterns of song flow the trackers agree on: notes on every channel, speed changes, a
// pattern loop, a pattern delay, a break into the middle of the next pattern and a jump forward.
mod::Song ModWithFlow(const std::string& tag, int channels, bool soundtracker = false) {
  mod::Song song;
  song.title = tag.empty() ? "soundtracker" : tag;
  song.tag = tag;
  song.channels = channels;
  song.soundtracker = soundtracker;
  song.orders = {0, 1, 2, 3, 1};
  song.patterns.resize(4);
  song.samples.push_back({"square", SquareWave(64, 16), 0, 64, 48, 0});
  song.samples.push_back({"once", SquareWave(2000, 40), 0, 0, 40, 0});
  for (int p = 0; p < 4; ++p) {
    for (int row = 0; row < 64; row += 4) {
      for (int c = 0; c < channels; ++c) {
        mod::Cell& cell = song.patterns[static_cast<size_t>(p)].at(row, c, channels);
        cell.period = mod::PeriodOf((row / 4 + c + p) % 36);
        cell.sample = static_cast<uint8_t>(1 + (c + row / 4) % 2);
      }
    }
  }
  // The first Soundtracker knew no flow effects: its song plays straight through at speed 6, and
  // a byte of 0 where the later trackers keep the restart position leaves its tempo alone.
  if (soundtracker) {
    song.restart = 0;
    return song;
  }
  const auto effect = [&](int p, int row, uint8_t e, uint8_t param) {
    mod::Cell& cell = song.patterns[static_cast<size_t>(p)].at(row, channels - 1, channels);
    cell.effect = e;
    cell.param = param;
  };
  effect(0, 8, 0xF, 3);       // speed 3
  effect(0, 24, 0xF, 8);      // speed 8
  effect(0, 40, 0xD, 0x16);   // break to row 16 of the next pattern
  effect(1, 18, 0xE, 0x60);   // loop start
  effect(1, 22, 0xE, 0x62);   // play rows 18..22 three times
  effect(1, 30, 0xE, 0xE3);   // the row four times
  effect(2, 10, 0xF, 5);
  effect(2, 33, 0xB, 3);      // jump to order 3
  effect(3, 50, 0xD, 0x00);   // on to order 4
  return song;
}

s3m::Song S3mWithFlow(uint16_t tracker, int channels) {
  s3m::Song song;
  song.title = "flow";
  song.tracker = tracker;
  song.channels.clear();
  // Left and right in turn; past 16 channels the later trackers name the sides' channels again.
  for (int c = 0; c < channels; ++c) song.channels.push_back(static_cast<uint8_t>((c / 2) % 8 + (c % 2 ? 8 : 0)));
  song.orders = {0, 254, 1, 2, 3, 255};
  song.speed = 5;
  song.tempo = 140;
  song.patterns.resize(4);
  s3m::Sample square;
  square.name = "square";
  for (int i = 0; i < 64; ++i) square.frames.push_back(i % 16 < 8 ? 60 : -60);
  square.looped = true;
  square.loopEnd = 64;
  song.samples.push_back(square);
  for (int p = 0; p < 4; ++p) {
    for (int row = 0; row < 64; row += 4) {
      for (int c = 0; c < channels; ++c) {
        s3m::Cell& cell = song.patterns[static_cast<size_t>(p)].at(row, c, channels);
        cell.note = s3m::Note(3 + (row / 16), (row / 4 + c) % 12);
        cell.instrument = 1;
        cell.volume = 48;
      }
    }
  }
  const auto effect = [&](int p, int row, char command, uint8_t info) {
    s3m::Cell& cell = song.patterns[static_cast<size_t>(p)].at(row, channels - 1, channels);
    cell.command = command;
    cell.info = info;
  };
  effect(0, 6, 'A', 3);
  effect(0, 20, 'T', 100);
  effect(0, 36, 'C', 0x12);   // break to row 12 of the next pattern
  effect(1, 16, 'S', 0xB0);   // loop start
  effect(1, 20, 'S', 0xB1);   // twice
  effect(1, 28, 'S', 0xE2);   // the row three times
  effect(2, 8, 'A', 7);
  effect(2, 40, 'B', 4);      // jump to old position 4: pattern 3
  return song;
}

void WriteIfAsked(const std::string& name, const std::vector<uint8_t>& bytes) {
  const char* folder = std::getenv("PELVOXA_WRITE_LENGTH_SONGS");
  if (folder == nullptr) return;
  FILE* file = std::fopen((std::string(folder) + "/" + name).c_str(), "wb");
  ASSERT_NE(file, nullptr) << name;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  double seconds;  // the length both peers agree on
};

void ExpectAgreedLengths(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    WriteIfAsked(c.name, c.bytes);
    SongLoadReport report;
    const SongPtr song = LoadBytesReporting(c.bytes, report);
    ASSERT_TRUE(song) << c.name << ": " << report.error;
    EXPECT_TRUE(report.warnings.empty()) << c.name;
    const double seconds = static_cast<double>(SongLengthFrames(song.get())) / MixRate;
    std::printf("%-24s %8.3f s (agreed %8.3f s)\n", c.name, seconds, c.seconds);
    EXPECT_NEAR(seconds, c.seconds, 0.02) << c.name;
  }
}

TEST(FormatLengths, ModsOfFourToThirtyTwoChannels) {
  ExpectAgreedLengths({
      {"flow_4ch_mk.mod", mod::Write(ModWithFlow("M.K.", 4)), 31.200},
      {"flow_6ch.mod", mod::Write(ModWithFlow("6CHN", 6)), 31.200},
      {"flow_8ch.mod", mod::Write(ModWithFlow("8CHN", 8)), 31.200},
      {"flow_16ch.mod", mod::Write(ModWithFlow("16CH", 16)), 31.200},
      {"flow_32ch.mod", mod::Write(ModWithFlow("32CH", 32)), 31.200},
      // StarTrekker plays no Exy command: its songs skip the loop and the row delay.
      {"flow_4ch_flt4.mod", mod::Write(ModWithFlow("FLT4", 4)), 27.820},
      {"flow_8ch_flt8.mod", mod::Write(ModWithFlow("FLT8", 8)), 27.820},
      {"flow_15_samples.mod", mod::Write(ModWithFlow("", 4, true)), 38.400},
  });
}

// One peer renders 24.549 s, as this player does, counting each tick of 2.5/tempo s in whole
// frames; the other computes 24.560 s from the exact tick. Both are within the tolerance.
TEST(FormatLengths, S3msOfScreamTracker3AndLaterTrackers) {
  ExpectAgreedLengths({
      {"flow_st320.s3m", s3m::Write(S3mWithFlow(0x1320, 4)), 24.549},
      {"flow_st321_16ch.s3m", s3m::Write(S3mWithFlow(0x1321, 16)), 24.549},
      {"flow_it214.s3m", s3m::Write(S3mWithFlow(0x3214, 8)), 24.549},
      {"flow_schism.s3m", s3m::Write(S3mWithFlow(0x4050, 6)), 24.549},
      {"flow_openmpt.s3m", s3m::Write(S3mWithFlow(0x5129, 32)), 24.549},
  });
}

}  // namespace
