// The AVX2 inner loops, eight frames of one voice at a time: the fractions advance as 64-bit lanes,
// the frames are fetched by index, and every frame takes exactly the operations of the portable
// kernel in the same order (no fused multiply-add), so the results agree bit for bit. This file alone is
// compiled for AVX2; the mixer calls it only where the processor has it. Tails of fewer than eight
// frames go to the portable loops, compiled in this file.
#include "player/mix/kernels.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

#include <cstring>

#include "player/mix/kernels_portable.h"

namespace {

// The 32.32 positions of eight frames: low holds frames 0..3, high frames 4..7, and first (in a
// general register) frame 0's, from which the frames are fetched.
struct Positions {
  __m256i low;
  __m256i high;
  __m256i advance;  // eight steps
  int64_t first;
  int64_t step;

  Positions(int64_t position, int64_t stepSize) : first(position), step(stepSize) {
    low = _mm256_setr_epi64x(position, position + step, position + 2 * step, position + 3 * step);
    high = _mm256_add_epi64(low, _mm256_set1_epi64x(4 * step));
    advance = _mm256_set1_epi64x(8 * step);
  }
  void Advance() {
    low = _mm256_add_epi64(low, advance);
    high = _mm256_add_epi64(high, advance);
    first += 8 * step;
  }
  int64_t Index(int k) const { return (first + k * step) >> 32; }
  uint32_t Fraction(int k) const { return static_cast<uint32_t>(first + k * step); }
  // Fractions, with the frames in the lanes 0 1 4 5 | 2 3 6 7: the order in which unpacking the
  // values with themselves or with a second side gives frames 0..3 and 4..7.
  __m256i Fractions() const { return Halves<_MM_SHUFFLE(2, 0, 2, 0)>(); }
  // The integer parts (the frames under the positions), in the same lanes: positions are never
  // negative, and a playable sample is shorter than 2^30 frames.
  __m256i Indices() const { return Halves<_MM_SHUFFLE(3, 1, 3, 1)>(); }

  // One 32-bit half of each position: the low halves (2, 0, 2, 0) or the high ones (3, 1, 3, 1).
  template <int Selection>
  __m256i Halves() const {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(low), _mm256_castsi256_ps(high), Selection));
  }
};

inline int32_t Pair(const int16_t* frame) {
  int32_t pair;
  std::memcpy(&pair, frame, sizeof pair);
  return pair;
}

// Frames i and i + 1 of each of the eight frames as one 32-bit lane (i in the low half), lanes in
// the order of Fractions. Fetched one by one, by integer parts taken from the position lanes at once:
// gather instructions are slower on many processors.
inline __m256i FetchPairs(const int16_t* frames, const Positions& p) {
  alignas(32) uint32_t index[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(index), p.Indices());
  __m128i low = _mm_cvtsi32_si128(Pair(frames + index[0]));
  low = _mm_insert_epi32(low, Pair(frames + index[1]), 1);
  low = _mm_insert_epi32(low, Pair(frames + index[2]), 2);
  low = _mm_insert_epi32(low, Pair(frames + index[3]), 3);
  __m128i high = _mm_cvtsi32_si128(Pair(frames + index[4]));
  high = _mm_insert_epi32(high, Pair(frames + index[5]), 1);
  high = _mm_insert_epi32(high, Pair(frames + index[6]), 2);
  high = _mm_insert_epi32(high, Pair(frames + index[7]), 3);
  return _mm256_set_m128i(high, low);
}

struct NearestValues {
  static __m256 Of(const KernelSource& source, const Positions& positions) {
    const __m256i pairs = FetchPairs(source.frames, positions);
    return _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
  }
  using Tail = portable::NearestFrame;
};

struct LinearValues {
  static __m256 Of(const KernelSource& source, const Positions& positions) {
    const __m256i pairs = FetchPairs(source.frames, positions);
    const __m256 s0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
    const __m256 s1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(pairs, 16));
    const __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(positions.Fractions(), 1)),
                                   _mm256_set1_ps(InterpolationScale));
    return _mm256_add_ps(s0, _mm256_mul_ps(t, _mm256_sub_ps(s1, s0)));
  }
  using Tail = portable::LinearFrame;
};

// The frames and the coefficient row of frame k of the eight.
struct FrameTaps {
  const int16_t* frames;
  const int16_t* row;
};

template <int Count>
inline FrameTaps TapsOf(const KernelSource& source, const Positions& positions, int k) {
  const auto phase = static_cast<int64_t>(positions.Fraction(k) >> source.fir->phaseShift);
  return {source.frames + positions.Index(k), source.fir->coefficients + phase * Count};
}

// One frame's products as eight 32-bit partial sums: the frames and coefficients multiply and add
// in pairs, in integers, which makes the order of the additions irrelevant.
template <int Count>
inline __m256i PartialSums(const FrameTaps& taps) {
  __m256i sum = _mm256_setzero_si256();
  int t = 0;
  for (; t + 16 <= Count; t += 16) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps.frames + t));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps.row + t));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(f, c));
  }
  if constexpr (Count % 16 == 8) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.frames + t));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.row + t));
    sum = _mm256_add_epi32(sum, _mm256_zextsi128_si256(_mm_madd_epi16(f, c)));
  }
  return sum;
}

// Four taps, two frames to a 128-bit half: frames a and b in one register.
inline __m128i TwoFrames(const int16_t* a, const int16_t* b) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

// Two partial sums for each of four frames of four taps: a b | c d.
inline __m256i FourFrameSums(const FrameTaps& a, const FrameTaps& b, const FrameTaps& c, const FrameTaps& d) {
  const __m256i frames = _mm256_set_m128i(TwoFrames(c.frames, d.frames), TwoFrames(a.frames, b.frames));
  const __m256i rows = _mm256_set_m128i(TwoFrames(c.row, d.row), TwoFrames(a.row, b.row));
  return _mm256_madd_epi16(frames, rows);
}

template <int Count>
struct FirValues {
  static __m256 Of(const KernelSource& source, const Positions& positions) {
    __m256i sums;
    if constexpr (Count == 4) {
      FrameTaps t[8];
      for (int k = 0; k < 8; ++k) t[k] = TapsOf<4>(source, positions, k);
      // Adding the neighbouring partial sums of frames 0 1 | 2 3 and 4 5 | 6 7 leaves the frames in
      // the lanes 0 1 4 5 | 2 3 6 7.
      sums = _mm256_hadd_epi32(FourFrameSums(t[0], t[1], t[2], t[3]), FourFrameSums(t[4], t[5], t[6], t[7]));
    } else {
      __m256i p[8];
      for (int k = 0; k < 8; ++k) p[k] = PartialSums<Count>(TapsOf<Count>(source, positions, k));
      // Pairwise sums until each frame's eight partial sums are one, in the lanes 0 1 4 5 | 2 3 6 7.
      const __m256i q0 = _mm256_hadd_epi32(_mm256_hadd_epi32(p[0], p[1]), _mm256_hadd_epi32(p[4], p[5]));
      const __m256i q1 = _mm256_hadd_epi32(_mm256_hadd_epi32(p[2], p[3]), _mm256_hadd_epi32(p[6], p[7]));
      sums = _mm256_add_epi32(_mm256_permute2x128_si256(q0, q1, 0x20), _mm256_permute2x128_si256(q0, q1, 0x31));
    }
    return _mm256_mul_ps(_mm256_cvtepi32_ps(sums), _mm256_set1_ps(FirScale));
  }
  using Tail = portable::FirFrame<Count>;
};

// The values of eight frames as they are, for the kernels without a filter.
struct Unfiltered {
  __m256 operator()(__m256 values) const { return values; }
};

// Lane of frame k of eight in the order of Fractions.
constexpr int FrameLane[8] = {0, 1, 4, 5, 2, 3, 6, 7};

// The values of eight frames through a voice's resonant filter: the products a * x of all eight at
// once, then the rest frame by frame in the order of the frames, each waiting on the two before it,
// as portable::FilterProduct computes it. Its clamp changes nothing unless an output leaves
// +-ResonantFilterReach, which is looked for once for all eight; when one does, the eight are run
// again from the same history with the clamp on every frame (a maximum and a minimum, in the order
// that passes a NaN through as the comparisons do; a NaN also passes the look, unchanged).
class Filtered {
 public:
  explicit Filtered(const ResonantFilter& filter)
      : a_(_mm256_set1_ps(filter.a)), b_(filter.b), c_(filter.c), y1_(filter.y1), y2_(filter.y2) {}
  __m256 operator()(__m256 values) {
    alignas(32) float ax[8];
    alignas(32) float y[8];
    _mm256_store_ps(ax, _mm256_mul_ps(values, a_));
    float y1 = y1_;
    float y2 = y2_;
    for (int k = 0; k < 8; ++k) {
      const float v = ax[FrameLane[k]] + b_ * y1 + c_ * y2;
      y[FrameLane[k]] = v;
      y2 = y1;
      y1 = v;
    }
    const __m256 out = _mm256_load_ps(y);
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), out);
    if (_mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(ResonantFilterReach), _CMP_GT_OQ)) == 0) {
      y1_ = y1;
      y2_ = y2;
      return out;
    }
    return Clamped(ax);
  }
  void StoreHistory(ResonantFilter& filter) const {
    filter.y1 = y1_;
    filter.y2 = y2_;
  }

 private:
  __m256 Clamped(const float* ax) {
    alignas(32) float y[8];
    for (int k = 0; k < 8; ++k) {
      const __m128 v = _mm_add_ss(_mm_add_ss(_mm_set_ss(ax[FrameLane[k]]), _mm_mul_ss(_mm_set_ss(b_), _mm_set_ss(y1_))),
                                  _mm_mul_ss(_mm_set_ss(c_), _mm_set_ss(y2_)));
      y2_ = y1_;
      y1_ = _mm_cvtss_f32(
          _mm_min_ss(_mm_set_ss(ResonantFilterReach), _mm_max_ss(_mm_set_ss(-ResonantFilterReach), v)));
      y[FrameLane[k]] = y1_;
    }
    return _mm256_load_ps(y);
  }

  __m256 a_;
  float b_;
  float c_;
  float y1_;
  float y2_;
};

// Frames eight at a time at constant gains, through pass (Unfiltered or Filtered); returns the frames
// mixed, the rest being fewer than eight.
template <class Values, class Pass>
int32_t SteadyFrames(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames,
                     float left, float right, Pass& pass) {
  int32_t k = 0;
  if (frames < 8) return k;
  Positions positions(position, step);
  const __m256 gainLeft = _mm256_set1_ps(left);
  const __m256 gainRight = _mm256_set1_ps(right);
  for (; k + 8 <= frames; k += 8) {
    const __m256 v = pass(Values::Of(source, positions));
    const __m256 l = _mm256_mul_ps(v, gainLeft);
    const __m256 r = _mm256_mul_ps(v, gainRight);
    float* o = out + 2 * k;
    _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_unpacklo_ps(l, r)));
    _mm256_storeu_ps(o + 8, _mm256_add_ps(_mm256_loadu_ps(o + 8), _mm256_unpackhi_ps(l, r)));
    positions.Advance();
  }
  return k;
}

// The gains of a ramp grow by one addition a frame, as in the portable kernel; the products and
// sums with the frames' values run eight frames at a time.
template <class Values, class Pass>
int32_t RampFrames(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames,
                   float* gains, const float* steps, Pass& pass) {
  int32_t k = 0;
  if (frames < 8) return k;
  Positions positions(position, step);
  __m128 gain = _mm_setr_ps(gains[0], gains[1], 0.0f, 0.0f);
  const __m128 increment = _mm_setr_ps(steps[0], steps[1], 0.0f, 0.0f);
  for (; k + 8 <= frames; k += 8) {
    __m128 g[8];
    for (int f = 0; f < 8; ++f) {
      g[f] = gain;
      gain = _mm_add_ps(gain, increment);
    }
    const __m256 first = _mm256_set_m128(_mm_movelh_ps(g[2], g[3]), _mm_movelh_ps(g[0], g[1]));
    const __m256 second = _mm256_set_m128(_mm_movelh_ps(g[6], g[7]), _mm_movelh_ps(g[4], g[5]));
    const __m256 v = pass(Values::Of(source, positions));
    float* o = out + 2 * k;
    _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_mul_ps(_mm256_unpacklo_ps(v, v), first)));
    _mm256_storeu_ps(o + 8, _mm256_add_ps(_mm256_loadu_ps(o + 8), _mm256_mul_ps(_mm256_unpackhi_ps(v, v), second)));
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
  return {Steady<Values>, Ramp<Values>, FilteredSteady<Values>, FilteredRamp<Values>};
}

// Vector stores, which the compiler would otherwise turn into a call of memset: a string
// instruction that counts as one instruction per byte where instructions are counted.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
void Clear(float* mix, int32_t frames) {
  const int64_t values = int64_t{frames} * 2;
  int64_t i = 0;
  for (; i + 8 <= values; i += 8) _mm256_storeu_ps(mix + i, _mm256_setzero_ps());
  for (; i < values; ++i) mix[i] = 0.0f;
}

// Clipped first (the maximum with -32768 also turns a NaN into -32768, as the portable conversion
// does), then rounded in the default mode, halves to even.
inline __m256i RoundClipped(__m256 v) {
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
  return _mm256_cvtps_epi32(v);
}

inline void Store16(int16_t* pcm, __m256i first, __m256i second) {
  // Packing works within 128-bit lanes; the permutation puts the four quarters back in order.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm), packed);
}

void Convert(int16_t* pcm, const float* mix, int32_t frames) {
  const int64_t values = int64_t{frames} * 2;
  int64_t i = 0;
  for (; i + 16 <= values; i += 16) {
    Store16(pcm + i, RoundClipped(_mm256_loadu_ps(mix + i)), RoundClipped(_mm256_loadu_ps(mix + i + 8)));
  }
  if (i < values) portable::Convert(pcm + i, mix + i, static_cast<int32_t>((values - i) / 2));
}

// Stereo: each value times direct plus its neighbour on the other side times cross.
inline __m256 ShapeStereo(__m256 v, __m256 direct, __m256 cross) {
  const __m256 swapped = _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm256_add_ps(_mm256_mul_ps(v, direct), _mm256_mul_ps(swapped, cross));
}

void ConvertShaped(int16_t* pcm, const float* mix, int32_t frames, const OutputShape& shape) {
  const __m256 direct = _mm256_set1_ps(shape.direct);
  const __m256 cross = _mm256_set1_ps(shape.cross);
  int32_t k = 0;
  if (shape.mono) {
    for (; k + 16 <= frames; k += 16) {
      __m256i values[2];
      for (int half = 0; half < 2; ++half) {
        const float* m = mix + 2 * (k + 8 * half);
        const __m256 a = _mm256_loadu_ps(m);
        const __m256 b = _mm256_loadu_ps(m + 8);
        // Lefts and rights of frames 0 1 4 5 | 2 3 6 7; the permutation puts them in order.
        const __m256 lefts = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 rights = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 mono = _mm256_add_ps(_mm256_mul_ps(lefts, direct), _mm256_mul_ps(rights, cross));
        values[half] = _mm256_permutevar8x32_epi32(RoundClipped(mono), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
      }
      Store16(pcm + k, values[0], values[1]);
    }
    if (k < frames) portable::ConvertShaped(pcm + k, mix + 2 * k, frames - k, shape);
    return;
  }
  for (; k + 8 <= frames; k += 8) {
    const float* m = mix + 2 * k;
    Store16(pcm + 2 * k, RoundClipped(ShapeStereo(_mm256_loadu_ps(m), direct, cross)),
            RoundClipped(ShapeStereo(_mm256_loadu_ps(m + 8), direct, cross)));
  }
  if (k < frames) portable::ConvertShaped(pcm + 2 * k, mix + 2 * k, frames - k, shape);
}

}  // namespace

std::optional<KernelTable> Avx2Kernels() {
  return KernelTable{
      "avx2",
      KernelsOf<NearestValues>(),
      KernelsOf<LinearValues>(),
      {KernelsOf<FirValues<4>>(), KernelsOf<FirValues<16>>(), KernelsOf<FirValues<24>>(), KernelsOf<FirValues<32>>(),
       KernelsOf<FirValues<40>>(), KernelsOf<FirValues<48>>(), KernelsOf<FirValues<64>>()},
      Clear,
      Convert,
      ConvertShaped,
  };
}

#else

std::optional<KernelTable> Avx2Kernels() { return std::nullopt; }

#endif
