// AVX2 kernels of the baseline encoder. Built with -mavx2 and reached only
// when the CPU has AVX2. Each gives the scalar kernel's results exactly:
// the same integer sums, eight lanes at a time. The DCT's row pass regroups
// its products per input for pmaddwd, which changes no value because no
// partial sum leaves 32 bits; quantisation divides by multiplying with a
// reciprocal that is exact for every dividend it can meet.
//
// This file includes no standard library headers, so no inline function
// compiled for AVX2 can be merged into code that runs on any x86-64.
#include <immintrin.h>

#include "codecs/jpeg/detail/jpeg_kernels.h"
#include "codecs/jpeg/detail/jpeg_tables.h"

namespace zendry::jpeg {
namespace {

// Hot helpers must inline so their register arrays never reach memory.
#define ZENDRY_INLINE inline __attribute__((always_inline))

// kZigzagToNatural again, for compile-time use.
constexpr uint8_t kZigzagToNaturalLocal[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

inline __m256i Set1(int32_t v) {
  return _mm256_set1_epi32(v);
}

// Pairs of 16-bit samples per 32-bit lane, made by pshufb from the loaded
// bytes, so pmaddwd forms two products and their sum at once. Weights above
// 32767 are split over two pairs (38470 G = 19235 G + 19235 G, 32768 B =
// 16384 B + 16384 B); every sum is the scalar one exactly.
struct PairMasks {
  __m256i bg, rg, rb, br;
};

// Masks for pixels of `step` bytes (3 or 4), four to a 128-bit lane.
inline PairMasks MakePairMasks(int step) {
  alignas(32) int8_t m[4][32];
  const int order[4][2] = {{0, 1}, {2, 1}, {2, 0}, {0, 2}};  // bg, rg, rb, br
  for (int p = 0; p < 4; ++p) {
    for (int lane = 0; lane < 2; ++lane) {
      for (int i = 0; i < 4; ++i) {
        int8_t* d = m[p] + 16 * lane + 4 * i;
        d[0] = static_cast<int8_t>(step * i + order[p][0]);
        d[1] = -1;
        d[2] = static_cast<int8_t>(step * i + order[p][1]);
        d[3] = -1;
      }
    }
  }
  auto load = [&](int p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m[p])); };
  return {load(0), load(1), load(2), load(3)};
}

inline __m256i Pair(int16_t lo, int16_t hi) {
  return _mm256_set1_epi32(
      static_cast<int32_t>(static_cast<uint16_t>(lo)) |
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}

// Y, Cb and Cr of the eight pixels in px (four per lane, laid out as the
// masks expect), as 32-bit lanes.
ZENDRY_INLINE void ConvertLanes(__m256i px, const PairMasks& m, __m256i* y, __m256i* cb,
                                __m256i* cr) {
  const __m256i bg = _mm256_shuffle_epi8(px, m.bg);
  const __m256i rg = _mm256_shuffle_epi8(px, m.rg);
  const __m256i rb = _mm256_shuffle_epi8(px, m.rb);
  const __m256i br = _mm256_shuffle_epi8(px, m.br);
  const __m256i round = Set1(32768);
  __m256i t = _mm256_add_epi32(_mm256_madd_epi16(bg, Pair(7471, 19235)),
                               _mm256_madd_epi16(rg, Pair(19595, 19235)));
  *y = _mm256_srli_epi32(_mm256_add_epi32(t, round), 16);
  t = _mm256_add_epi32(_mm256_madd_epi16(bg, Pair(16384, -21709)),
                       _mm256_madd_epi16(rb, Pair(-11059, 16384)));
  *cb = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(t, round), 16), Set1(128));
  t = _mm256_add_epi32(_mm256_madd_epi16(rg, Pair(16384, -27439)),
                       _mm256_madd_epi16(br, Pair(-5329, 16384)));
  *cr = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(t, round), 16), Set1(128));
}

// Sixteen 32-bit values, clamped to 0..255, stored as bytes in order.
ZENDRY_INLINE void Store16(__m256i a, __m256i b, uint8_t* out) {
  __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  w = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(w));
}

inline void ConvertPixel(int32_t b, int32_t g, int32_t r, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  auto clamp = [](int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  *y = static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
  *cb = clamp(128 + ((32768 * (b + 1) - 21709 * g - 11059 * r) >> 16));
  *cr = clamp(128 + ((32768 * (r + 1) - 27439 * g - 5329 * b) >> 16));
}

void ConvertBgrxAvx2(const uint8_t* src, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const PairMasks masks = MakePairMasks(4);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
    const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x + 32));
    __m256i y0, cb0, cr0, y1, cb1, cr1;
    ConvertLanes(p0, masks, &y0, &cb0, &cr0);
    ConvertLanes(p1, masks, &y1, &cb1, &cr1);
    Store16(y0, y1, y + x);
    Store16(cb0, cb1, cb + x);
    Store16(cr0, cr1, cr + x);
  }
  for (; x < n; ++x) {
    const uint8_t* p = src + 4 * x;
    ConvertPixel(p[0], p[1], p[2], y + x, cb + x, cr + x);
  }
}

// Eight 3-byte pixels, four in each lane; reads 28 bytes.
ZENDRY_INLINE __m256i LoadBgr8(const uint8_t* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

void ConvertBgrAvx2(const uint8_t* src, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const PairMasks masks = MakePairMasks(3);
  int x = 0;
  // The second group of eight reads 28 bytes from pixel x + 8: stay 18
  // pixels (54 bytes) short of the row's end.
  for (; x + 18 <= n; x += 16) {
    __m256i y0, cb0, cr0, y1, cb1, cr1;
    ConvertLanes(LoadBgr8(src + 3 * x), masks, &y0, &cb0, &cr0);
    ConvertLanes(LoadBgr8(src + 3 * x + 24), masks, &y1, &cb1, &cr1);
    Store16(y0, y1, y + x);
    Store16(cb0, cb1, cb + x);
    Store16(cr0, cr1, cr + x);
  }
  for (; x < n; ++x) {
    const uint8_t* p = src + 3 * x;
    ConvertPixel(p[0], p[1], p[2], y + x, cb + x, cr + x);
  }
}

void DownsampleAvx2(const uint8_t* r0, const uint8_t* r1, int n, int row_parity, uint8_t* out) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i bias = row_parity ? _mm256_set1_epi32(0x00000002) : _mm256_set1_epi32(0x00020000);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i s[2];
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 2 * x + 32 * h));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 2 * x + 32 * h));
      const __m256i sum =
          _mm256_add_epi16(_mm256_maddubs_epi16(a, ones), _mm256_maddubs_epi16(b, ones));
      s[h] = _mm256_srli_epi16(_mm256_add_epi16(sum, bias), 2);
    }
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(s[0], s[1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packed);
  }
  for (; x < n; ++x) {
    const int b = ((row_parity + x) & 1) ? 2 : 0;
    out[x] = static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + b) >> 2);
  }
}

inline __m256i Mul(__m256i a, int32_t c) {
  return _mm256_mullo_epi32(a, Set1(c));
}

template <int kShift>
inline __m256i Descale(__m256i x) {
  return _mm256_srai_epi32(_mm256_add_epi32(x, Set1(1 << (kShift - 1))), kShift);
}

// The scalar column pass on eight columns at once: d[i] holds row i of
// every column, and receives output row i.
ZENDRY_INLINE void ColumnPass(__m256i d[8]) {
  constexpr int kShift = 18;
  const __m256i tmp0 = _mm256_add_epi32(d[0], d[7]), tmp7 = _mm256_sub_epi32(d[0], d[7]);
  const __m256i tmp1 = _mm256_add_epi32(d[1], d[6]), tmp6 = _mm256_sub_epi32(d[1], d[6]);
  const __m256i tmp2 = _mm256_add_epi32(d[2], d[5]), tmp5 = _mm256_sub_epi32(d[2], d[5]);
  const __m256i tmp3 = _mm256_add_epi32(d[3], d[4]), tmp4 = _mm256_sub_epi32(d[3], d[4]);
  const __m256i tmp10 = _mm256_add_epi32(tmp0, tmp3), tmp13 = _mm256_sub_epi32(tmp0, tmp3);
  const __m256i tmp11 = _mm256_add_epi32(tmp1, tmp2), tmp12 = _mm256_sub_epi32(tmp1, tmp2);
  d[0] = Descale<5>(_mm256_add_epi32(tmp10, tmp11));
  d[4] = Descale<5>(_mm256_sub_epi32(tmp10, tmp11));
  const __m256i e1 = Mul(_mm256_add_epi32(tmp12, tmp13), 4433);
  d[2] = Descale<kShift>(_mm256_add_epi32(e1, Mul(tmp13, 6270)));
  d[6] = Descale<kShift>(_mm256_sub_epi32(e1, Mul(tmp12, 15137)));

  const __m256i z5 =
      Mul(_mm256_add_epi32(_mm256_add_epi32(tmp4, tmp5), _mm256_add_epi32(tmp6, tmp7)), 9633);
  const __m256i z1 = Mul(_mm256_add_epi32(tmp4, tmp7), -7373);
  const __m256i z2 = Mul(_mm256_add_epi32(tmp5, tmp6), -20995);
  const __m256i z3 = _mm256_sub_epi32(z5, Mul(_mm256_add_epi32(tmp4, tmp6), 16069));
  const __m256i z4 = _mm256_sub_epi32(z5, Mul(_mm256_add_epi32(tmp5, tmp7), 3196));
  d[7] = Descale<kShift>(_mm256_add_epi32(Mul(tmp4, 2446), _mm256_add_epi32(z1, z3)));
  d[5] = Descale<kShift>(_mm256_add_epi32(Mul(tmp5, 16819), _mm256_add_epi32(z2, z4)));
  d[3] = Descale<kShift>(_mm256_add_epi32(Mul(tmp6, 25172), _mm256_add_epi32(z2, z3)));
  d[1] = Descale<kShift>(_mm256_add_epi32(Mul(tmp7, 12299), _mm256_add_epi32(z1, z4)));
}

// v[r] is row r in and out.
ZENDRY_INLINE void Transpose8x16(__m128i x[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(x[0], x[1]), a1 = _mm_unpackhi_epi16(x[0], x[1]);
  const __m128i a2 = _mm_unpacklo_epi16(x[2], x[3]), a3 = _mm_unpackhi_epi16(x[2], x[3]);
  const __m128i a4 = _mm_unpacklo_epi16(x[4], x[5]), a5 = _mm_unpackhi_epi16(x[4], x[5]);
  const __m128i a6 = _mm_unpacklo_epi16(x[6], x[7]), a7 = _mm_unpackhi_epi16(x[6], x[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  x[0] = _mm_unpacklo_epi64(b0, b4);
  x[1] = _mm_unpackhi_epi64(b0, b4);
  x[2] = _mm_unpacklo_epi64(b1, b5);
  x[3] = _mm_unpackhi_epi64(b1, b5);
  x[4] = _mm_unpacklo_epi64(b2, b6);
  x[5] = _mm_unpackhi_epi64(b2, b6);
  x[6] = _mm_unpacklo_epi64(b3, b7);
  x[7] = _mm_unpackhi_epi64(b3, b7);
}

inline __m128i Pair128(int16_t lo, int16_t hi) {
  return _mm_set1_epi32(
      static_cast<int32_t>(static_cast<uint16_t>(lo)) |
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}

// a * ca + b * cb + c * cc + d * cd for eight lanes of 16-bit inputs, descaled
// by 11 bits. The pairs are (a, b) and (c, d) interleaved, low and high half.
ZENDRY_INLINE __m128i MaddDescale11(__m128i ab_lo, __m128i ab_hi, __m128i cd_lo, __m128i cd_hi,
                                    __m128i k_ab, __m128i k_cd) {
  const __m128i round = _mm_set1_epi32(1 << 10);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(ab_lo, k_ab), _mm_madd_epi16(cd_lo, k_cd));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(ab_hi, k_ab), _mm_madd_epi16(cd_hi, k_cd));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 11);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 11);
  return _mm_packs_epi32(lo, hi);
}

// The row pass in 16 bits: level-shifted samples and the row outputs fit,
// and each output is the scalar pass's sum of products regrouped per input
// (z1..z5 folded into the constants), which pmaddwd forms exactly in 32
// bits. c[i] holds column i of every row in, and row output i out.
ZENDRY_INLINE void RowPass16(__m128i c[8]) {
  const __m128i tmp0 = _mm_add_epi16(c[0], c[7]), tmp7 = _mm_sub_epi16(c[0], c[7]);
  const __m128i tmp1 = _mm_add_epi16(c[1], c[6]), tmp6 = _mm_sub_epi16(c[1], c[6]);
  const __m128i tmp2 = _mm_add_epi16(c[2], c[5]), tmp5 = _mm_sub_epi16(c[2], c[5]);
  const __m128i tmp3 = _mm_add_epi16(c[3], c[4]), tmp4 = _mm_sub_epi16(c[3], c[4]);
  const __m128i tmp10 = _mm_add_epi16(tmp0, tmp3), tmp13 = _mm_sub_epi16(tmp0, tmp3);
  const __m128i tmp11 = _mm_add_epi16(tmp1, tmp2), tmp12 = _mm_sub_epi16(tmp1, tmp2);
  c[0] = _mm_slli_epi16(_mm_add_epi16(tmp10, tmp11), 2);
  c[4] = _mm_slli_epi16(_mm_sub_epi16(tmp10, tmp11), 2);
  const __m128i zero = _mm_setzero_si128();
  const __m128i e_lo = _mm_unpacklo_epi16(tmp12, tmp13), e_hi = _mm_unpackhi_epi16(tmp12, tmp13);
  c[2] = MaddDescale11(e_lo, e_hi, zero, zero, Pair128(4433, 10703), zero);
  c[6] = MaddDescale11(e_lo, e_hi, zero, zero, Pair128(-10704, 4433), zero);
  const __m128i p45_lo = _mm_unpacklo_epi16(tmp4, tmp5), p45_hi = _mm_unpackhi_epi16(tmp4, tmp5);
  const __m128i p67_lo = _mm_unpacklo_epi16(tmp6, tmp7), p67_hi = _mm_unpackhi_epi16(tmp6, tmp7);
  c[7] = MaddDescale11(p45_lo, p45_hi, p67_lo, p67_hi, Pair128(-11363, 9633), Pair128(-6436, 2260));
  c[5] = MaddDescale11(p45_lo, p45_hi, p67_lo, p67_hi, Pair128(9633, 2261), Pair128(-11362, 6437));
  c[3] =
      MaddDescale11(p45_lo, p45_hi, p67_lo, p67_hi, Pair128(-6436, -11362), Pair128(-2259, 9633));
  c[1] = MaddDescale11(p45_lo, p45_hi, p67_lo, p67_hi, Pair128(2260, 6437), Pair128(9633, 11363));
}

// x[r] is row r of level-shifted samples in; v[r] is row r of the DCT out.
ZENDRY_INLINE void Dct(__m128i x[8], __m256i v[8]) {
  Transpose8x16(x);
  RowPass16(x);
  Transpose8x16(x);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) v[r] = _mm256_cvtepi16_epi32(x[r]);
  ColumnPass(v);
}

void ForwardDctAvx2(int32_t block[64]) {
  __m128i x[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r + 4));
    x[r] = _mm_packs_epi32(lo, hi);
  }
  __m256i v[8];
  Dct(x, v);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * r), v[r]);
}

// The zigzag scan as in-lane byte shuffles. Natural rows 2i and 2i+1 of
// 16-bit values share register i (one per lane); each output register holds
// sixteen zigzag positions. Of the 64 register pairs only 24 contribute.
struct ZigzagStep {
  alignas(32) int8_t mask[32];
  uint8_t out, src, swap;
};
struct ZigzagPlan {
  ZigzagStep steps[32];
  int count;
};

constexpr ZigzagPlan MakeZigzagPlan() {
  ZigzagPlan plan{};
  for (int out = 0; out < 4; ++out) {
    for (int src = 0; src < 4; ++src) {
      for (int swap = 0; swap < 2; ++swap) {
        ZigzagStep step{};
        bool used = false;
        for (int i = 0; i < 32; ++i) step.mask[i] = -1;
        for (int lane = 0; lane < 2; ++lane) {
          for (int e = 0; e < 8; ++e) {
            const int natural = kZigzagToNaturalLocal[16 * out + 8 * lane + e];
            const int row = natural / 8, col = natural % 8;
            // Lane `lane` of the source holds row 2*src + (lane ^ swap).
            if (row / 2 != src || (row % 2) != (lane ^ swap)) continue;
            step.mask[16 * lane + 2 * e] = static_cast<int8_t>(2 * col);
            step.mask[16 * lane + 2 * e + 1] = static_cast<int8_t>(2 * col + 1);
            used = true;
          }
        }
        if (!used) continue;
        step.out = static_cast<uint8_t>(out);
        step.src = static_cast<uint8_t>(src);
        step.swap = static_cast<uint8_t>(swap);
        plan.steps[plan.count++] = step;
      }
    }
  }
  return plan;
}

alignas(32) constexpr ZigzagPlan kZigzagPlan = MakeZigzagPlan();

// Unrolled at compile time so every register index is a constant.
template <int kStep>
ZENDRY_INLINE void ApplyZigzag(const __m256i* rows, const __m256i* swapped, __m256i* result) {
  if constexpr (kStep < kZigzagPlan.count) {
    constexpr ZigzagStep step = kZigzagPlan.steps[kStep];
    const __m256i src = step.swap ? swapped[step.src] : rows[step.src];
    const __m256i mask =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kZigzagPlan.steps[kStep].mask));
    result[step.out] = _mm256_or_si256(result[step.out], _mm256_shuffle_epi8(src, mask));
    ApplyZigzag<kStep + 1>(rows, swapped, result);
  }
}

// Quantises natural rows v[0..7] and stores them in zigzag order.
ZENDRY_INLINE void QuantiseRows(const __m256i v[8], const QuantDivisors& q, int16_t out[64]) {
  __m256i rows[4];
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    __m256i r[2];
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      const int k = 8 * (2 * i + h);
      const __m256i c = v[2 * i + h];
      const __m256i n = _mm256_add_epi32(
          _mm256_abs_epi32(c),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.natural_half + k)));
      const __m256i quotient = _mm256_srli_epi32(
          _mm256_mullo_epi32(
              n, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.natural_reciprocal + k))),
          20);
      r[h] = _mm256_sign_epi32(quotient, c);
    }
    rows[i] = _mm256_permute4x64_epi64(_mm256_packs_epi32(r[0], r[1]), 0xD8);
  }
  __m256i swapped[4];
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) swapped[i] = _mm256_permute2x128_si256(rows[i], rows[i], 0x01);
  __m256i result[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                       _mm256_setzero_si256()};
  ApplyZigzag<0>(rows, swapped, result);
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * i), result[i]);
}

void QuantiseAvx2(const int32_t block[64], const QuantDivisors& q, int16_t out[64]) {
  __m256i v[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r)
    v[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * r));
  QuantiseRows(v, q, out);
}

void TransformBlockAvx2(const uint8_t* src, ptrdiff_t stride, const QuantDivisors& q,
                        int16_t out[64]) {
  __m128i x[8];
  const __m128i shift = _mm_set1_epi16(128);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r, src += stride) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
    x[r] = _mm_sub_epi16(_mm_cvtepu8_epi16(bytes), shift);
  }
  __m256i v[8];
  Dct(x, v);
  QuantiseRows(v, q, out);
}

const JpegKernels kAvx2 = {
    "avx2",         ConvertBgrxAvx2, ConvertBgrAvx2,     DownsampleAvx2,
    ForwardDctAvx2, QuantiseAvx2,    TransformBlockAvx2,
};

}  // namespace

const JpegKernels& Avx2KernelTable() {
  return kAvx2;
}

}  // namespace zendry::jpeg

#undef ZENDRY_INLINE
