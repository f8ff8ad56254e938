// The block path without device or thread: FillBlock's ticks, runs, song time and stamps, and the
// sequencer behaviour it exposes (tempo, speed 0, pattern delay, restart, rows past a pattern).
#include <gtest/gtest.h>

#include <vector>

#include "pelvoxa/player.h"
#include "pelvoxa/song.h"
#include "player/output/output.h"
#include "player/replay/effects.h"
#include "player/replay/replayer.h"
#include "player/replay/sequencer.h"
#include "tests/support/built_song.h"

namespace {

struct RowStart {
  int64_t frame;
  int32_t order;
  int32_t row;
  bool operator==(const RowStart&) const = default;
};

std::vector<RowStart> rowStarts;
std::vector<int64_t> tickFrames;

void RecordingTick(Replayer& replayer) {
  const bool rowStart = replayer.tick == 0;
  tickFrames.push_back(replayer.framesMixed);
  SongTick(replayer);
  if (rowStart) rowStarts.push_back({replayer.framesMixed, replayer.orderPosition, replayer.row});
}

class BlockPath : public ::testing::Test {
 protected:
  void TearDown() override { StopPlayback(state()); }
  Player::State& state() { return player.state(); }
  Output& output() { return player.state().output; }
  // Fills blocks of the song from its start, recording every tick and row start.
  void FillBlocks(Song* song, int blocks) {
    rowStarts.clear();
    tickFrames.clear();
    PrepareRingWithoutDevice(state(), song);
    state().replayer.tickHandler = RecordingTick;
    for (int b = 0; b < blocks; ++b) FillBlock(state());
  }
  Player player;
};

TEST(Tempo, FramesPerTickForEveryBpm) {
  Replayer replayer;
  for (int bpm = 1; bpm <= 255; ++bpm) {
    SetSongBpm(replayer, bpm);
    EXPECT_EQ(replayer.framesPerTick, 110250 / bpm) << bpm << " BPM";
  }
}

// At 125 BPM a tick is 882 frames: each 884-frame block is cut into runs that add 19 or 20 ms.
TEST_F(BlockPath, WholeRingAt125Bpm) {
  BuiltSong built(4, 4, 125);
  FillPlainSong(built, 2, 64);
  Song* song = built.get();
  FillBlocks(song, BlockCount);
  EXPECT_EQ(output().fillIndex.load(), 0);
  EXPECT_EQ(output().stamps[0].time.load(), 19);
  EXPECT_EQ(output().stamps[BlockCount - 1].time.load(), 1904);
  EXPECT_EQ(state().replayer.timeMs, 1904);
  EXPECT_EQ(state().replayer.framesMixed, RingFrames);
  for (int b = 0; b < BlockCount; ++b) {
    // The row whose first tick lies inside the frames mixed so far; 3528 frames a row.
    const int64_t mixed = int64_t{BlockFrames} * (b + 1);
    EXPECT_EQ(output().stamps[b].row.load(), (mixed - 1) / 3528) << "block " << b;
    EXPECT_EQ(output().stamps[b].order.load(), 0) << "block " << b;
    if (b > 0) {
      EXPECT_GE(output().stamps[b].time.load() - output().stamps[b - 1].time.load(), 19);
    }
  }
  for (size_t i = 0; i < tickFrames.size(); ++i) ASSERT_EQ(tickFrames[i], 882 * int64_t(i));
}

TEST_F(BlockPath, TempoChangeSetsLengthOfItsOwnTick) {
  BuiltSong built(2, 1, 125);
  FillPlainSong(built, 1, 8);
  built.Cell(0, 1, 1) = NoteCell{0, 0, 0, EffectSetSpeedTempo, 255};
  FillBlocks(built.get(), 3);
  // Row 1's tick sets 255 BPM (432 frames a tick), and the frames right after it follow already.
  const std::vector<int64_t> expected{0, 882, 1314, 1746, 2178, 2610};
  ASSERT_GE(tickFrames.size(), expected.size());
  EXPECT_EQ(std::vector<int64_t>(tickFrames.begin(), tickFrames.begin() + 6), expected);
}

TEST_F(BlockPath, SpeedZeroMakesEveryTickARow) {
  BuiltSong built(2, 6, 125);
  FillPlainSong(built, 1, 8);
  built.Cell(0, 0, 0) = NoteCell{0, 0, 0, EffectSetSpeedTempo, 0};
  FillBlocks(built.get(), 3);
  const std::vector<RowStart> expected{{0, 0, 0}, {882, 0, 1}, {1764, 0, 2}};
  ASSERT_GE(rowStarts.size(), 3u);
  EXPECT_EQ(std::vector<RowStart>(rowStarts.begin(), rowStarts.begin() + 3), expected);
}

TEST_F(BlockPath, PatternDelayLengthensRow) {
  BuiltSong built(2, 4, 125);
  FillPlainSong(built, 1, 8);
  built.Cell(0, 0, 1) = NoteCell{0, 0, 0, EffectExtended, 0xE2};
  FillBlocks(built.get(), 20);
  ASSERT_GE(rowStarts.size(), 3u);
  EXPECT_EQ(rowStarts[1], (RowStart{12 * 882, 0, 1}));
  EXPECT_EQ(rowStarts[2], (RowStart{16 * 882, 0, 2}));
}

TEST_F(BlockPath, EndOfOrderListGoesToRestartPosition) {
  struct Case {
    int restart;
    std::vector<int32_t> orders;  // order position of each row start, two rows a pattern
  };
  const Case cases[] = {{1, {0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1}}, {7, {0, 0, 1, 1, 2, 2, 0, 0, 1}}};
  for (const Case& c : cases) {
    BuiltSong built(2, 1, 125);
    FillPlainSong(built, 3, 2);
    built.SetOrders({0, 1, 2}, c.restart);
    FillBlocks(built.get(), 11);
    ASSERT_GE(rowStarts.size(), c.orders.size());
    for (size_t i = 0; i < c.orders.size(); ++i) {
      EXPECT_EQ(rowStarts[i].order, c.orders[i]) << "restart " << c.restart << ", row start " << i;
    }
    StopPlayback(state());
  }
}

// A break into a shorter pattern lands past its last row: that row plays empty (its cells would lie
// outside the pattern's allocation), and the song moves on to the next order position.
TEST_F(BlockPath, RowPastShorterPatternPlaysEmpty) {
  BuiltSong built(2, 1, 125);
  built.AddPattern(4);
  built.AddPattern(2);
  built.AddPattern(4);
  built.SetOrders({0, 1, 2}, 0);
  built.Cell(0, 0, 0) = NoteCell{0, 0, 0, EffectPatternBreak, 0x10};
  FillBlocks(built.get(), 4);
  const std::vector<RowStart> expected{{0, 0, 0}, {882, 1, 10}, {1764, 2, 0}, {2646, 2, 1}};
  ASSERT_GE(rowStarts.size(), 4u);
  EXPECT_EQ(std::vector<RowStart>(rowStarts.begin(), rowStarts.begin() + 4), expected);
}

}  // namespace
