// Offline rendering and the song-end rule: where each kind of song ends, to the frame.
#include "pelvoxa/render.h"

#include <gtest/gtest.h>

#include <vector>

#include "pelvoxa/player.h"
#include "player/output/output.h"
#include "player/replay/effects.h"
#include "pelvoxa/song.h"
#include "tests/support/built_song.h"

namespace {

constexpr int64_t RowFrames = 882;  // speed 1 at 125 BPM

RenderResult Render(Song* song, int64_t frames = RenderUntilEnd) {
  int64_t received = 0;
  const RenderResult result = RenderSong(song, frames, [&](const int16_t*, int32_t count) {
    received += count;
    return true;
  });
  EXPECT_EQ(received, result.frames);
  return result;
}

// Songs of 4-row patterns at speed 1, one row per tick.
struct EndCase {
  const char* name;
  std::vector<uint8_t> orders;
  int restart;
  std::vector<std::tuple<int, int, uint8_t, uint8_t>> effects;  // pattern, row, effect, param
  int64_t rows;  // rows played before the song comes back to one already played
};

TEST(SongEnd, EndsWhereSongFirstReturns) {
  const EndCase cases[] = {
      {"order list runs out", {0, 1}, 0, {}, 8},
      {"restart position", {0, 1, 2}, 1, {}, 12},
      {"pattern loop replays rows", {0}, 0, {{0, 1, EffectExtended, 0x60}, {0, 2, EffectExtended, 0x62}}, 8},
      {"backward jump", {0, 1}, 0, {{1, 2, EffectPositionJump, 0}}, 7},
      {"forward break", {0, 1}, 0, {{0, 1, EffectPatternBreak, 0x02}}, 4},
      {"jump to itself", {0, 1, 2}, 0, {{1, 0, EffectPositionJump, 1}}, 5},
      // The loop starts at row 2 of order 0 and jumps there from order 1: each count of the loop
      // comes back to rows it played with another count; only the loop's end comes back for real.
      {"loop across a break",
       {0, 1},
       0,
       {{0, 2, EffectExtended, 0x60}, {0, 3, EffectPatternBreak, 0x00}, {1, 0, EffectExtended, 0x62}},
       22},
      // Two E61 share one loop start and re-arm its counter for ever: rows 1..3 then play in the
      // same state again.
      {"loop re-armed for ever",
       {0},
       0,
       {{0, 1, EffectExtended, 0x60}, {0, 2, EffectExtended, 0x61}, {0, 3, EffectExtended, 0x61}},
       6},
  };
  for (const EndCase& c : cases) {
    BuiltSong built(2, 1, 125);
    for (int i = 0; i < 3; ++i) built.AddPattern(4);
    built.SetOrders(c.orders, c.restart);
    for (const auto& [pattern, row, effect, param] : c.effects) {
      built.Cell(pattern, row, 1) = NoteCell{0, 0, 0, effect, param};
    }
    const RenderResult result = Render(built.get());
    EXPECT_EQ(result.end, RenderEnd::SongEnd) << c.name;
    EXPECT_EQ(result.frames, c.rows * RowFrames) << c.name;
  }
}

TEST(SongEnd, RowsOfLoopCountAgainAfterLoopIsDone) {
  BuiltSong built(2, 1, 125);
  built.AddPattern(4);
  built.SetOrders({0}, 0);
  built.Cell(0, 1, 0) = NoteCell{0, 0, 0, EffectExtended, 0x61};  // rows 0..1 twice
  built.Cell(0, 3, 0) = NoteCell{0, 0, 0, EffectPatternBreak, 0x01};  // then back to row 1: the end
  const RenderResult result = Render(built.get());
  EXPECT_EQ(result.end, RenderEnd::SongEnd);
  EXPECT_EQ(result.frames, 6 * RowFrames);
}

// However many passes are asked, a song that never ends is walked up to the one render cap.
TEST(SongEnd, PassesShareOneCap) {
  // Four 256-row patterns at speed 31 and 32 BPM: about 40 minutes before the order list runs out.
  BuiltSong built(2, 31, 32);
  FillPlainSong(built, 4, 256);
  Player player;
  EXPECT_EQ(player.SongLengthFrames(built.get(), 100), -1);
  EXPECT_EQ(player.state().replayer.framesMixed, RenderCapFrames);
  // Two passes of a short song fit and are counted as before.
  BuiltSong short_(2, 1, 125);
  FillPlainSong(short_, 2, 4);
  EXPECT_EQ(player.SongLengthFrames(short_.get(), 2), 16 * RowFrames);
}

TEST(RenderSong, FrameCountPlaysOnPastTheEnd) {
  BuiltSong built(2, 1, 125);
  FillPlainSong(built, 2, 4);
  const RenderResult result = Render(built.get(), 10001);
  EXPECT_EQ(result.end, RenderEnd::Limit);
  EXPECT_EQ(result.frames, 10001);
}

TEST(RenderSong, SinkCanStopIt) {
  BuiltSong built(2, 1, 125);
  FillPlainSong(built, 2, 4);
  int calls = 0;
  const RenderResult result = RenderSong(built.get(), RenderUntilEnd, [&](const int16_t*, int32_t) {
    return ++calls < 3;
  });
  EXPECT_EQ(result.end, RenderEnd::Stopped);
  EXPECT_EQ(result.frames, 2 * BlockFrames);
}

TEST(RenderSong, NullSong) { EXPECT_EQ(RenderSong(nullptr, 100, {}).end, RenderEnd::NoSong); }

TEST(RenderSong, ASecondRenderIsTheSameRender) {
  BuiltSong built(2, 1, 125);
  FillPlainSong(built, 2, 4);
  Song* song = built.get();
  Render(song);
  EXPECT_EQ(Render(song).frames, 8 * RowFrames);
}

}  // namespace
