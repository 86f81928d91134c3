// Whole streams through libjpeg-turbo: every output decodes without
// warnings, keeps the picture as well as libjpeg-turbo's own encoder at the
// same quality, and honours orientation and padding. Each test runs once
// per kernel table, and the tables must give identical bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/jpeg/detail/jpeg_kernels.h"
#include "codecs/jpeg/jpeg_encoder.h"
#include "jpeg_test_util.h"

namespace zendry::jpeg_test {
namespace {

using jpeg::JpegKernels;

std::vector<const JpegKernels*> KernelTables() {
  std::vector<const JpegKernels*> all = {&jpeg::ScalarKernels()};
  if (const JpegKernels* fast = jpeg::Avx2Kernels()) all.push_back(fast);
  return all;
}

class JpegRoundTrip : public testing::TestWithParam<const JpegKernels*> {
 protected:
  void SetUp() override { jpeg::OverrideKernels(GetParam()); }
  void TearDown() override { jpeg::OverrideKernels(nullptr); }

  // Our stream and libjpeg-turbo's at quality 55 against the picture.
  void ExpectAsGoodAsReference(const Picture& p, PageKind kind) {
    const std::vector<uint8_t> ours = Encode(*ToPageImage(p, kind, 0), 0.55f);
    const Decoded d = Decode(ours);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.warnings, 0);
    ASSERT_EQ(d.picture.width, p.width);
    ASSERT_EQ(d.picture.height, p.height);
    ASSERT_EQ(d.picture.channels, p.channels);
    const Decoded r = Decode(ReferenceEncode(p, 55));
    ASSERT_TRUE(r.ok) << r.error;
    const double ours_db = Psnr(p, d.picture), reference_db = Psnr(p, r.picture);
    // A picture of a few blocks is too small a sample: one coefficient
    // rounded the other way moves it by tenths of a dB.
    const double margin = p.width * p.height >= 1024 ? 0.3 : 1.0;
    EXPECT_GE(ours_db, reference_db - margin)
        << "ours " << ours_db << " dB, libjpeg " << reference_db;
    // The fast kernels must not change a byte.
    if (GetParam() != &jpeg::ScalarKernels()) {
      jpeg::OverrideKernels(&jpeg::ScalarKernels());
      EXPECT_EQ(Encode(*ToPageImage(p, kind, 0), 0.55f), ours) << "differs from the scalar kernels";
      jpeg::OverrideKernels(GetParam());
    }
  }
};

TEST_P(JpegRoundTrip, SizesDecodeAndKeepTheReferenceQuality) {
  const int sizes[][2] = {{1, 1},   {7, 9},  {8, 8},  {15, 17},    {16, 16},
                          {17, 17}, {1, 40}, {40, 1}, {1237, 1753}};
  for (const auto& s : sizes) {
    for (PageKind kind : {kKindGrey, kKindBgr, kKindBgrx}) {
      SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " kind " << KindNumber(kind));
      ExpectAsGoodAsReference(MakeScanPicture(s[0], s[1], kind == 2 ? 1 : 3, s[0] * 31 + s[1]),
                              kind);
    }
  }
}

TEST_P(JpegRoundTrip, OrientationFlagsGiveThePictureAsSeen) {
  for (PageKind kind : {kKindGrey, kKindBgr, kKindBgrx}) {
    const Picture p = MakeScanPicture(37, 29, kind == 2 ? 1 : 3, 99);
    const std::vector<uint8_t> upright = Encode(*ToPageImage(p, kind, 0), 0.55f);
    for (int flags = 1; flags <= 3; ++flags) {
      SCOPED_TRACE(testing::Message() << "kind " << KindNumber(kind) << " flags " << flags);
      // The same picture stored mirrored, flipped or both, with the flags
      // that say so, is the same stream.
      EXPECT_EQ(Encode(*ToPageImage(p, kind, flags, 3), 0.55f), upright);
    }
    // And the stored memory read without the flags is the mirror image.
    Ref<PageImage> mirrored = ToPageImage(p, kind, 1);
    mirrored->SetFlags(0);
    const Decoded d = Decode(Encode(*mirrored, 0.55f));
    ASSERT_TRUE(d.ok);
    Picture flipped = p;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        std::copy(p.At(p.width - 1 - x, y), p.At(p.width - 1 - x, y) + p.channels,
                  flipped.At(x, y));
      }
    }
    EXPECT_GT(Psnr(flipped, d.picture), Psnr(p, d.picture) + 5);
  }
}

TEST_P(JpegRoundTrip, FourAndThreeBytePixelsGiveTheSameStream) {
  const Picture p = MakeScanPicture(53, 35, 3, 12);
  for (float quality : {0.1f, 0.55f, 1.0f}) {
    EXPECT_EQ(Encode(*ToPageImage(p, kKindBgrx, 0, 4), quality),
              Encode(*ToPageImage(p, kKindBgr, 0), quality))
        << quality;
  }
}

// Padding repeats the last column and row: a picture already padded that
// way gives the same entropy-coded data.
TEST_P(JpegRoundTrip, EdgePaddingRepeatsTheLastColumnAndRow) {
  struct Case {
    PageKind kind;
    int width, height, mcu;
  } cases[] = {{kKindGrey, 1, 5, 8},
               {kKindGrey, 7, 9, 8},
               {kKindBgr, 17, 17, 16},
               {kKindBgr, 1, 1, 16},
               {kKindBgrx, 30, 3, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " kind " << KindNumber(c.kind));
    const Picture p = MakeScanPicture(c.width, c.height, c.kind == 2 ? 1 : 3, 8);
    Picture padded;
    padded.width = (c.width + c.mcu - 1) / c.mcu * c.mcu;
    padded.height = (c.height + c.mcu - 1) / c.mcu * c.mcu;
    padded.channels = p.channels;
    padded.samples.resize(size_t(padded.width) * padded.height * p.channels);
    for (int y = 0; y < padded.height; ++y) {
      for (int x = 0; x < padded.width; ++x) {
        const uint8_t* src = p.At(std::min(x, c.width - 1), std::min(y, c.height - 1));
        std::copy(src, src + p.channels, padded.At(x, y));
      }
    }
    std::vector<Segment> a_segments, b_segments;
    std::vector<uint8_t> a_scan, b_scan;
    ASSERT_TRUE(ParseSegments(Encode(*ToPageImage(p, c.kind, 0), 0.55f), &a_segments, &a_scan));
    ASSERT_TRUE(
        ParseSegments(Encode(*ToPageImage(padded, c.kind, 0), 0.55f), &b_segments, &b_scan));
    EXPECT_EQ(a_scan, b_scan);
  }
}

// Noise and full-swing checkerboards at quality 1 give the largest DC
// differences and AC values, and up to 64 symbols a block.
TEST_P(JpegRoundTrip, ExtremeContentDecodes) {
  std::mt19937 rng(77);
  for (int channels : {1, 3}) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      Picture p;
      p.width = 67;
      p.height = 45;
      p.channels = channels;
      p.samples.resize(size_t(p.width) * p.height * channels);
      for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
          for (int c = 0; c < channels; ++c) {
            uint8_t v = static_cast<uint8_t>(rng());
            if (pattern == 1) v = ((x + y) & 1) ? 255 : 0;
            if (pattern == 2) v = ((x / 8 + y / 8) & 1) ? 255 : 0;  // DC swings block to block
            p.At(x, y)[c] = v;
          }
        }
      }
      for (float quality : {1.0f, 0.0001f}) {
        SCOPED_TRACE(testing::Message() << "channels " << channels << " pattern " << pattern
                                        << " quality " << quality);
        const Decoded d =
            Decode(Encode(*ToPageImage(p, channels == 1 ? kKindGrey : kKindBgr, 0), quality));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.warnings, 0);
        if (quality == 1.0f && channels == 1) {
          EXPECT_GT(Psnr(p, d.picture), 40.0);
        }
      }
    }
  }
}

TEST_P(JpegRoundTrip, CorpusScansKeepTheReferenceQuality) {
  const std::filesystem::path dir = std::filesystem::path(ZENDRY_CORPUS_DIR) / "scans/leptonica";
  const char* names[] = {"colorpage.030.jpg", "marge.jpg", "1555.007.jpg", "w91frag.jpg",
                         "lion-page.00016.jpg"};
  int tried = 0;
  for (const char* name : names) {
    const std::filesystem::path path = dir / name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    std::vector<uint8_t> bytes;
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    const Decoded source = Decode(bytes);
    if (!source.ok) continue;
    SCOPED_TRACE(name);
    ++tried;
    ExpectAsGoodAsReference(source.picture, source.picture.channels == 1 ? kKindGrey : kKindBgr);
  }
  if (!tried) GTEST_SKIP() << "corpus scans not found under " << dir;
}

INSTANTIATE_TEST_SUITE_P(Kernels, JpegRoundTrip, testing::ValuesIn(KernelTables()),
                         [](const testing::TestParamInfo<const JpegKernels*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
}  // namespace zendry::jpeg_test
