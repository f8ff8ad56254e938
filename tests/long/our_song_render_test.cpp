// The intro's song rendered whole through the player: it ends where the timeline expects, never
// clips, holds no DC and no click, and every order position is heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelvoxa/default_player.h"
#include "pelvoxa/render.h"
#include "pelvoxa/load.h"

namespace {

constexpr int64_t FramesPerOrder = 64 * 4 * 882;  // 64 rows of 4 ticks of 882 frames: 5.12 s

TEST(OurSongRender, IsCleanAndAudibleAtEveryOrderPosition) {
  SongLoadReport report;
  Song* song = LoadSongFromFile(std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm", &report);
  ASSERT_NE(song, nullptr) << report.error;
  std::vector<int16_t> pcm;
  const RenderResult result = RenderSong(song, RenderUntilEnd, [&](const int16_t* block, int32_t frames) {
    pcm.insert(pcm.end(), block, block + 2 * static_cast<size_t>(frames));
    return true;
  });
  FreeSong(song);
  EXPECT_EQ(result.end, RenderEnd::SongEnd);
  // 14 orders of 64 rows and the last of 32: the order list comes back to its restart at 74.24 s.
  EXPECT_EQ(result.frames, 14 * FramesPerOrder + FramesPerOrder / 2);

  const int64_t frames = static_cast<int64_t>(pcm.size() / 2);
  for (int64_t start = 0, order = 0; start < frames; start += FramesPerOrder, ++order) {
    const int64_t end = std::min(frames, start + FramesPerOrder);
    double sum[2] = {0, 0}, squares = 0;
    int peak = 0, largestJump = 0;
    for (int64_t i = start; i < end; ++i)
      for (int side = 0; side < 2; ++side) {
        const int v = pcm[static_cast<size_t>(2 * i + side)];
        sum[side] += v;
        squares += static_cast<double>(v) * v;
        peak = std::max(peak, std::abs(v));
        if (i > 0) largestJump = std::max(largestJump, std::abs(v - pcm[static_cast<size_t>(2 * (i - 1) + side)]));
      }
    const double n = static_cast<double>(end - start);
    SCOPED_TRACE("order " + std::to_string(order));
    EXPECT_LT(peak, 29000) << "less than 1 dB of headroom";  // measured: 26904 at most
    EXPECT_GT(std::sqrt(squares / (2 * n)), 1000.0) << "too quiet";  // measured: 1782 at order 0
    EXPECT_LT(std::abs(sum[0] / n), 32.0) << "DC left";
    EXPECT_LT(std::abs(sum[1] / n), 32.0) << "DC right";
    // Noise drums at full tilt step by up to about 14000; a click on top of the mix goes beyond.
    EXPECT_LT(largestJump, 20000);
  }
}

}  // namespace
