// The per-pixel and per-coefficient kernels of the baseline encoder, behind
// one seam: a table of plain functions chosen once by CPU features. The
// scalar table is the reference; every faster table gives identical results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zendry::jpeg {

// Divisors of one quantisation table, zigzag order.
struct QuantDivisors {
  int32_t q[64];
  int32_t half[64];  // q >> 1
  // ceil(2^20 / q): (n * reciprocal) >> 20 is n / q for every n below 2048,
  // which bounds |coefficient| + q / 2 for 8-bit samples.
  int32_t reciprocal[64];
  // half and reciprocal again in natural order, for kernels that quantise
  // before they reorder.
  int32_t natural_half[64];
  int32_t natural_reciprocal[64];
};
void MakeQuantDivisors(const uint8_t table[64], QuantDivisors* out);

struct JpegKernels {
  const char* name;
  // n pixels of blue, green, red (and one ignored byte for bgrx) into the
  // Y, Cb and Cr planes, with the 16-bit fixed-point weights of JFIF.
  void (*convert_bgrx)(const uint8_t* src, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
  void (*convert_bgr)(const uint8_t* src, int n, uint8_t* y, uint8_t* cb, uint8_t* cr);
  // Averages 2x2 samples of rows r0 and r1 into n outputs; output x gets the
  // rounding bias 2 when (row_parity + x) is odd, else 0.
  void (*downsample)(const uint8_t* r0, const uint8_t* r1, int n, int row_parity, uint8_t* out);
  // Integer 8x8 DCT-II in place, natural order, orthonormal scale, of
  // level-shifted samples (-128..127).
  void (*forward_dct)(int32_t block[64]);
  // Natural-order coefficients to zigzag-order quantised values.
  void (*quantise)(const int32_t block[64], const QuantDivisors& q, int16_t out[64]);
  // Level shift, forward_dct and quantise of the 8x8 samples at src.
  void (*transform_block)(const uint8_t* src, ptrdiff_t stride, const QuantDivisors& q,
                          int16_t out[64]);
};

const JpegKernels& ScalarKernels();
// The AVX2 table, or none when the build or the CPU lacks AVX2.
const JpegKernels* Avx2Kernels();
// What the encoder uses: the fastest the CPU runs, or the scalar table when
// ZENDRY_SCALAR=1 was set at the first call, or what a test chose.
const JpegKernels& ActiveKernels();
// Tests: use `kernels` from now on; none returns to the run-time choice.
void OverrideKernels(const JpegKernels* kernels);

}  // namespace zendry::jpeg
