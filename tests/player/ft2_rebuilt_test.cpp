// The tracker's behaviours that its public test modules show but the shared suite lacks, and those
// that probes against the tracker's rules turned up: each rebuilt as a tiny song with the XM
// writer, loaded through the loader and stepped tick by tick under the ft2 profile (and under the
// player's own rules where they part).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pelvoxa/load.h"
#include "player/replay/effects.h"
#include "player/replay/playback_flags.h"
#include "player/replay/replayer.h"
#include "player/replay/sequencer.h"
#include "tests/support/song_bytes.h"
#include "tools/writers/xm_writer.h"

namespace {

constexpr uint8_t C4 = 49;
constexpr int32_t C4Period = 4608;  // linear scale
constexpr auto Ft2 = PlaybackProfile::Ft2;
constexpr auto Native = PlaybackProfile::Native;

xm::Cell Command(uint8_t effect, uint8_t param) { return {0, 0, 0, effect, param}; }
xm::Cell Note(uint8_t note, uint8_t instrument, uint8_t effect = 0, uint8_t param = 0) {
  return {note, instrument, 0, effect, param};
}

// A song of `channels` channels, speed 6, with one instrument: a looped square wave at volume 64.
struct Written {
  explicit Written(int channels) {
    song.channels = channels;
    xm::Sample sample;
    for (int i = 0; i < 64; ++i) sample.frames.push_back(i < 32 ? 8000 : -8000);
    sample.sixteenBit = true;
    sample.loopLength = 64;
    sample.loopType = 1;
    xm::Instrument instrument;
    instrument.samples.push_back(sample);
    song.instruments.push_back(instrument);
  }
  // Adds an empty pattern of `rows` rows at the end of the order list.
  int AddPattern(int rows) {
    xm::Pattern pattern;
    pattern.rows = rows;
    pattern.cells.assign(static_cast<size_t>(rows * song.channels), xm::Cell{});
    song.patterns.push_back(pattern);
    const int number = static_cast<int>(song.patterns.size()) - 1;
    if (number > 0) song.orders.push_back(static_cast<uint8_t>(number));
    return number;
  }
  xm::Cell& At(int pattern, int row, int channel) {
    return song.patterns[static_cast<size_t>(pattern)].at(row, channel, song.channels);
  }
  SongPtr Load() const {
    std::string why;
    SongPtr loaded = LoadBytes(xm::Write(song), &why);
    EXPECT_TRUE(loaded) << why;
    return loaded;
  }
  xm::Song song;
};

// A loaded song stepped tick by tick under a profile.
struct Stepped {
  Stepped(const Written& written, PlaybackProfile profile) : song(written.Load()), replayer(std::make_unique<Replayer>()) {
    replayer->flags = FlagsOf(profile);
    if (song) ResetReplayer(*replayer, song.get());
  }
  // Runs `ticks` ticks; returns (order position, row) at each row start, once per start.
  std::vector<std::pair<int, int>> RowStarts(int ticks) {
    std::vector<std::pair<int, int>> starts;
    for (int t = 0; t < ticks; ++t) {
      const bool rowStart = replayer->tick == 0;
      SongTick(*replayer);
      if (rowStart) starts.emplace_back(replayer->orderPosition, replayer->row);
    }
    return starts;
  }
  // Runs `ticks` ticks; returns a channel's field after each.
  template <typename Field>
  std::vector<int32_t> Trace(int ticks, int channel, Field field) {
    std::vector<int32_t> values;
    for (int t = 0; t < ticks; ++t) {
      SongTick(*replayer);
      values.push_back(field(replayer->channels[channel]));
    }
    return values;
  }
  SongPtr song;
  std::unique_ptr<Replayer> replayer;
};

using Rows = std::vector<std::pair<int, int>>;

// How many ticks each row start lasted, from the row starts of consecutive ticks.
std::vector<int> RowLengths(Stepped& run, int ticks) {
  std::vector<int> lengths;
  for (int t = 0; t < ticks; ++t) {
    if (run.replayer->tick == 0) lengths.push_back(0);
    SongTick(*run.replayer);
    ++lengths.back();
  }
  return lengths;
}

}  // namespace

// Several pattern delays on one row: the rightmost channel's counts, even EE0 (the public module
// PatternDelays, whose second pattern tests an extension the tracker ignores).
TEST(Ft2Rebuilt, RightmostPatternDelayCounts) {
  Written written(3);
  written.AddPattern(4);
  written.At(0, 0, 0) = Command(EffectExtended, 0xE2);
  written.At(0, 0, 1) = Command(EffectExtended, 0xE1);  // rightmost: one repetition
  written.At(0, 1, 0) = Command(EffectExtended, 0xE3);
  written.At(0, 1, 2) = Command(EffectExtended, 0xE0);  // rightmost, and 0: none
  written.At(0, 2, 2) = Command(EffectExtended, 0xE1);
  Stepped run(written, Ft2);
  EXPECT_EQ(RowLengths(run, 30), (std::vector<int>{12, 6, 12}));
}

// A pattern delay on a row that also breaks, jumps or loops: the tracker goes to the target after
// the row's first pass and plays the repetitions there without reading it, so the row after the
// target comes next. The player's own rules repeat the row and then play the target.
TEST(Ft2Rebuilt, PatternDelayPassesTheJumpTarget) {
  struct Case {
    const char* what;
    uint8_t effect;
    uint8_t param;
    Rows ft2;     // row starts after the delayed row (0, 1)
    Rows native;
  };
  const Case cases[] = {
      {"break to row 3", EffectPatternBreak, 0x03, {{1, 4}, {1, 5}}, {{1, 3}, {1, 4}}},
      {"jump to order 2", EffectPositionJump, 0x02, {{2, 1}, {2, 2}}, {{2, 0}, {2, 1}}},
      {"break to the last row", EffectPatternBreak, 0x07, {{2, 0}, {2, 1}}, {{1, 7}, {2, 0}}},
  };
  for (const Case& c : cases) {
    for (const auto profile : {Ft2, Native}) {
      Written written(2);
      for (int p = 0; p < 3; ++p) written.AddPattern(8);
      written.At(0, 1, 0) = Command(EffectExtended, 0xE1);
      written.At(0, 1, 1) = Command(c.effect, c.param);
      Stepped run(written, profile);
      const Rows starts = run.RowStarts(6 + 12 + 12);
      const Rows expected = {{0, 0}, {0, 1}, (profile == Ft2 ? c.ft2 : c.native)[0], (profile == Ft2 ? c.ft2 : c.native)[1]};
      EXPECT_EQ(starts, expected) << c.what << ", " << ProfileName(profile);
    }
  }
  // E60 on row 1, E61 beside EE1 on row 3: the loop goes back past row 1, to row 2; on the second
  // pass the loop is spent and row 3 is delayed once more.
  Written loop(2);
  loop.AddPattern(8);
  loop.At(0, 1, 0) = Command(EffectExtended, 0x60);
  loop.At(0, 3, 0) = Command(EffectExtended, 0x61);
  loop.At(0, 3, 1) = Command(EffectExtended, 0xE1);
  Stepped ft2(loop, Ft2);
  EXPECT_EQ(RowLengths(ft2, 6 * 9), (std::vector<int>{6, 6, 6, 12, 6, 12, 6}));
  Stepped again(loop, Ft2);
  EXPECT_EQ(again.RowStarts(6 * 9), (Rows{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 2}, {0, 3}, {0, 4}}));
}

// 1xx, 2xx, E1x, E2x, X1x and X2x keep six memories of their own (the public module
// Porta-LinkMem): channel 0 leans on the memories, channel 1 spells every parameter out, and the
// two must slide alike on every tick. A memory shared with any other would part them.
TEST(Ft2Rebuilt, PortamentoMemoriesAreSeparate) {
  struct Row {
    xm::Cell remembered;
    xm::Cell spelled;
  };
  const xm::Cell none{};
  const Row rows[] = {
      {Command(EffectExtended, 0x13), Command(EffectExtended, 0x13)},
      {Command(EffectExtended, 0x10), Command(EffectExtended, 0x13)},
      {Command(EffectExtraFinePortamento, 0x10), none},  // X1 has no memory yet
      {Command(EffectExtended, 0x20), none},             // nor E2
      {Command(EffectPortamentoUp, 0x00), none},         // nor 1xx
      {Command(EffectPortamentoDown, 0x00), none},       // nor 2xx
      {Command(EffectExtraFinePortamento, 0x2F), Command(EffectExtraFinePortamento, 0x2F)},
      {Command(EffectExtended, 0x20), none},  // X2F fed no E2 memory
      {Command(EffectExtended, 0x10), Command(EffectExtended, 0x13)},
      {Command(EffectExtraFinePortamento, 0x20), Command(EffectExtraFinePortamento, 0x2F)},
      {Command(EffectPortamentoUp, 0x01), Command(EffectPortamentoUp, 0x01)},
      {Command(EffectPortamentoUp, 0x00), Command(EffectPortamentoUp, 0x01)},
      {Command(EffectPortamentoDown, 0x00), none},  // 1xx fed no 2xx memory
      {Command(EffectPortamentoDown, 0x02), Command(EffectPortamentoDown, 0x02)},
      {Command(EffectPortamentoUp, 0x00), Command(EffectPortamentoUp, 0x01)},
      {Command(EffectPortamentoDown, 0x00), Command(EffectPortamentoDown, 0x02)},
      {Command(EffectExtraFinePortamento, 0x10), none},  // still no X1 memory
      {Command(EffectExtraFinePortamento, 0x12), Command(EffectExtraFinePortamento, 0x12)},
      {Command(EffectExtended, 0x10), Command(EffectExtended, 0x13)},  // E1 keeps 3, not X1's 2
      {Command(EffectExtraFinePortamento, 0x10), Command(EffectExtraFinePortamento, 0x12)},
  };
  constexpr int RowCount = static_cast<int>(std::size(rows)) + 1;
  Written written(2);
  written.AddPattern(RowCount);
  written.At(0, 0, 0) = Note(C4, 1);
  written.At(0, 0, 1) = Note(C4, 1);
  for (int r = 1; r < RowCount; ++r) {
    written.At(0, r, 0) = rows[r - 1].remembered;
    written.At(0, r, 1) = rows[r - 1].spelled;
  }
  Stepped run(written, Ft2);
  std::vector<int32_t> remembered, spelled;
  for (int t = 0; t < 6 * RowCount; ++t) {
    SongTick(*run.replayer);
    remembered.push_back(run.replayer->channels[0].period);
    spelled.push_back(run.replayer->channels[1].period);
  }
  EXPECT_EQ(remembered, spelled);
  // -12 -12 +15 -12 +15 -20 -20 +40 -20 +40 -2 -12 -2 linear units from C-4.
  EXPECT_EQ(remembered.back(), C4Period - 2);
}

// A probe of E9x, ECx and EDx on one channel, after which both peer players agreed and we did not:
// EC0 cuts the note at the row start, so the retriggers of the next row are silent, and a delayed
// instrument number brings the sample's volume back on its tick. By the player's own rules EC0
// does nothing.
TEST(Ft2Rebuilt, NoteCutZeroCutsAtTheRowStart) {
  Written written(1);
  written.AddPattern(4);
  written.At(0, 0, 0) = Note(C4, 1, EffectExtended, 0x92);
  written.At(0, 1, 0) = Command(EffectExtended, 0xC0);
  written.At(0, 2, 0) = Command(EffectExtended, 0x93);
  written.At(0, 3, 0) = {0, 1, 0, EffectExtended, 0xD2};
  const auto volume = [](const Channel& c) { return c.volume; };
  const auto triggered = [](const Channel& c) { return (c.updateFlags & TriggerNote) ? 1 : 0; };
  Stepped ft2(written, Ft2);
  EXPECT_EQ(ft2.Trace(24, 0, volume), (std::vector<int32_t>{64, 64, 64, 64, 64, 64, 0, 0, 0, 0, 0, 0,  //
                                                            0,  0,  0,  0,  0,  0,  0, 0, 64, 64, 64, 64}));
  Stepped retriggers(written, Ft2);
  EXPECT_EQ(retriggers.Trace(24, 0, triggered), (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0,  //
                                                                      0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}));
  Stepped native(written, Native);
  const std::vector<int32_t> nativeVolume = native.Trace(12, 0, volume);
  EXPECT_EQ(nativeVolume[6], 64);
}
