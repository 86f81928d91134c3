// Whole streams through OpenJPEG: above rate 0.9999 every picture comes
// back exactly, at every size and orientation, grey and colour, including
// the widest colour differences the RCT makes; below it, quality rises
// with the rate and a q = 0.35 page stays clean.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "jpx_test_util.h"
#include "tests/support/process_temp_dir.h"

namespace zendry::jpx_test {
namespace {

class JpxRoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOpenJpeg()) GTEST_SKIP() << "needs opj_decompress (libopenjp2-tools)";
  }

  static void ExpectExact(const Picture& p, PageKind kind, int32_t flags, float rate = 1.0f) {
    const std::vector<uint8_t> s = Encode(*ToPageImage(p, kind, flags, 3), rate);
    ASSERT_FALSE(s.empty());
    const Decoded d = Decode(s);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.picture == p) << "not lossless: " << Psnr(p, d.picture) << " dB";
  }
};

TEST_F(JpxRoundTrip, LosslessAtEverySize) {
  const int sizes[][2] = {{1, 1},   {2, 3},    {3, 2},    {16, 16},  {17, 17},  {64, 64},
                          {65, 65}, {1000, 1}, {1, 1000}, {130, 67}, {16, 300}, {257, 129}};
  for (const auto& size : sizes) {
    for (int channels : {1, 3}) {
      SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << ", " << channels);
      ExpectExact(MakeScanPicture(size[0], size[1], channels, size[0] * 7 + size[1]),
                  channels == 1 ? kKindGrey : kKindBgr, 0);
    }
  }
  // Anything above 0.9999 is lossless.
  ExpectExact(MakeScanPicture(90, 70, 3, 2), kKindBgrx, 0, 0.99995f);
}

TEST_F(JpxRoundTrip, EveryOrientationDecodesToThePicture) {
  const Picture colour = MakeScanPicture(65, 33, 3, 11), grey = MakeScanPicture(33, 65, 1, 12);
  for (int32_t flags = 0; flags < 4; ++flags) {
    SCOPED_TRACE(flags);
    ExpectExact(colour, kKindBgr, flags);
    ExpectExact(colour, kKindBgrx, flags);
    ExpectExact(grey, kKindGrey, flags);
  }
}

// Colour differences of ±255 have one bit more range than an 8-bit
// component: laid out against the low-pass filter they drive an LL
// coefficient to about 740, past the 9 planes that the 8-bit exponents
// allow. Only the larger exponents of the QCC let such a block say how
// many planes it lacks.
TEST_F(JpxRoundTrip, WidestColourDifferencesStayExact) {
  for (const auto& size : {std::pair{256, 256}, std::pair{200, 97}, std::pair{65, 300}}) {
    SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
    ExpectExact(MakeExtremePicture(size.first, size.second, 3), kKindBgr, 0);
    ExpectExact(MakeExtremePicture(size.first, size.second, 1), kKindGrey, 0);
    // Truncated streams of such content must decode as well.
    const std::vector<uint8_t> s =
        Encode(*ToPageImage(MakeExtremePicture(size.first, size.second, 3), kKindBgr, 0), 0.35f);
    EXPECT_TRUE(Decode(s).ok);
  }
}

// One full A4 page at 300 dpi, on the encoder's own threads.
TEST_F(JpxRoundTrip, A4ColourPageIsLossless) {
  ExpectExact(MakeScanPicture(2480, 3508, 3, 2024), kKindBgr, 0);
}

TEST_F(JpxRoundTrip, QualityRisesWithTheRate) {
  for (int channels : {3, 1}) {
    SCOPED_TRACE(channels);
    const Picture p = MakeScanPicture(512, 384, channels, 8);
    const Ref<PageImage> image = ToPageImage(p, channels == 1 ? kKindGrey : kKindBgr, 0);
    double last_db = 0;
    size_t last_size = 0;
    for (float rate : {0.0f, 0.1f, 0.2f, 0.35f, 0.55f, 0.75f, 0.9f, 0.99f, 1.0f}) {
      SCOPED_TRACE(rate);
      const std::vector<uint8_t> s = Encode(*image, rate);
      const Decoded d = Decode(s);
      ASSERT_TRUE(d.ok) << d.error;
      const double db = Psnr(p, d.picture);
      EXPECT_GE(db, last_db);
      EXPECT_GE(s.size(), last_size);
      if (rate == 0.35f) {
        // Measured 27.5 and 36.3 dB: the colour one loses the fine colour
        // detail and the noise of this picture by design; a table that
        // dropped more would fall towards rate 0.2's 23 dB.
        EXPECT_GE(db, channels == 3 ? 27.0 : 35.0) << "q = 0.35 page not clean";
      }
      if (rate == 1.0f) {
        EXPECT_TRUE(std::isinf(db));
      }
      last_db = db;
      last_size = s.size();
    }
  }
}

// zendry-codec jpx writes exactly the encoder's stream and checks its
// options.
TEST(JpxCodecCommand, WritesTheEncodersStream) {
  const std::string dir = test::ProcessTempDir();
  const Picture p = MakeScanPicture(70, 50, 3, 5);
  {
    std::ofstream f(dir + "in.ppm", std::ios::binary);
    f << "P6\n70 50\n255\n";
    f.write(reinterpret_cast<const char*>(p.samples.data()),
            static_cast<std::streamsize>(p.samples.size()));
  }
  const std::string codec = std::string(ZENDRY_BIN_DIR) + "/zendry-codec";
  std::string log;
  ASSERT_EQ(RunProgram({codec, "jpx", "--quality", "0.35", dir + "in.ppm", dir + "out.j2c"}, &log),
            0)
      << log;
  std::ifstream in(dir + "out.j2c", std::ios::binary);
  const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written, Encode(*ToPageImage(p, kKindBgr, 0), 0.35f));
  for (const char* bad : {"1.5", "-0.1", "x", "nan"}) {
    EXPECT_EQ(RunProgram({codec, "jpx", "--quality", bad, dir + "in.ppm", dir + "bad.j2c"}, &log),
              2)
        << bad;
    EXPECT_NE(log.find("--quality"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace zendry::jpx_test
