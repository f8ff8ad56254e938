// MOD songs of 4 to 32 channels, S3M songs as Scream Tracker 3 and later trackers write them and IT
// songs as Impulse Tracker and the trackers after it write them,
// built here with the writers, play to the lengths that the two widely used peer players agree on.
// The lengths were measured by hand outside the project: the songs are written to a folder when
// PELVOXA_WRITE_LENGTH_SONGS names one, and each peer rendered them there. A length agrees when it
// is within 20 ms of both peers'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "tests/support/song_bytes.h"
#include "tools/writers/it_writer.h"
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

// The marks each tracker leaves in an IT file's header and what it writes beside the patterns.
enum class ItTracker { ImpulseTracker214, ImpulseTracker215, Schism, OpenMpt, ModPlug };

// IT's song flow: a skip marker and an end marker in the order list, patterns of 64, 32 and 100
// rows, speed and tempo changes (tempo slides up and down), a break into the middle of the next
// pattern, a pattern loop, a row delay (SEx) and a jump on, while instruments with new-note actions
// (continue, fade) keep notes ringing in background voices. The tempos the song settles on (150, 105,
// 125, 90) make whole frames of a tick at 44100 Hz, so that a player that counts ticks in whole
// frames and one that counts exact seconds agree within the tolerance. No S6x: the peers disagree on
// it (S63 on a row of speed 3 lengthens it by 3 ticks in one, as the tracker does, by 9 in the other).
it::Song ItWithFlow(ItTracker tracker, int channels) {
  it::Song song;
  song.title = "flow";
  song.channels = channels;
  song.flags = it::FlagStereo | it::FlagInstruments | it::FlagLinearSlides;
  song.speed = 5;
  song.tempo = 150;
  song.orders = {0, 254, 1, 2, 3, 255};
  for (int c = 0; c < channels; ++c) song.channelPanning[static_cast<size_t>(c)] = c % 2 ? 48 : 16;
  song.message = "flow of four patterns\nwith loops and delays\n";
  song.patterns.resize(4);
  song.patterns[1].rows = 32;
  song.patterns[3].rows = 100;

  it::Sample square;
  square.name = "square";
  for (int i = 0; i < 256; ++i) square.frames.push_back(static_cast<int16_t>(i % 32 < 16 ? 90 : -90));
  square.loop = true;
  square.loopEnd = 256;
  song.samples.push_back(square);
  it::Instrument ring;  // continues under the next note, fading once released
  ring.name = "ring";
  ring.newNoteAction = 1;
  ring.fadeout = 256;
  ring.volume.on = ring.volume.sustain = true;
  ring.volume.nodes = {{0, 64}, {10, 40}, {40, 0}};
  ring.volume.sustainStart = ring.volume.sustainEnd = 1;
  it::Instrument fade = ring;  // fades under the next note
  fade.name = "fade";
  fade.newNoteAction = 3;
  fade.duplicateCheckType = 1;  // the same note again cuts the old one
  song.instruments = {ring, fade};

  for (int p = 0; p < 4; ++p) {
    it::Pattern& pattern = song.patterns[static_cast<size_t>(p)];
    for (int row = 0; row < pattern.rows; row += 4) {
      for (int c = 0; c < channels; ++c) {
        it::Cell& cell = pattern.at(row, c, channels);
        cell.note = static_cast<int16_t>(48 + (row / 4 + c) % 12);
        cell.instrument = static_cast<uint8_t>(1 + (row / 4 + c) % 2);
        cell.volume = 48;
      }
    }
    pattern.at(pattern.rows - 2, 0, channels).note = it::NoteOff;
  }
  const auto effect = [&](int p, int row, char command, uint8_t param) {
    it::Cell& cell = song.patterns[static_cast<size_t>(p)].at(row, channels - 1, channels);
    cell.command = command;
    cell.param = param;
  };
  effect(0, 6, 'A', 3);
  effect(0, 20, 'T', 105);
  effect(0, 24, 'T', 0x1A);   // tempo up by 10 on each later tick: 105 + 2 x 10 = 125
  effect(0, 36, 'C', 0x12);   // break to row 18 of the next pattern (hexadecimal)
  effect(1, 19, 'S', 0xB0);   // loop start
  effect(1, 22, 'S', 0xB2);   // rows 19..22 three times
  effect(1, 26, 'S', 0xE2);   // the row three times
  effect(2, 8, 'A', 6);
  effect(2, 40, 'B', 4);      // jump to order 4: pattern 3, past the skip marker
  effect(3, 60, 'T', 0x07);   // tempo down by 7 on each later tick: 125 - 5 x 7 = 90

  switch (tracker) {
    case ItTracker::ImpulseTracker214:
      song.createdWith = song.compatibleWith = 0x0214;
      song.editHistory = 2;
      song.samples[0].compressed = true;
      break;
    case ItTracker::ImpulseTracker215:
      song.createdWith = song.compatibleWith = 0x0215;
      song.editHistory = 1;
      song.samples[0].compressed = song.samples[0].it215 = true;
      break;
    case ItTracker::Schism:
      song.createdWith = 0x1050;
      song.compatibleWith = 0x0214;
      song.editHistory = 1;
      song.samples[0].sixteenBit = true;
      for (int16_t& frame : song.samples[0].frames) frame = static_cast<int16_t>(frame * 256);
      break;
    case ItTracker::OpenMpt:
      song.createdWith = 0x5130;
      song.compatibleWith = 0x0214;
      song.reserved = {'O', 'M', 'P', 'T'};
      song.editHistory = 1;
      song.macros.assign(9 + 16 + 128, "");
      song.macros[0] = "FF";
      song.macros[9] = "F0F000z";
      song.patternNames = {"intro", "loop", "", "end"};
      song.channelNames.assign(static_cast<size_t>(channels), "");
      song.channelNames[0] = "lead";
      break;
    case ItTracker::ModPlug:
      song.createdWith = 0x0217;
      song.compatibleWith = 0x0200;
      std::fill(song.channelPanning.begin() + channels, song.channelPanning.end(), 0xFF);  // unused
      song.macros.assign(9 + 16 + 128, "");
      song.macros[0] = "FF";
      song.macros[9] = "F0F000z";
      song.patternNames = {"intro", "loop", "", "end"};
      break;
  }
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

// Measured by hand: the other peer renders each 21.993 s, as this player does; the first computes
// 22.010 s from the exact ticks (its render lasts 22.093 s, 0.1 s past the song's end, as with the
// MOD and S3M songs). Both name the trackers as this loader does, ModPlug Tracker by the panning of
// 0xFF it leaves in the channels it does not use.
TEST(FormatLengths, ItsOfImpulseTrackerAndLaterTrackers) {
  const struct {
    ItTracker tracker;
    int channels;
    const char* file;
    const char* name;
  } trackers[] = {
      {ItTracker::ImpulseTracker214, 4, "flow_it214.it", "Impulse Tracker 2.14"},
      {ItTracker::ImpulseTracker215, 8, "flow_it215.it", "Impulse Tracker 2.15"},
      {ItTracker::Schism, 6, "flow_schism.it", "Schism Tracker"},
      {ItTracker::OpenMpt, 16, "flow_openmpt.it", "OpenMPT 1.30"},
      {ItTracker::ModPlug, 4, "flow_modplug.it", "ModPlug Tracker 1.09 to 1.16"},
  };
  std::vector<Case> cases;
  for (const auto& t : trackers) {
    cases.push_back({t.file, it::Write(ItWithFlow(t.tracker, t.channels)), 21.993});
    SongLoadReport report;
    const SongPtr song = LoadBytesReporting(cases.back().bytes, report);
    ASSERT_TRUE(song) << t.file << ": " << report.error;
    EXPECT_STREQ(song->tracker, t.name) << t.file;
  }
  ExpectAgreedLengths(cases);
}

}  // namespace
