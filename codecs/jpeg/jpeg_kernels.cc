// Scalar kernels of the baseline encoder and the run-time choice of table.
//
// The DCT is the Loeffler-Ligtenberg-Moschytz factorisation with 13-bit
// constants; rows keep two fraction bits, and the column pass takes off
// three more so the output is the orthonormal DCT of T.81 A.3.3, rounded.
#include "codecs/jpeg/detail/jpeg_kernels.h"

#include <cstdlib>
#include <cstring>

#include "codecs/jpeg/detail/jpeg_tables.h"

namespace zendry::jpeg {

#if defined(ZENDRY_JPEG_HAVE_AVX2)
const JpegKernels& Avx2KernelTable();  // jpeg_kernels_avx2.cc
#endif

namespace {

inline uint8_t Clamp255(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Luma weights add up to 65536, so white gives exactly 255 and Y needs no clamp. Chroma weights
// cancel, so a grey pixel gives 128. The + 1 inside (b + 1) and (r + 1) adds 32768, the rounding
// half. Pure blue reaches 128 + 128 = 256, which is why chroma is clamped.
inline void ConvertPixel(int32_t b, int32_t g, int32_t r, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  *y = static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
  *cb = Clamp255(128 + ((32768 * (b + 1) - 21709 * g - 11059 * r) >> 16));
  *cr = Clamp255(128 + ((32768 * (r + 1) - 27439 * g - 5329 * b) >> 16));
}

void ConvertBgrxScalar(const uint8_t* src, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  for (int x = 0; x < n; ++x, src += 4) ConvertPixel(src[0], src[1], src[2], y + x, cb + x, cr + x);
}

void ConvertBgrScalar(const uint8_t* src, int n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  for (int x = 0; x < n; ++x, src += 3) ConvertPixel(src[0], src[1], src[2], y + x, cb + x, cr + x);
}

void DownsampleScalar(const uint8_t* r0, const uint8_t* r1, int n, int row_parity, uint8_t* out) {
  for (int x = 0; x < n; ++x) {
    // Samples adding up to 6 average to 1.5: bias 0 gives 1 and bias 2 gives 2, so halves go down
    // and up in turn.
    const int bias = ((row_parity + x) & 1) ? 2 : 0;
    out[x] =
        static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + bias) >> 2);
  }
}

// Divides by 2^n, rounding to nearest with halves going up: Descale(-3, 1) is -1. n must be at
// least 1.
constexpr int32_t Descale(int32_t x, int n) {
  return (x + (int32_t{1} << (n - 1))) >> n;
}

// One 8-point pass over d[0], d[step], ... d[7 * step].
template <bool kColumns>
inline void DctPass(int32_t* d, int step) {
  // Products carry 13 constant bits. Rows drop 11 and keep 2; columns drop 13 + 2 + 3 = 18.
  // Outputs 0 and 4 have no constant, so they use * 4 in rows and a shift of 5 in columns. A flat
  // block of 10 gives 320 per row, then 2560 >> 5 = 80.
  constexpr int kShift = kColumns ? 18 : 11;
  const int32_t tmp0 = d[0] + d[7 * step], tmp7 = d[0] - d[7 * step];
  const int32_t tmp1 = d[step] + d[6 * step], tmp6 = d[step] - d[6 * step];
  const int32_t tmp2 = d[2 * step] + d[5 * step], tmp5 = d[2 * step] - d[5 * step];
  const int32_t tmp3 = d[3 * step] + d[4 * step], tmp4 = d[3 * step] - d[4 * step];

  const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  const int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  if (kColumns) {
    d[0] = Descale(tmp10 + tmp11, 5);
    d[4 * step] = Descale(tmp10 - tmp11, 5);
  } else {
    d[0] = (tmp10 + tmp11) * 4;
    d[4 * step] = (tmp10 - tmp11) * 4;
  }
  // e1 is shared by outputs 2 and 6, which saves a multiplication.
  const int32_t e1 = (tmp12 + tmp13) * 4433;
  d[2 * step] = Descale(e1 + tmp13 * 6270, kShift);
  d[6 * step] = Descale(e1 - tmp12 * 15137, kShift);

  // The odd outputs share these sums of tmp4 to tmp7. The inputs were all read into locals first,
  // so writing d in place is fine.
  const int32_t z5 = (tmp4 + tmp5 + tmp6 + tmp7) * 9633;
  const int32_t z1 = -7373 * (tmp4 + tmp7);
  const int32_t z2 = -20995 * (tmp5 + tmp6);
  const int32_t z3 = z5 - 16069 * (tmp4 + tmp6);
  const int32_t z4 = z5 - 3196 * (tmp5 + tmp7);
  d[7 * step] = Descale(2446 * tmp4 + z1 + z3, kShift);
  d[5 * step] = Descale(16819 * tmp5 + z2 + z4, kShift);
  d[3 * step] = Descale(25172 * tmp6 + z2 + z3, kShift);
  d[1 * step] = Descale(12299 * tmp7 + z1 + z4, kShift);
}

// Rows must come first: the column pass removes the two fraction bits the row pass leaves.
void ForwardDctScalar(int32_t block[64]) {
  for (int r = 0; r < 8; ++r) DctPass<false>(block + 8 * r, 1);
  for (int c = 0; c < 8; ++c) DctPass<true>(block + c, 8);
}

// Rounds to nearest with halves away from zero, the same for both signs: with d = 10, 25 gives 3,
// -25 gives -3 and -24 gives -2. The comparisons skip the division when the result is 0.
void QuantiseScalar(const int32_t block[64], const QuantDivisors& q, int16_t out[64]) {
  for (int k = 0; k < 64; ++k) {
    const int32_t c = block[kZigzagToNatural[k]];
    const int32_t d = q.q[k], h = q.half[k];
    int32_t v = 0;
    if (c >= 0) {
      if (c + h >= d) v = (c + h) / d;
    } else if (h - c >= d) {
      v = -((h - c) / d);
    }
    out[k] = static_cast<int16_t>(v);
  }
}

void TransformBlockScalar(const uint8_t* src, ptrdiff_t stride, const QuantDivisors& q,
                          int16_t out[64]) {
  int32_t block[64];
  for (int r = 0; r < 8; ++r, src += stride) {
    for (int c = 0; c < 8; ++c) block[8 * r + c] = src[c] - 128;
  }
  ForwardDctScalar(block);
  QuantiseScalar(block, q, out);
}

// Filled by position, so the order must follow the fields of JpegKernels.
const JpegKernels kScalar = {
    "scalar",         ConvertBgrxScalar, ConvertBgrScalar,     DownsampleScalar,
    ForwardDctScalar, QuantiseScalar,    TransformBlockScalar,
};

const JpegKernels* g_override = nullptr;

const JpegKernels& RunTimeChoice() {
  // Decided once, at the first call; later changes to the variable have no effect, and values
  // other than exactly "1" are ignored.
  static const JpegKernels* choice = [] {
    const char* env = std::getenv("ZENDRY_SCALAR");
    if (env && std::strcmp(env, "1") == 0) return &kScalar;
    const JpegKernels* fast = Avx2Kernels();
    return fast ? fast : &kScalar;
  }();
  return *choice;
}

}  // namespace

void MakeQuantDivisors(const uint8_t table[64], QuantDivisors* out) {
  for (int k = 0; k < 64; ++k) {
    out->q[k] = table[k];
    out->half[k] = table[k] >> 1;
    // Entries must not be 0. For 3 this gives 349526, and 2047 * 349526 >> 20 is 682, as 2047 / 3
    // is. With a divisor of 1, 2047 * 2^20 still just fits int32_t, while 2048 would not.
    out->reciprocal[k] = ((1 << 20) + table[k] - 1) / table[k];
    out->natural_half[kZigzagToNatural[k]] = out->half[k];
    out->natural_reciprocal[kZigzagToNatural[k]] = out->reciprocal[k];
  }
}

const JpegKernels& ScalarKernels() {
  return kScalar;
}

const JpegKernels* Avx2Kernels() {
#if defined(ZENDRY_JPEG_HAVE_AVX2)
  static const bool supported = __builtin_cpu_supports("avx2");
  if (supported) return &Avx2KernelTable();
#endif
  return nullptr;
}

// An encode job keeps the table it got at its start, so an override affects later Encode calls.
const JpegKernels& ActiveKernels() {
  return g_override ? *g_override : RunTimeChoice();
}

void OverrideKernels(const JpegKernels* kernels) {
  g_override = kernels;
}

}  // namespace zendry::jpeg
