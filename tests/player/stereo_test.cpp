// Stereo placement through the whole path (replayer, mixer, PCM): panning 0 is the left output value
// (the first of each frame), 255 the right.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "player/replay/effects.h"
#include "pelvoxa/render.h"
#include "tests/support/tiny_song.h"

namespace {

struct SideLevels {
  int64_t left = 0;
  int64_t right = 0;
};

SideLevels RenderHardPanned(uint8_t panning) {
  TinySong tiny(1);
  tiny.AddInstrument(1000);
  tiny.Cell(0, 0) = {49, 1, 0, EffectSetPanning, panning};
  Song* song = tiny.Start();
  SideLevels levels;
  const RenderResult result = RenderSong(song, MixRate / 4, [&levels](const int16_t* pcm, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
      levels.left += std::abs(pcm[2 * i]);
      levels.right += std::abs(pcm[2 * i + 1]);
    }
    return true;
  });
  EXPECT_EQ(result.end, RenderEnd::Limit);
  return levels;
}

}  // namespace

TEST(Stereo, HardPannedNotesComeOutOnTheirSide) {
  const SideLevels right = RenderHardPanned(255);
  EXPECT_EQ(right.left, 0);
  EXPECT_GT(right.right, 1000000);
  const SideLevels left = RenderHardPanned(0);
  EXPECT_GT(left.left, 1000000);
  EXPECT_EQ(left.right, 0);
}
