/*
 * Builds one table set holding both the cubic and sinc filters on first use, and points every
 * test's mix options at it.
 */
#include "tests/support/mix_options.h"

namespace {

struct BothFirTables : FirTables {
  BothFirTables() {
    Prepare(Interpolation::Cubic);
    Prepare(Interpolation::Sinc);
  }
};

}  // namespace

const FirTables& SharedFirTables() {
  static const BothFirTables tables;
  return tables;
}

MixOptions TestMixOptions(Interpolation interpolation, MixKernelSet set) {
  return {interpolation, MixKernelsOf(set), &SharedFirTables()};
}
