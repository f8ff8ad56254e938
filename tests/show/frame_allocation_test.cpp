// The frame loop allocates nothing once the show is prepared: every frame of every phase runs on
// the static arrays and the display's own buffers. Counts C++ allocations while frames run.
#include <atomic>
#include <cstdlib>
#include <new>

#include "show/effects.h"
#include "show/resources.h"
#include "tests/show/scripted_position.h"
#include "tests/show/show_fixture.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The non-throwing forms must come from the same allocator, or a sanitizer sees new/free pairs.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
  counting = true;
  operator delete(operator new(16));
  counting = false;
  ASSERT_EQ(allocations.exchange(0), 1);

  ScriptedSongPosition position(100);
  counting = true;
  RunShow(position, nullptr);
  counting = false;
  EXPECT_EQ(ShowState, StateScroller | StateTrail);  // the pass went through to the end
  EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
