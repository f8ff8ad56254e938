// The portable kernel table: the loops of kernels_portable.h, which every processor runs.
#include "player/mix/kernels_portable.h"

namespace {

// Builds one frame reader's four segment kernels (steady, ramp, filtered steady, filtered ramp)
// from the portable loops, leaving the last entry null.
template <class Frame>
constexpr SegmentKernels KernelsOf() {
  return {portable::Steady<Frame>, portable::Ramp<Frame>, portable::FilteredSteady<Frame>,
          portable::FilteredRamp<Frame>, nullptr};
}

}  // namespace

// The FIR kernels come in seven tap counts, 4 to 64; ReaderFor picks one by indexing this list
// with the table's variant.
KernelTable PortableKernels() {
  using portable::FirFrame;
  // The last three entries are left null.
  return {
      "portable",
      KernelsOf<portable::NearestFrame>(),
      KernelsOf<portable::LinearFrame>(),
      {KernelsOf<FirFrame<4>>(), KernelsOf<FirFrame<16>>(), KernelsOf<FirFrame<24>>(), KernelsOf<FirFrame<32>>(),
       KernelsOf<FirFrame<40>>(), KernelsOf<FirFrame<48>>(), KernelsOf<FirFrame<64>>()},
      portable::Clear,
      portable::Convert,
      portable::ConvertShaped,
      nullptr,
      nullptr,
      nullptr,
  };
}
