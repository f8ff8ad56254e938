// RandomUpTo: every result in 0..n, n itself reachable, and the same sequence after the same seed.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "show/display.h"

namespace {

std::vector<int> Draws(uint32_t seed, int n, int count) {
  SeedRandom(seed);
  std::vector<int> draws;
  for (int i = 0; i < count; ++i) draws.push_back(RandomUpTo(n));
  return draws;
}

TEST(RandomTest, ResultsCoverZeroToNBothIncluded) {
  for (const int n : {1, 2, 200, 550}) {
    std::set<int> seen;
    for (const int draw : Draws(23452, n, 200000)) {
      ASSERT_GE(draw, 0);
      ASSERT_LE(draw, n);
      seen.insert(draw);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(n) + 1) << n;
  }
  for (const int draw : Draws(7, 0, 100)) EXPECT_EQ(draw, 0);
}

TEST(RandomTest, SameSeedSameSequence) {
  EXPECT_EQ(Draws(23452, 550, 1000), Draws(23452, 550, 1000));
  EXPECT_NE(Draws(23452, 550, 1000), Draws(23453, 550, 1000));
}

TEST(RandomTest, CoinIsFair) {
  int ones = 0;
  for (const int draw : Draws(23452, 1, 100000)) ones += draw;
  // Fifty thousand give or take six standard deviations (about 950).
  EXPECT_NEAR(ones, 50000, 950);
}

}  // namespace
