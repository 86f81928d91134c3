// The kernels against plain references: the forward DCT against a
// double-precision orthonormal DCT, and every faster kernel table against
// the scalar one on seeded random input.
#include "codecs/jpeg/detail/jpeg_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/jpeg/detail/jpeg_tables.h"

namespace zendry::jpeg {
namespace {

std::vector<const JpegKernels*> AllKernels() {
  std::vector<const JpegKernels*> all = {&ScalarKernels()};
  if (const JpegKernels* fast = Avx2Kernels()) all.push_back(fast);
  return all;
}

// T.81 A.3.3: F(u,v) = 1/4 C(u) C(v) sum f(x,y) cos((2x+1)u pi/16) cos((2y+1)v pi/16).
void ReferenceDct(const int32_t in[64], double out[64]) {
  static const auto* cosines = [] {
    auto* c = new double[8][8];
    for (int x = 0; x < 8; ++x) {
      for (int u = 0; u < 8; ++u) c[x][u] = std::cos((2 * x + 1) * u * M_PI / 16);
    }
    return c;
  }();
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          sum += in[8 * y + x] * cosines[x][u] * cosines[y][v];
        }
      }
      const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
      out[8 * v + u] = 0.25 * cu * cv * sum;
    }
  }
}

TEST(JpegKernels, ForwardDctIsTheOrthonormalDctWithinOneUnit) {
  std::mt19937 rng(11);
  for (const JpegKernels* k : AllKernels()) {
    SCOPED_TRACE(k->name);
    double worst = 0;
    for (int trial = 0; trial < 3000; ++trial) {
      int32_t block[64];
      // Uniform noise, flat extremes and smooth ramps: the DC and the
      // largest AC terms are where overflow or a wrong shift would show.
      const int mode = trial % 4;
      for (int i = 0; i < 64; ++i) {
        if (mode == 0) block[i] = int32_t(rng() % 256) - 128;
        if (mode == 1) block[i] = trial % 8 < 4 ? -128 : 127;
        if (mode == 2) block[i] = ((i % 8) + (i / 8)) * 17 - 128 + int32_t(rng() % 9) - 4;
        if (mode == 3) block[i] = ((i % 8 + i / 8) % 2) ? 127 : -128;
        block[i] = std::clamp(block[i], -128, 127);
      }
      double expected[64];
      ReferenceDct(block, expected);
      k->forward_dct(block);
      for (int i = 0; i < 64; ++i) {
        const double error = std::fabs(block[i] - expected[i]);
        worst = std::max(worst, error);
        ASSERT_LE(error, 1.0) << "coefficient " << i << " trial " << trial;
      }
    }
    EXPECT_LT(worst, 1.0);
  }
}

TEST(JpegKernels, QuantiseRoundsToNearestInZigzagOrder) {
  uint8_t table[64];
  for (int k = 0; k < 64; ++k) table[k] = static_cast<uint8_t>(1 + k * 4);
  QuantDivisors q;
  MakeQuantDivisors(table, &q);
  int32_t block[64];
  std::mt19937 rng(5);
  for (const JpegKernels* k : AllKernels()) {
    SCOPED_TRACE(k->name);
    for (int trial = 0; trial < 200; ++trial) {
      for (int i = 0; i < 64; ++i) block[i] = int32_t(rng() % 2049) - 1024;
      int16_t out[64];
      k->quantise(block, q, out);
      for (int z = 0; z < 64; ++z) {
        const int32_t c = block[kZigzagToNatural[z]];
        const int32_t d = table[z];
        // Half away from zero rounds up in magnitude, as (|c| + d/2) / d.
        const int32_t expected = (c < 0 ? -1 : 1) * ((std::abs(c) + d / 2) / d);
        ASSERT_EQ(out[z], expected) << "zigzag " << z << " c " << c << " q " << d;
      }
    }
  }
}

TEST(JpegKernels, ReciprocalDivisionIsExactForAllDividends) {
  // The fast quantiser divides by multiplying; check the whole range it
  // may meet (|coefficient| + q/2 < 2048 for 8-bit samples).
  for (int d = 1; d <= 255; ++d) {
    uint8_t table[64];
    std::memset(table, d, sizeof table);
    QuantDivisors q;
    MakeQuantDivisors(table, &q);
    for (int32_t n = 0; n < 2048; ++n) {
      ASSERT_EQ((n * q.reciprocal[0]) >> 20, n / d) << n << " / " << d;
    }
  }
}

TEST(JpegKernels, FastKernelsMatchScalarExactly) {
  const JpegKernels* fast = Avx2Kernels();
  if (!fast) GTEST_SKIP() << "no AVX2 kernels on this machine";
  const JpegKernels& scalar = ScalarKernels();
  std::mt19937 rng(23);
  for (int n : {1, 7, 15, 16, 17, 18, 31, 33, 64, 100, 1237}) {
    SCOPED_TRACE(n);
    // Exact-size buffers so a kernel reading past its input trips ASan.
    std::vector<uint8_t> bgrx(4 * n), bgr(3 * n);
    for (auto& b : bgrx) b = static_cast<uint8_t>(rng());
    // Extremes where clamping of Cb and Cr matters.
    if (n > 4) {
      std::memcpy(bgrx.data(), "\xff\x00\x00\x00\x00\x00\xff\x00\xff\xff\xff\x00\x00\x00\x00\x00",
                  16);
    }
    for (int i = 0; i < n; ++i) std::memcpy(&bgr[3 * i], &bgrx[4 * i], 3);
    std::vector<uint8_t> a(3 * n), b(3 * n);
    scalar.convert_bgrx(bgrx.data(), n, a.data(), a.data() + n, a.data() + 2 * n);
    fast->convert_bgrx(bgrx.data(), n, b.data(), b.data() + n, b.data() + 2 * n);
    EXPECT_EQ(a, b) << "bgrx";
    fast->convert_bgr(bgr.data(), n, b.data(), b.data() + n, b.data() + 2 * n);
    EXPECT_EQ(a, b) << "bgr";

    std::vector<uint8_t> r0(2 * n), r1(2 * n), d0(n), d1(n);
    for (auto& v : r0) v = static_cast<uint8_t>(rng());
    for (auto& v : r1) v = static_cast<uint8_t>(rng());
    for (int parity = 0; parity < 2; ++parity) {
      scalar.downsample(r0.data(), r1.data(), n, parity, d0.data());
      fast->downsample(r0.data(), r1.data(), n, parity, d1.data());
      EXPECT_EQ(d0, d1) << "downsample parity " << parity;
    }
  }

  uint8_t table[64];
  for (int quality_case = 0; quality_case < 3; ++quality_case) {
    const int32_t scale = quality_case == 0 ? 1 : quality_case == 1 ? 90 : 50000;
    MakeQuantTable(0, scale, table);
    QuantDivisors q;
    MakeQuantDivisors(table, &q);
    for (int trial = 0; trial < 500; ++trial) {
      uint8_t samples[8 * 11];  // stride 11
      for (auto& s : samples) s = static_cast<uint8_t>(trial % 5 == 0 ? (rng() % 2) * 255 : rng());
      int16_t a[64], b[64];
      scalar.transform_block(samples, 11, q, a);
      fast->transform_block(samples, 11, q, b);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "trial " << trial << " scale " << scale;
    }
  }
}

}  // namespace
}  // namespace zendry::jpeg
