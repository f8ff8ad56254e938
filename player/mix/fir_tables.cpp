// Building the coefficient tables of the filter kernels: the 4-point cubic spline and the windowed
// sincs, one sinc per range of steps, in 16-bit fixed point.
#include "player/mix/fir_tables.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr int CubicPhaseBits = 12;
// Kaiser window shape: about 80 dB of stop-band attenuation.
constexpr double KaiserBeta = 8.0;

// A sinc for voices whose step is at most maxStep frames per output frame. Up to one frame per
// output frame the cutoff is the sample's own Nyquist frequency; above it, the output's, so the
// cutoff falls as 0.5 / maxStep cycles per sample frame, and the kernel widens with it (16 taps
// per octave of step, at most 64) to keep its transition band as narrow at the output. Fewer phases
// serve the wider kernels: what passes them is lower in frequency, so a coarser phase errs as little.
struct SincBank {
  double maxStep;
  int taps;
  FirVariant variant;
  int phaseBits;
};
constexpr SincBank SincBanks[] = {
    {1.0, 16, Fir16, 12}, {1.25, 24, Fir24, 11}, {1.5, 24, Fir24, 11}, {2.0, 32, Fir32, 11}, {2.5, 40, Fir40, 10},
    {3.0, 48, Fir48, 10}, {4.0, 64, Fir64, 10},  {6.0, 64, Fir64, 9},  {8.0, 64, Fir64, 9},
};
static_assert(std::size(SincBanks) == SincTableCount);

// Zeroth-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 64 && term > sum * 1e-17; ++k) {
    const double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
  }
  return sum;
}

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(Pi * x) / (Pi * x); }

// One row in fixed point: rounded, then the rounding's residue given to the largest tap, so that
// every row adds up to exactly FirUnity (a constant signal keeps its level at every phase).
void StoreRow(const std::vector<double>& weights, int16_t* row) {
  double total = 0.0;
  for (double w : weights) total += w;
  int32_t sum = 0;
  size_t largest = 0;
  for (size_t t = 0; t < weights.size(); ++t) {
    row[t] = static_cast<int16_t>(std::lround(weights[t] / total * FirUnity));
    sum += row[t];
    if (std::abs(weights[t]) > std::abs(weights[largest])) largest = t;
  }
  row[largest] = static_cast<int16_t>(row[largest] + (FirUnity - sum));
}

// Tap t of a row reads frame i + t for a position i + (taps / 2 - 1) + phase: the weights are the
// kernel at the distances from each tap's frame to the position. Each row is the kernel at the
// middle of its phase's span of fractions.
template <class Kernel>
FirTable Build(std::vector<int16_t>& coefficients, int taps, int phaseBits, FirVariant variant, Kernel kernel) {
  const int phases = 1 << phaseBits;
  coefficients.assign(static_cast<size_t>(phases) * taps, 0);
  std::vector<double> weights(static_cast<size_t>(taps));
  for (int p = 0; p < phases; ++p) {
    const double fraction = (p + 0.5) / phases;
    for (int t = 0; t < taps; ++t) weights[static_cast<size_t>(t)] = kernel(t - (taps / 2 - 1) - fraction);
    StoreRow(weights, coefficients.data() + static_cast<size_t>(p) * taps);
  }
  FirTable table;
  table.taps = taps;
  table.phaseShift = 32 - phaseBits;
  table.variant = variant;
  table.coefficients = coefficients.data();
  return table;
}

// Catmull-Rom: the cubic through the two frames around the position whose slopes there are those
// of the lines through their neighbours.
double CatmullRom(double x) {
  const double a = std::abs(x);
  if (a < 1.0) return 1.5 * a * a * a - 2.5 * a * a + 1.0;
  if (a < 2.0) return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
  return 0.0;
}

FirTable BuildSinc(std::vector<int16_t>& coefficients, const SincBank& bank) {
  const double cutoff = 0.5 / bank.maxStep;  // cycles per sample frame
  const double halfWidth = bank.taps / 2.0;
  const double scale = 1.0 / BesselI0(KaiserBeta);
  return Build(coefficients, bank.taps, bank.phaseBits, bank.variant, [=](double x) {
    const double r = x / halfWidth;
    const double window = r * r < 1.0 ? BesselI0(KaiserBeta * std::sqrt(1.0 - r * r)) * scale : 0.0;
    return 2.0 * cutoff * Sinc(2.0 * cutoff * x) * window;
  });
}

int SincBankFor(int64_t step) {
  for (int bank = 0; bank < SincTableCount - 1; ++bank) {
    if (step <= static_cast<int64_t>(SincBanks[bank].maxStep * FrameUnit)) return bank;
  }
  // Steps beyond the last bank (three octaves above the output rate) share its cutoff.
  return SincTableCount - 1;
}

}  // namespace

void FirTables::Prepare(Interpolation interpolation) {
  if (interpolation == Interpolation::Cubic && cubic_.coefficients.empty()) {
    cubic_.table = Build(cubic_.coefficients, 4, CubicPhaseBits, Fir4, CatmullRom);
  }
  if (interpolation == Interpolation::Sinc) {
    for (int bank = 0; bank < SincTableCount; ++bank) {
      if (sinc_[bank].coefficients.empty()) sinc_[bank].table = BuildSinc(sinc_[bank].coefficients, SincBanks[bank]);
    }
  }
}

const FirTable* FirTables::SincFor(int64_t step) const {
  const Built& built = sinc_[SincBankFor(step)];
  return built.coefficients.empty() ? nullptr : &built.table;
}
