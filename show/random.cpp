// The show's random numbers: a PCG32 generator (64-bit LCG state, XSH-RR output), seeded by
// SeedRandom; RandomUpTo draws uniformly on 0..n by rejecting the biased top of the 32-bit range.
#include <cstdint>

#include "show/display.h"

namespace {

struct Pcg32 {
  uint64_t state = 0;
  static constexpr uint64_t Multiplier = 6364136223846793005ULL;
  static constexpr uint64_t Increment = 1442695040888963407ULL;

  void Seed(uint64_t seed) {
    state = 0;
    Next();
    state += seed;
    Next();
  }
  uint32_t Next() {
    const uint64_t old = state;
    state = old * Multiplier + Increment;
    const auto xorshifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
    const auto rotation = static_cast<uint32_t>(old >> 59);
    return (xorshifted >> rotation) | (xorshifted << ((32 - rotation) & 31));
  }
};

Pcg32 generator;

}  // namespace

void SeedRandom(uint32_t seed) { generator.Seed(seed); }

int RandomUpTo(int n) {
  if (n <= 0) return 0;
  const uint64_t range = static_cast<uint64_t>(n) + 1;
  // Largest multiple of range that fits in 2^32: draws at or above it would favour small results.
  const uint64_t limit = (uint64_t{1} << 32) / range * range;
  uint64_t draw;
  do {
    draw = generator.Next();
  } while (draw >= limit);
  return static_cast<int>(draw % range);
}
