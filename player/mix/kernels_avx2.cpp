// The AVX2 inner loops, eight frames of one voice at a time (the resonant filters: eight voices at a
// time, a voice to a lane): the fractions advance as 64-bit lanes, the frames are fetched by index
// or, for positions less than a frame apart, picked from a window of frames, and every frame takes
// exactly the operations of the portable kernel in the same order (no fused multiply-add), so the
// results agree bit for bit. This file alone is compiled for AVX2; the mixer calls it only where the
// processor has it. Tails of fewer than eight frames go to the portable loops, compiled in this file.
#include "player/mix/kernels.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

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

// Lane of frame k of eight in the order of Fractions.
constexpr int FrameLane[8] = {0, 1, 4, 5, 2, 3, 6, 7};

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

// Eight positions less than a frame apart lie within the eight frames from the first one's: those
// frames, read in one load, and the eight after them (from the second on), give the frames under
// the positions, picked by their distance from the first (lanes in the order of Fractions). Reads
// frames first .. first + 8.
struct Window {
  __m256i frames;  // first + offset
  __m256i next;    // first + offset + 1

  Window(const int16_t* data, const Positions& positions) {
    const int64_t first = positions.first >> 32;
    const __m256i offsets = _mm256_sub_epi32(positions.Indices(), _mm256_set1_epi32(static_cast<int32_t>(first)));
    const __m256i at = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + first)));
    const __m256i after = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + first + 1)));
    frames = _mm256_permutevar8x32_epi32(at, offsets);
    next = _mm256_permutevar8x32_epi32(after, offsets);
  }
};

inline __m256 Interpolated(__m256 s0, __m256 s1, const Positions& positions) {
  const __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(positions.Fractions(), 1)),
                                 _mm256_set1_ps(InterpolationScale));
  return _mm256_add_ps(s0, _mm256_mul_ps(t, _mm256_sub_ps(s1, s0)));
}

struct NearestValues {
  static __m256 Of(const KernelSource& source, const Positions& positions) {
    const __m256i pairs = FetchPairs(source.frames, positions);
    return _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
  }
  static __m256 OfWindow(const KernelSource& source, const Positions& positions) {
    return _mm256_cvtepi32_ps(Window(source.frames, positions).frames);
  }
  static constexpr bool Windowed = true;
  static constexpr int WindowAhead = 7;  // a window reads 7 frames past those of its last position
  using Tail = portable::NearestFrame;
};

struct LinearValues {
  static __m256 Of(const KernelSource& source, const Positions& positions) {
    const __m256i pairs = FetchPairs(source.frames, positions);
    const __m256 s0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
    const __m256 s1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(pairs, 16));
    return Interpolated(s0, s1, positions);
  }
  static __m256 OfWindow(const KernelSource& source, const Positions& positions) {
    const Window window(source.frames, positions);
    return Interpolated(_mm256_cvtepi32_ps(window.frames), _mm256_cvtepi32_ps(window.next), positions);
  }
  static constexpr bool Windowed = true;
  static constexpr int WindowAhead = 7;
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
  // Four taps from a window: two loads of frames in pairs, from the first frame and from the one
  // after it, give each position's taps 0 1 and 2 3 by its distance from the first; each position's
  // coefficient row is fetched on its own. Reads frames first .. first + 16, 13 past the taps of
  // the last position.
  static constexpr bool Windowed = Count == 4;
  static constexpr int WindowAhead = 13;
  static __m256 OfWindow(const KernelSource& source, const Positions& positions) {
    const int64_t first = positions.first >> 32;
    const __m256i offsets = _mm256_sub_epi32(positions.Indices(), _mm256_set1_epi32(static_cast<int32_t>(first)));
    const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source.frames + first));
    const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source.frames + first + 1));
    const __m256i pair = _mm256_srli_epi32(offsets, 1);
    const __m256i nextPair = _mm256_add_epi32(pair, _mm256_set1_epi32(1));
    const __m256 oddOffset = _mm256_castsi256_ps(_mm256_slli_epi32(offsets, 31));
    const auto pick = [&](__m256i which) {
      return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(even, which)),
                                                  _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(odd, which)),
                                                  oddOffset));
    };
    const __m256i taps01 = pick(pair);
    const __m256i taps23 = pick(nextPair);
    // The rows of frames 0..7 (frame f's phase lies in lane FrameLane[f]), four 16-bit coefficients
    // each, in the position lanes' layout: frames 0 1 | 2 3 and 4 5 | 6 7.
    alignas(32) uint32_t phase[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(phase),
                       _mm256_srl_epi32(positions.Fractions(), _mm_cvtsi32_si128(source.fir->phaseShift)));
    const auto row = [&](int f) {
      int64_t bits;
      std::memcpy(&bits, source.fir->coefficients + static_cast<size_t>(phase[FrameLane[f]]) * 4, sizeof bits);
      return bits;
    };
    const __m256i low = _mm256_setr_epi64x(row(0), row(1), row(2), row(3));
    const __m256i high = _mm256_setr_epi64x(row(4), row(5), row(6), row(7));
    // Coefficients 0 1 and 2 3 of each frame, in the lanes of Fractions.
    const __m256i c01 = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(low), _mm256_castsi256_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i c23 = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(low), _mm256_castsi256_ps(high), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i sums = _mm256_add_epi32(_mm256_madd_epi16(taps01, c01), _mm256_madd_epi16(taps23, c23));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(sums), _mm256_set1_ps(FirScale));
  }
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

// A ramp's gains, both sides in one register, growing by one addition a frame as in the portable
// kernel.
class RampGainPairs {
 public:
  RampGainPairs(const float* gains, const float* steps)
      : gain_(_mm_setr_ps(gains[0], gains[1], 0.0f, 0.0f)), increment_(_mm_setr_ps(steps[0], steps[1], 0.0f, 0.0f)) {}
  // The gains of the next four frames as (left, right) pairs, in the order of the frames.
  __m256 NextFour() {
    const __m128 g0 = gain_;
    const __m128 g1 = _mm_add_ps(g0, increment_);
    const __m128 g2 = _mm_add_ps(g1, increment_);
    const __m128 g3 = _mm_add_ps(g2, increment_);
    gain_ = _mm_add_ps(g3, increment_);
    return _mm256_set_m128(_mm_movelh_ps(g2, g3), _mm_movelh_ps(g0, g1));
  }
  // The gains of the next frame, advanced past every frame handed out.
  void Store(float* gains) const {
    gains[0] = _mm_cvtss_f32(gain_);
    gains[1] = _mm_cvtss_f32(_mm_shuffle_ps(gain_, gain_, _MM_SHUFFLE(1, 1, 1, 1)));
  }

 private:
  __m128 gain_;
  __m128 increment_;
};

// The products and sums with the frames' values run eight frames at a time.
template <class Values, class Pass>
int32_t RampFrames(const KernelSource& source, int64_t position, int64_t step, float* out, int32_t frames,
                   float* gains, const float* steps, Pass& pass) {
  int32_t k = 0;
  if (frames < 8) return k;
  Positions positions(position, step);
  RampGainPairs ramp(gains, steps);
  for (; k + 8 <= frames; k += 8) {
    const __m256 first = ramp.NextFour();
    const __m256 second = ramp.NextFour();
    const __m256 v = pass(Values::Of(source, positions));
    float* o = out + 2 * k;
    _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_mul_ps(_mm256_unpacklo_ps(v, v), first)));
    _mm256_storeu_ps(o + 8, _mm256_add_ps(_mm256_loadu_ps(o + 8), _mm256_mul_ps(_mm256_unpackhi_ps(v, v), second)));
    positions.Advance();
  }
  ramp.Store(gains);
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

// The values alone, eight frames at a time, put back in the order of the frames (FrameLane swaps
// lanes 2 and 4, 3 and 5, so it also says where each frame's value lies).
template <class Values>
void ValuesOnly(const KernelSource& source, int64_t position, int64_t step, float* values, int32_t frames) {
  int32_t k = 0;
  if (frames >= 8) {
    Positions positions(position, step);
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    if constexpr (Values::Windowed) {
      // Forward at less than a frame a frame, the frames of eight positions come from one window,
      // as long as its reads stay within the frames the call reads anyway (WindowAhead past those
      // of the last position).
      if (step > 0 && step < FrameUnit) {
        // The eights whose first position lies below frame last - WindowAhead + 1: one division for
        // the run.
        const int64_t last = (position + (frames - 1) * step) >> 32;
        const int64_t below = (last - Values::WindowAhead + 1) * FrameUnit - position;
        const int64_t windows = below <= 0 ? 0 : std::min<int64_t>((below + 8 * step - 1) / (8 * step), frames / 8);
        const KernelSource in = source;  // a copy, which the stores cannot change
        float* to = values;
        for (int64_t w = 0; w < windows; ++w) {
          _mm256_storeu_ps(to, _mm256_permutevar8x32_ps(Values::OfWindow(in, positions), order));
          positions.Advance();
          to += 8;
        }
        k = static_cast<int32_t>(8 * windows);
      }
    }
    for (; k + 8 <= frames; k += 8) {
      _mm256_storeu_ps(values + k, _mm256_permutevar8x32_ps(Values::Of(source, positions), order));
      positions.Advance();
    }
  }
  if (k < frames) portable::Values<typename Values::Tail>(source, position + k * step, step, values + k, frames - k);
}

template <class Values>
constexpr SegmentKernels KernelsOf() {
  return {Steady<Values>, Ramp<Values>, FilteredSteady<Values>, FilteredRamp<Values>, ValuesOnly<Values>};
}

void SteadyGains(float* out, int32_t frames, float left, float right) {
  const __m256 pairs = _mm256_setr_ps(left, right, left, right, left, right, left, right);
  int32_t k = 0;
  for (; k + 16 <= frames; k += 16) {
    _mm256_storeu_ps(out + 2 * k, pairs);
    _mm256_storeu_ps(out + 2 * k + 8, pairs);
    _mm256_storeu_ps(out + 2 * k + 16, pairs);
    _mm256_storeu_ps(out + 2 * k + 24, pairs);
  }
  for (; k + 4 <= frames; k += 4) _mm256_storeu_ps(out + 2 * k, pairs);
  if (k < frames) portable::SteadyGains(out + 2 * k, frames - k, left, right);
}

// One addition a frame, both sides at once, as the portable loop adds them.
void RampGains(float* out, int32_t frames, float* gains, const float* steps) {
  int32_t k = 0;
  if (frames >= 4) {
    RampGainPairs ramp(gains, steps);
    for (; k + 8 <= frames; k += 8) {
      _mm256_storeu_ps(out + 2 * k, ramp.NextFour());
      _mm256_storeu_ps(out + 2 * k + 8, ramp.NextFour());
    }
    for (; k + 4 <= frames; k += 4) _mm256_storeu_ps(out + 2 * k, ramp.NextFour());
    ramp.Store(gains);
  }
  if (k < frames) portable::RampGains(out + 2 * k, frames - k, gains, steps);
}

// Rows become columns: lane j of row i goes to lane i of row j. Rows are read in the order asked
// (order[i] is the row that stands as row i).
inline void Transpose(const __m256* in, const int (&order)[8], __m256* out) {
  const __m256 t0 = _mm256_unpacklo_ps(in[order[0]], in[order[1]]);
  const __m256 t1 = _mm256_unpackhi_ps(in[order[0]], in[order[1]]);
  const __m256 t2 = _mm256_unpacklo_ps(in[order[2]], in[order[3]]);
  const __m256 t3 = _mm256_unpackhi_ps(in[order[2]], in[order[3]]);
  const __m256 t4 = _mm256_unpacklo_ps(in[order[4]], in[order[5]]);
  const __m256 t5 = _mm256_unpackhi_ps(in[order[4]], in[order[5]]);
  const __m256 t6 = _mm256_unpacklo_ps(in[order[6]], in[order[7]]);
  const __m256 t7 = _mm256_unpackhi_ps(in[order[6]], in[order[7]]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  out[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  out[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  out[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  out[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  out[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  out[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  out[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  out[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

constexpr int InOrder[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// Eight voices' filters, one voice to a lane: each frame is what portable::FilterProduct computes,
// its clamp a maximum and a minimum in the order that passes a NaN through as the comparisons do.
class FilterLaneState {
 public:
  explicit FilterLaneState(const FilterLanes& lanes) {
    alignas(32) float a[8] = {}, b[8] = {}, c[8] = {}, y1[8] = {}, y2[8] = {};
    for (int v = 0; v < lanes.voices; ++v) {
      if (lanes.length[v] == 0) continue;  // a lane without frames runs on silence
      a[v] = lanes.filter[v].a;
      b[v] = lanes.filter[v].b;
      c[v] = lanes.filter[v].c;
      y1[v] = lanes.filter[v].y1;
      y2[v] = lanes.filter[v].y2;
    }
    a_ = _mm256_load_ps(a);
    b_ = _mm256_load_ps(b);
    c_ = _mm256_load_ps(c);
    y1_ = _mm256_load_ps(y1);
    y2_ = _mm256_load_ps(y2);
  }
  // Eight frames, from their values x (a register a frame) to the outputs y.
  void Run(const __m256* x, __m256* y) {
    const __m256 floor = _mm256_set1_ps(-ResonantFilterReach);
    const __m256 reach = _mm256_set1_ps(ResonantFilterReach);
    __m256 y1 = y1_;
    __m256 y2 = y2_;
    for (int k = 0; k < 8; ++k) {
      const __m256 sum =
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a_, x[k]), _mm256_mul_ps(b_, y1)), _mm256_mul_ps(c_, y2));
      y2 = y1;
      y1 = _mm256_min_ps(reach, _mm256_max_ps(floor, sum));
      y[k] = y1;
    }
    y1_ = y1;
    y2_ = y2;
  }
  // Whether a lane among those of mask holds a faint value in the history before the eight frames
  // or among their outputs y: where none does, forgetting would change nothing.
  bool AnyFaintBefore(const __m256* y, __m256 mask, __m256 y1Before) const {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 silence = _mm256_set1_ps(FilterSilence);
    __m256 faint = _mm256_cmp_ps(_mm256_andnot_ps(sign, y1Before), silence, _CMP_LT_OQ);
    for (int k = 0; k < 8; ++k) faint = _mm256_or_ps(faint, _mm256_cmp_ps(_mm256_andnot_ps(sign, y[k]), silence, _CMP_LT_OQ));
    return _mm256_movemask_ps(_mm256_and_ps(faint, mask)) != 0;
  }
  __m256 Y1() const { return y1_; }
  __m256 Y2() const { return y2_; }
  void SetHistory(__m256 y1, __m256 y2) {
    y1_ = y1;
    y2_ = y2;
  }
  // One frame, for the frames after which a lane forgets a faint history or ends.
  __m256 Step(__m256 x) {
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a_, x), _mm256_mul_ps(b_, y1_)), _mm256_mul_ps(c_, y2_));
    y2_ = y1_;
    y1_ = _mm256_min_ps(_mm256_set1_ps(ResonantFilterReach), _mm256_max_ps(_mm256_set1_ps(-ResonantFilterReach), sum));
    return y1_;
  }
  // After a frame: the lanes marked in the eight bytes at marks whose history died away start again
  // from 0.
  void Forget(const uint8_t* marks) {
    const __m256 marked = _mm256_castsi256_ps(_mm256_cmpgt_epi32(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(marks))), _mm256_setzero_si256()));
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 silence = _mm256_set1_ps(FilterSilence);
    const __m256 faint = _mm256_and_ps(
        marked, _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, y1_), silence, _CMP_LT_OQ),
                              _mm256_cmp_ps(_mm256_andnot_ps(sign, y2_), silence, _CMP_LT_OQ)));
    y1_ = _mm256_andnot_ps(faint, y1_);
    y2_ = _mm256_andnot_ps(faint, y2_);
  }
  // Lane v's frames are over: its history goes back to its voice, and the lane runs on silence.
  void End(int v, ResonantFilter& filter) {
    alignas(32) float lanes[5][8];
    _mm256_store_ps(lanes[0], a_);
    _mm256_store_ps(lanes[1], b_);
    _mm256_store_ps(lanes[2], c_);
    _mm256_store_ps(lanes[3], y1_);
    _mm256_store_ps(lanes[4], y2_);
    filter.y1 = lanes[3][v];
    filter.y2 = lanes[4][v];
    for (auto& lane : lanes) lane[v] = 0.0f;
    a_ = _mm256_load_ps(lanes[0]);
    b_ = _mm256_load_ps(lanes[1]);
    c_ = _mm256_load_ps(lanes[2]);
    y1_ = _mm256_load_ps(lanes[3]);
    y2_ = _mm256_load_ps(lanes[4]);
  }

 private:
  __m256 a_, b_, c_, y1_, y2_;
};

// Eight frames at a time: the voices' values turned into one register a frame (a lane a voice), the
// filters run frame by frame, the outputs turned back into one register a voice (its frames in the
// order of FrameLane), and each voice's frames added to the mix in the voices' order. The marks are
// cleared as they are read.
void MixFilterLanes(FilterLanes& lanes, float* mix) {
  FilterLaneState state(lanes);
  // The lanes' ends in the order they come; a lane without frames has ended already.
  int ends[8];
  int endCount = 0;
  for (int v = 0; v < lanes.voices; ++v) {
    if (lanes.length[v] > 0) ends[endCount++] = v;
  }
  for (int i = 1; i < endCount; ++i) {
    for (int j = i; j > 0 && lanes.length[ends[j - 1]] > lanes.length[ends[j]]; --j) std::swap(ends[j - 1], ends[j]);
  }
  int nextEnd = 0;
  // Every lane is read, and every lane adds: those past the voices read values and gains of 0.
  const float* values[8];
  const float* gains[8];
  for (int v = 0; v < 8; ++v) {
    values[v] = lanes.values[v];
    gains[v] = lanes.gains[v];
  }
  for (int32_t f = 0; f < lanes.frames; f += 8) {
    __m256 rows[8];
    __m256 x[8];
    __m256 y[8];
    for (int v = 0; v < 8; ++v) rows[v] = _mm256_loadu_ps(values[v] + f);
    Transpose(rows, InOrder, x);
    uint8_t* marks = lanes.forget + FilterLaneCount * f;
    const __m256i anyMark = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(marks)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(marks + 32)));
    const bool marked = !_mm256_testz_si256(anyMark, anyMark);
    const bool ending = nextEnd < endCount && lanes.length[ends[nextEnd]] <= f + 8;
    bool fast = !ending;
    if (fast && !marked) {
      state.Run(x, y);
    } else if (fast) {
      // A history is rarely faint: the eight frames run at once, and again frame by frame where a
      // marked lane comes near silence.
      const __m256 y1 = state.Y1();
      const __m256 y2 = state.Y2();
      state.Run(x, y);
      // The lanes marked anywhere among the eight frames: the bytes of each lane's marks ORed.
      const __m128i halves = _mm_or_si128(_mm256_castsi256_si128(anyMark), _mm256_extracti128_si256(anyMark, 1));
      const __m128i lanesMarked = _mm_or_si128(halves, _mm_unpackhi_epi64(halves, halves));
      const __m256 mask = _mm256_castsi256_ps(
          _mm256_cmpgt_epi32(_mm256_cvtepu8_epi32(lanesMarked), _mm256_setzero_si256()));
      if (state.AnyFaintBefore(y, mask, y1)) {
        state.SetHistory(y1, y2);
        fast = false;
      }
    }
    if (!fast) {
      for (int k = 0; k < 8; ++k) {
        y[k] = state.Step(x[k]);
        if (marked) state.Forget(marks + FilterLaneCount * k);
        while (nextEnd < endCount && lanes.length[ends[nextEnd]] == f + k + 1) {
          const int v = ends[nextEnd++];
          state.End(v, lanes.filter[v]);
        }
      }
    }
    if (marked) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(marks), _mm256_setzero_si256());
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(marks + 32), _mm256_setzero_si256());
    }
    Transpose(y, FrameLane, rows);
    // The mix's frames f .. f + 7; the last few, past the mix's end, through a copy.
    alignas(32) float tail[16];
    const int32_t inMix = std::min(lanes.frames - f, 8);
    float* to = mix + 2 * f;
    if (inMix < 8) {
      std::memcpy(tail, to, sizeof(float) * 2 * static_cast<size_t>(inMix));
      to = tail;
    }
    __m256 first = _mm256_loadu_ps(to);
    __m256 second = _mm256_loadu_ps(to + 8);
    for (int v = 0; v < 8; ++v) {
      const float* g = gains[v] + 2 * f;
      first = _mm256_add_ps(first, _mm256_mul_ps(_mm256_unpacklo_ps(rows[v], rows[v]), _mm256_loadu_ps(g)));
      second = _mm256_add_ps(second, _mm256_mul_ps(_mm256_unpackhi_ps(rows[v], rows[v]), _mm256_loadu_ps(g + 8)));
    }
    _mm256_storeu_ps(to, first);
    _mm256_storeu_ps(to + 8, second);
    if (inMix < 8) std::memcpy(mix + 2 * f, tail, sizeof(float) * 2 * static_cast<size_t>(inMix));
  }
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
      MixFilterLanes,
      SteadyGains,
      RampGains,
  };
}

#else

std::optional<KernelTable> Avx2Kernels() { return std::nullopt; }

#endif
