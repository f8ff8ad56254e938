// The frame loop allocates nothing once the show is prepared: every frame of every phase runs on
// the static arrays and the display's own buffers. Counts C++ allocations while frames run.
#include <atomic>
#include <cstdlib>
#include <new>

#include "show/effects.h"
#include "show/resources.h"
#include "tests/show/scripted_position.h"
#include "tests/show/show_fixture.h"

#include "tests/support/counting_allocator.h"

namespace {

TEST_F(ShowTest, FramesOfEveryPhaseAllocateNothing) {
  // A first pass through the whole timeline lets every cache the text drawing keeps fill up.
  ScriptedSongPosition warmUp(100);
  RunShow(warmUp, nullptr);
  ResetShowVariables();
  SeedRandom(ShowSeed);
  InitBouncers();
  InitStars();
  InitTrail();

  // The count sees allocations: a direct call cannot be optimised away.
  countingAllocations = true;
  operator delete(operator new(16));
  countingAllocations = false;
  ASSERT_EQ(countedAllocations.exchange(0), 1);

  ScriptedSongPosition position(100);
  countingAllocations = true;
  RunShow(position, nullptr);
  countingAllocations = false;
  EXPECT_EQ(ShowState, StateScroller | StateTrail);  // the pass went through to the end
  EXPECT_EQ(countedAllocations.load(), 0);
}

}  // namespace
