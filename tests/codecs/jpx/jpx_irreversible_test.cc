// The irreversible path: the 9/7 lifting undoes itself, and whole streams
// decode with OpenJPEG to the picture within the error their quality asks
// for, at every size and orientation, grey and colour, up to the widest
// coefficients 8-bit samples give.
#include "codecs/jpx/detail/jpx_irreversible.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "jpx_test_util.h"

namespace zendry::jpx_test {
namespace {

TEST(Jpx97Test, InverseUndoesForwardAtEveryLength) {
  std::mt19937 random(97);
  std::uniform_real_distribution<float> sample(-128.0f, 127.0f);
  for (int32_t n = 1; n <= 70; ++n) {
    std::vector<float> line(n), original, scratch(n);
    for (float& v : line) v = sample(random);
    original = line;
    jpx::Forward97(line.data(), n, scratch.data());
    jpx::Inverse97(line.data(), n, scratch.data());
    for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(line[i], original[i], 1e-3) << n << " at " << i;
  }
}

// With the low-pass at DC gain 1 and the high-pass at Nyquist gain 1, a
// flat line gives only low-pass and an alternating one only high-pass, each
// of the line's amplitude; a decoder's inverse assumes exactly this.
TEST(Jpx97Test, FlatAndAlternatingLinesKeepTheirAmplitude) {
  std::vector<float> flat(16, 10.0f), alternating(16), scratch(16);
  for (int i = 0; i < 16; ++i) alternating[i] = i % 2 ? -10.0f : 10.0f;
  jpx::Forward97(flat.data(), 16, scratch.data());
  jpx::Forward97(alternating.data(), 16, scratch.data());
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(flat[i], 10.0f, 1e-3);
    EXPECT_NEAR(flat[8 + i], 0.0f, 1e-3);
    EXPECT_NEAR(alternating[i], 0.0f, 1e-3);
    EXPECT_NEAR(std::fabs(alternating[8 + i]), 10.0f, 1e-3);
  }
}

class JpxIrreversible : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOpenJpeg()) GTEST_SKIP() << "needs opj_decompress (libopenjp2-tools)";
  }
  // The stream's PSNR against the picture, or -1 when it does not decode.
  static double RoundTrip(const Picture& p, PageKind kind, int32_t flags, float quality,
                          size_t* bytes = nullptr) {
    const std::vector<uint8_t> s = Encode(*ToPageImage(p, kind, flags, 3), quality, 0, true);
    if (bytes) *bytes = s.size();
    const Decoded d = Decode(s);
    EXPECT_TRUE(d.ok) << d.error;
    return d.ok ? Psnr(p, d.picture) : -1;
  }
};

TEST_F(JpxIrreversible, DecodesAtEverySizeAndOrientation) {
  const int sizes[][2] = {{1, 1},   {2, 3},    {17, 17},  {64, 64},
                          {65, 65}, {1000, 1}, {130, 67}, {257, 129}};
  for (const auto& size : sizes) {
    for (int channels : {1, 3}) {
      const Picture p = MakeScanPicture(size[0], size[1], channels, size[0] * 5 + size[1]);
      const PageKind kind = channels == 1 ? kKindGrey : kKindBgrx;
      for (int32_t flags = 0; flags < 4; ++flags) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << ", " << channels
                                        << " channels, flags " << flags);
        // Quality 0.95 is a step of under 0.7 grey levels: near the source.
        EXPECT_GE(RoundTrip(p, kind, flags, 0.95f), 48.0);
      }
    }
  }
}

// Bytes fall and the error grows as the quality falls, and the default
// quality stays clean on a scan-like picture.
TEST_F(JpxIrreversible, QualitySetsTheError) {
  for (int channels : {3, 1}) {
    SCOPED_TRACE(channels);
    const Picture p = MakeScanPicture(512, 384, channels, 8);
    double last_db = 1e9;
    size_t last_size = SIZE_MAX;
    for (float quality : {1.0f, 0.9f, 0.75f, 0.55f, 0.35f, 0.1f, 0.0f}) {
      SCOPED_TRACE(quality);
      size_t size = 0;
      const double db = RoundTrip(p, channels == 1 ? kKindGrey : kKindBgr, 0, quality, &size);
      EXPECT_LE(db, last_db);
      EXPECT_LE(size, last_size);
      if (quality == 0.55f) {
        EXPECT_GE(db, 33.0);
      }
      last_db = db;
      last_size = size;
    }
  }
}

// ±full-range samples against the low-pass filter give the largest
// coefficients; at the finest step they need the most guard bits, which
// the stream must signal for the blocks to decode.
TEST_F(JpxIrreversible, WidestCoefficientsDecode) {
  for (int channels : {3, 1}) {
    const Picture p = MakeExtremePicture(256, 256, channels);
    EXPECT_GE(RoundTrip(p, channels == 1 ? kKindGrey : kKindBgr, 0, 1.0f), 45.0) << channels;
  }
}

TEST(JpxIrreversibleStream, SignalsTheFilterAndEveryStep) {
  const Picture p = MakeScanPicture(300, 200, 3, 6);
  const std::vector<uint8_t> s = Encode(*ToPageImage(p, kKindBgr, 0), 0.55f, 0, true);
  std::vector<Segment> segments;
  std::vector<uint8_t> tile;
  ASSERT_TRUE(ParseStream(s, &segments, &tile));
  int qcd = 0;
  for (const Segment& seg : segments) {
    if (seg.marker == 0xFF52) {
      EXPECT_EQ(seg.body[4], 1) << "colour transform";
      EXPECT_EQ(seg.body[9], 0) << "not the 9/7 filter";
    }
    if (seg.marker == 0xFF5C) {
      ++qcd;
      EXPECT_EQ(seg.body[0] & 0x1F, 2) << "not scalar expounded";
      EXPECT_EQ(seg.body.size(), 1 + 2 * (1 + 3 * 5u));
    }
  }
  EXPECT_EQ(qcd, 1);
  // Threads never change the bytes.
  EXPECT_EQ(Encode(*ToPageImage(p, kKindBgr, 0), 0.55f, 1, true), s);
}

}  // namespace
}  // namespace zendry::jpx_test
