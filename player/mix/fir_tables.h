// The coefficient tables of the filter kernels that one player mixes with: the 4-point cubic spline
// and the windowed sincs, one per range of steps. The player builds what its interpolation reads
// when playback or a render begins, on the thread that starts it, and keeps them for later plays;
// the mixer only reads them.
#pragma once

#include <cstdint>
#include <vector>

#include "pelvoxa/player.h"
#include "player/mix/kernels.h"

// The sinc kernels, one per range of steps (fir_tables.cpp lists them).
constexpr int SincTableCount = 9;

class FirTables {
 public:
  FirTables() = default;
  // The tables point into their own storage: never copied, never moved.
  FirTables(const FirTables&) = delete;
  FirTables& operator=(const FirTables&) = delete;

  // Builds the tables the interpolation reads (cubic: one; sinc: all of its ranges; the others
  // none) unless they are built already. Never while a thread mixes with them.
  void Prepare(Interpolation interpolation);

  // Null until Prepare built it.
  const FirTable* Cubic() const { return cubic_.coefficients.empty() ? nullptr : &cubic_.table; }
  // The windowed sinc for a voice moving by step (32.32, not negative) per output frame: above one
  // frame per output frame its cutoff falls with the step, so that what would fold back below the
  // output's Nyquist frequency is filtered out first. Null until Prepare built the sincs.
  const FirTable* SincFor(int64_t step) const;

 private:
  struct Built {
    std::vector<int16_t> coefficients;
    FirTable table;
  };
  Built cubic_;
  Built sinc_[SincTableCount];
};
