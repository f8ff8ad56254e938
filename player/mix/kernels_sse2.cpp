// The SSE2 inner loops, which every x86-64 processor runs: four frames of one voice at a time, each
// frame taking exactly the operations of the portable kernel in the same order, so the results
// agree bit for bit. The frames are fetched one by one; the values, gains and sums are vector work.
// Tails of fewer than four frames go to the portable loops, compiled in this file.
#include "player/mix/kernels.h"

#if defined(__x86_64__) && defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

#include "player/mix/kernels_portable.h"

namespace {

// The 32.32 positions of four frames: low holds frames 0 and 1, high frames 2 and 3, and first (in
// a general register) frame 0's, from which the frames are fetched.
struct Positions {
  __m128i low;
  __m128i high;
  __m128i advance;  // four steps
  int64_t first;
  int64_t step;

  Positions(int64_t position, int64_t stepSize) : first(position), step(stepSize) {
    low = _mm_set_epi64x(position + step, position);
    high = _mm_add_epi64(low, _mm_set1_epi64x(2 * step));
    advance = _mm_set1_epi64x(4 * step);
  }
  void Advance() {
    low = _mm_add_epi64(low, advance);
    high = _mm_add_epi64(high, advance);
    first += 4 * step;
  }
  int64_t Index(int k) const { return (first + k * step) >> 32; }
  uint32_t Fraction(int k) const { return static_cast<uint32_t>(first + k * step); }
  __m128i Fractions() const {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(low), _mm_castsi128_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
  }
};

inline int32_t Pair(const int16_t* frame) {
  int32_t pair;
  std::memcpy(&pair, frame, sizeof pair);
  return pair;
}

// Frames i and i + 1 of each of the four frames as one 32-bit lane (i in the low half).
inline __m128i FetchPairs(const int16_t* frames, const Positions& p) {
  return _mm_setr_epi32(Pair(frames + p.Index(0)), Pair(frames + p.Index(1)), Pair(frames + p.Index(2)),
                        Pair(frames + p.Index(3)));
}

struct NearestValues {
  static __m128 Of(const KernelSource& source, const Positions& positions) {
    const __m128i pairs = FetchPairs(source.frames, positions);
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
  }
  using Tail = portable::NearestFrame;
};

struct LinearValues {
  static __m128 Of(const KernelSource& source, const Positions& positions) {
    const __m128i pairs = FetchPairs(source.frames, positions);
    const __m128 s0 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
    const __m128 s1 = _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16));
    const __m128 t =
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(positions.Fractions(), 1)), _mm_set1_ps(InterpolationScale));
    return _mm_add_ps(s0, _mm_mul_ps(t, _mm_sub_ps(s1, s0)));
  }
  using Tail = portable::LinearFrame;
};

// One frame's products, as four 32-bit partial sums (eight taps a multiply-add).
template <int Taps>
inline __m128i FirPartialSums(const int16_t* frames, const int16_t* row) {
  if constexpr (Taps == 4) {
    return _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frames)),
                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)));
  } else {
    __m128i sum = _mm_setzero_si128();
    for (int t = 0; t < Taps; t += 8) {
      const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + t));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + t));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(f, c));
    }
    return sum;
  }
}

template <int Taps>
struct FirValues {
  static __m128 Of(const KernelSource& source, const Positions& positions) {
    const FirTable& fir = *source.fir;
    __m128i partial[4];
    for (int k = 0; k < 4; ++k) {
      const auto phase = static_cast<int64_t>(positions.Fraction(k) >> fir.phaseShift);
      partial[k] = FirPartialSums<Taps>(source.frames + positions.Index(k), fir.coefficients + phase * Taps);
    }
    // Integer sums: the order of the additions does not matter.
    const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(partial[0], partial[1]),
                                      _mm_unpackhi_epi32(partial[0], partial[1]));
    const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(partial[2], partial[3]),
                                      _mm_unpackhi_epi32(partial[2], partial[3]));
    const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
    return _mm_mul_ps(_mm_cvtepi32_ps(sums), _mm_set1_ps(FirScale));
  }
  using Tail = portable::FirFrame<Taps>;
};

inline void AddTo(float* out, __m128 v) { _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), v)); }

// The values of four frames as they are, for the kernels without a filter.
struct Unfiltered {
  __m128 operator()(__m128 values) const { return values; }
};

// One frame through the resonant filter from its product a * x on (the low lane of ax; the other
// lanes of every register here are left as they fall and never read), as portable::FilterProduct
// computes it: the clamp is a maximum and a minimum, in the order that passes a NaN through as the
// comparisons do (finite coefficients never make one).
inline __m128 FilterStep(__m128 ax, __m128 b, __m128 c, __m128& y1, __m128& y2) {
  const __m128 y = _mm_add_ss(_mm_add_ss(ax, _mm_mul_ss(b, y1)), _mm_mul_ss(c, y2));
  y2 = y1;
  y1 = _mm_min_ss(_mm_set_ss(ResonantFilterReach), _mm_max_ss(_mm_set_ss(-ResonantFilterReach), y));
  return y1;
}

// Lane k of v in lane 0.
template <int Lane>
inline __m128 LaneOf(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

// Lane 0 of each of a, b, c and d, in that order.
inline __m128 Gather(__m128 a, __m128 b, __m128 c, __m128 d) {
  return _mm_movelh_ps(_mm_unpacklo_ps(a, b), _mm_unpacklo_ps(c, d));
}

// The values of four frames through a voice's resonant filter: the products a * x of all four at
// once, then the rest frame by frame, each waiting on the two before it.
class Filtered {
 public:
  explicit Filtered(const ResonantFilter& filter)
      : a_(_mm_set1_ps(filter.a)),
        b_(_mm_set_ss(filter.b)),
        c_(_mm_set_ss(filter.c)),
        y1_(_mm_set_ss(filter.y1)),
        y2_(_mm_set_ss(filter.y2)) {}
  __m128 operator()(__m128 values) {
    const __m128 ax = _mm_mul_ps(values, a_);
    const __m128 y0 = FilterStep(ax, b_, c_, y1_, y2_);
    const __m128 y1 = FilterStep(LaneOf<1>(ax), b_, c_, y1_, y2_);
    const __m128 y2 = FilterStep(LaneOf<2>(ax), b_, c_, y1_, y2_);
    const __m128 y3 = FilterStep(LaneOf<3>(ax), b_, c_, y1_, y2_);
    return Gather(y0, y1, y2, y3);
  }
  void StoreHistory(ResonantFilter& filter) const {
    filter.y1 = _mm_cvtss_f32(y1_);
    filter.y2 = _mm_cvtss_f32(y2_);
  }

 private:
  __m128 a_;
  __m128 b_;
  __m128 c_;
  __m128 y1_;
  __m128 y2_;
};

// Frames four at a time at constant gains, through pass (Unfiltered or Filtered); returns the frames
// mixed, the rest being fewer than four.
template <class Values, class Pass>
int32_t SteadyFrames(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames,
                     float left, float right, Pass& pass) {
  int32_t k = 0;
  if (frames < 4) return k;
  Positions positions(position, step);
  const __m128 gainLeft = _mm_set1_ps(left);
  const __m128 gainRight = _mm_set1_ps(right);
  for (; k + 4 <= frames; k += 4) {
    const __m128 v = pass(Values::Of(source, positions));
    const __m128 l = _mm_mul_ps(v, gainLeft);
    const __m128 r = _mm_mul_ps(v, gainRight);
    AddTo(out + 2 * k, _mm_unpacklo_ps(l, r));
    AddTo(out + 2 * k + 4, _mm_unpackhi_ps(l, r));
    positions.Advance();
  }
  return k;
}

template <class Values, class Pass>
int32_t RampFrames(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames,
                   float* gains, const float* steps, Pass& pass) {
  int32_t k = 0;
  if (frames < 4) return k;
  Positions positions(position, step);
  __m128 gain = _mm_setr_ps(gains[0], gains[1], 0.0f, 0.0f);
  const __m128 increment = _mm_setr_ps(steps[0], steps[1], 0.0f, 0.0f);
  for (; k + 4 <= frames; k += 4) {
    const __m128 g0 = gain;
    const __m128 g1 = _mm_add_ps(g0, increment);
    const __m128 g2 = _mm_add_ps(g1, increment);
    const __m128 g3 = _mm_add_ps(g2, increment);
    gain = _mm_add_ps(g3, increment);
    const __m128 v = pass(Values::Of(source, positions));
    AddTo(out + 2 * k, _mm_mul_ps(_mm_unpacklo_ps(v, v), _mm_movelh_ps(g0, g1)));
    AddTo(out + 2 * k + 4, _mm_mul_ps(_mm_unpackhi_ps(v, v), _mm_movelh_ps(g2, g3)));
    positions.Advance();
  }
  gains[0] = _mm_cvtss_f32(gain);
  gains[1] = _mm_cvtss_f32(_mm_shuffle_ps(gain, gain, _MM_SHUFFLE(1, 1, 1, 1)));
  return k;
}

template <class Values>
void Steady(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames, float left,
            float right) {
  Unfiltered pass;
  const int32_t k = SteadyFrames<Values>(source, position, step, out, frames, left, right, pass);
  if (k < frames) {
    portable::Steady<typename Values::Tail>(source, position + k * step, step, out + 2 * k, frames - k, left, right);
  }
}

template <class Values>
void Ramp(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames, float* gains,
          const float* steps) {
  Unfiltered pass;
  const int32_t k = RampFrames<Values>(source, position, step, out, frames, gains, steps, pass);
  if (k < frames) {
    portable::Ramp<typename Values::Tail>(source, position + k * step, step, out + 2 * k, frames - k, gains, steps);
  }
}

template <class Values>
void FilteredSteady(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames,
                    float left, float right, ResonantFilter& filter) {
  Filtered pass(filter);
  const int32_t k = SteadyFrames<Values>(source, position, step, out, frames, left, right, pass);
  pass.StoreHistory(filter);
  if (k < frames) {
    portable::FilteredSteady<typename Values::Tail>(source, position + k * step, step, out + 2 * k, frames - k, left,
                                                    right, filter);
  }
}

template <class Values>
void FilteredRamp(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames,
                  float* gains, const float* steps, ResonantFilter& filter) {
  Filtered pass(filter);
  const int32_t k = RampFrames<Values>(source, position, step, out, frames, gains, steps, pass);
  pass.StoreHistory(filter);
  if (k < frames) {
    portable::FilteredRamp<typename Values::Tail>(source, position + k * step, step, out + 2 * k, frames - k, gains,
                                                  steps, filter);
  }
}

template <class Values>
constexpr SegmentKernels KernelsOf() {
  return {Steady<Values>, Ramp<Values>, FilteredSteady<Values>, FilteredRamp<Values>, nullptr};
}

// Vector stores, which the compiler would otherwise turn into a call of memset: a string
// instruction that counts as one instruction per byte where instructions are counted.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
void Clear(float* mix, int32_t frames) {
  const int64_t values = int64_t{frames} * 2;
  int64_t i = 0;
  for (; i + 4 <= values; i += 4) _mm_storeu_ps(mix + i, _mm_setzero_ps());
  for (; i < values; ++i) mix[i] = 0.0f;
}

// Clipped first (the maximum with -32768 also turns a NaN into -32768, as the portable conversion
// does), then rounded in the default mode, halves to even.
inline __m128i RoundClipped(__m128 v) {
  return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f)));
}

inline void Store8(int16_t* pcm, __m128i first, __m128i second) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm), _mm_packs_epi32(first, second));
}

void Convert(int16_t* pcm, const float* mix, int32_t frames) {
  const int64_t values = int64_t{frames} * 2;
  int64_t i = 0;
  for (; i + 8 <= values; i += 8) {
    Store8(pcm + i, RoundClipped(_mm_loadu_ps(mix + i)), RoundClipped(_mm_loadu_ps(mix + i + 4)));
  }
  if (i < values) portable::Convert(pcm + i, mix + i, static_cast<int32_t>((values - i) / 2));
}

inline __m128 ShapeStereo(__m128 v, __m128 direct, __m128 cross) {
  const __m128 swapped = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_add_ps(_mm_mul_ps(v, direct), _mm_mul_ps(swapped, cross));
}

inline __m128 ShapeMono(const float* mix, __m128 direct, __m128 cross) {
  const __m128 a = _mm_loadu_ps(mix);
  const __m128 b = _mm_loadu_ps(mix + 4);
  const __m128 lefts = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 rights = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_add_ps(_mm_mul_ps(lefts, direct), _mm_mul_ps(rights, cross));
}

void ConvertShaped(int16_t* pcm, const float* mix, int32_t frames, const OutputShape& shape) {
  const __m128 direct = _mm_set1_ps(shape.direct);
  const __m128 cross = _mm_set1_ps(shape.cross);
  int32_t k = 0;
  if (shape.mono) {
    for (; k + 8 <= frames; k += 8) {
      const float* m = mix + 2 * k;
      Store8(pcm + k, RoundClipped(ShapeMono(m, direct, cross)), RoundClipped(ShapeMono(m + 8, direct, cross)));
    }
    if (k < frames) portable::ConvertShaped(pcm + k, mix + 2 * k, frames - k, shape);
    return;
  }
  for (; k + 4 <= frames; k += 4) {
    const float* m = mix + 2 * k;
    Store8(pcm + 2 * k, RoundClipped(ShapeStereo(_mm_loadu_ps(m), direct, cross)),
           RoundClipped(ShapeStereo(_mm_loadu_ps(m + 4), direct, cross)));
  }
  if (k < frames) portable::ConvertShaped(pcm + 2 * k, mix + 2 * k, frames - k, shape);
}

}  // namespace

std::optional<KernelTable> Sse2Kernels() {
  return KernelTable{
      "sse2",
      KernelsOf<NearestValues>(),
      KernelsOf<LinearValues>(),
      {KernelsOf<FirValues<4>>(), KernelsOf<FirValues<16>>(), KernelsOf<FirValues<24>>(), KernelsOf<FirValues<32>>(),
       KernelsOf<FirValues<40>>(), KernelsOf<FirValues<48>>(), KernelsOf<FirValues<64>>()},
      Clear,
      Convert,
      ConvertShaped,
      nullptr,
      nullptr,
      nullptr,
  };
}

#else

std::optional<KernelTable> Sse2Kernels() { return std::nullopt; }

#endif
