// A song that does not come back to a played row within 30 minutes is rendered for exactly 30.
#include <gtest/gtest.h>

#include "pelvoxa/render.h"
#include "tests/support/built_song.h"

namespace {

TEST(RenderCap, StopsAfterThirtyMinutes) {
  // Four 256-row patterns at speed 31 and 32 BPM: about 40 minutes before the order list runs out.
  BuiltSong built(2, 31, 32);
  FillPlainSong(built, 4, 256);
  int64_t received = 0;
  const RenderResult result = RenderSong(built.get(), RenderUntilEnd, [&](const int16_t*, int32_t frames) {
    received += frames;
    return true;
  });
  EXPECT_EQ(result.end, RenderEnd::Cap);
  EXPECT_EQ(result.frames, RenderCapFrames);
  EXPECT_EQ(received, 30 * 60 * 44100);
}

}  // namespace
