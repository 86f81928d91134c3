// Code-stream structure and the encoder's contract: marker segments for
// grey and colour, the decomposition levels small images get, refused
// inputs with their reasons, and the inputs that must give identical
// bytes (orientation flags, 32- against 24-bit, thread counts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "codecs/jpx/jpx_encoder.h"
#include "jpx_test_util.h"

namespace zendry::jpx_test {
namespace {

const Segment* Find(const std::vector<Segment>& segments, uint16_t marker, int nth = 0) {
  for (const Segment& s : segments) {
    if (s.marker == marker && nth-- == 0) return &s;
  }
  return nullptr;
}

// The SPqcd bytes for `range` bits over `levels` levels: LL, then HL, LH,
// HH per level, each exponent << 3.
std::vector<uint8_t> Exponents(int range, int levels) {
  std::vector<uint8_t> e = {static_cast<uint8_t>(range << 3)};
  for (int l = 0; l < levels; ++l) {
    e.push_back(static_cast<uint8_t>((range + 1) << 3));
    e.push_back(static_cast<uint8_t>((range + 1) << 3));
    e.push_back(static_cast<uint8_t>((range + 2) << 3));
  }
  return e;
}

TEST(JpxStreamTest, MarkerSegmentsForGreyAndColour) {
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    const Picture p = MakeScanPicture(100, 80, channels, 3);
    const std::vector<uint8_t> s =
        Encode(*ToPageImage(p, channels == 1 ? kKindGrey : kKindBgr, 0), 0.55f);
    std::vector<Segment> segments;
    std::vector<uint8_t> tile;
    ASSERT_TRUE(ParseStream(s, &segments, &tile));

    const Segment* siz = Find(segments, 0xFF51);
    ASSERT_NE(siz, nullptr);
    std::vector<uint8_t> expected_siz = {
        0, 0, 0, 0,   0, 100, 0, 0,  0, 80, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 100, 0, 0,   0, 80, 0, 0,  0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(channels)};
    for (int c = 0; c < channels; ++c) expected_siz.insert(expected_siz.end(), {0x07, 1, 1});
    EXPECT_EQ(siz->body, expected_siz);

    const Segment* cod = Find(segments, 0xFF52);
    ASSERT_NE(cod, nullptr);
    EXPECT_EQ(cod->body, (std::vector<uint8_t>{0, 0, 0, 1, static_cast<uint8_t>(channels == 3), 5,
                                               4, 4, 0, 1}));

    const Segment* qcd = Find(segments, 0xFF5C);
    ASSERT_NE(qcd, nullptr);
    std::vector<uint8_t> expected_qcd = {0x40};
    for (uint8_t e : Exponents(8, 5)) expected_qcd.push_back(e);
    EXPECT_EQ(qcd->body, expected_qcd);  // 40, then 48 48 50 five times

    // The colour differences have 9 bits of range: their own exponents.
    for (int c = 1; c < 3; ++c) {
      const Segment* qcc = Find(segments, 0xFF5D, c - 1);
      if (channels == 1) {
        EXPECT_EQ(qcc, nullptr);
        continue;
      }
      ASSERT_NE(qcc, nullptr);
      std::vector<uint8_t> expected_qcc = {static_cast<uint8_t>(c), 0x40};
      for (uint8_t e : Exponents(9, 5)) expected_qcc.push_back(e);
      EXPECT_EQ(qcc->body, expected_qcc);
    }
    const Segment* sot = Find(segments, 0xFF90);
    ASSERT_NE(sot, nullptr);
    EXPECT_EQ(sot->body.size(), 8u);
    EXPECT_EQ(Be16(sot->body, 0), 0u);  // tile 0
    EXPECT_EQ(sot->body[6], 0);         // tile-part 0 of 1
    EXPECT_EQ(sot->body[7], 1);
  }
}

// Levels stop where a region to split would have a side below 2, so no
// subband is ever empty; QCD lists one exponent per band of those levels.
TEST(JpxStreamTest, SmallImagesGetTheLevelsTheirSmallerSideAllows) {
  struct Case {
    int w, h, levels;
  };
  const Case cases[] = {{1, 1, 0},   {1, 1000, 0}, {1000, 1, 0}, {2, 3, 1},   {3, 2, 1},
                        {4, 5, 2},   {5, 9, 3},    {9, 9, 4},    {16, 16, 4}, {16, 1000, 4},
                        {17, 17, 5}, {64, 64, 5},  {2000, 33, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const std::vector<uint8_t> s =
        Encode(*ToPageImage(MakeScanPicture(c.w, c.h, 1, 1), kKindGrey, 0), 1.0f);
    std::vector<Segment> segments;
    std::vector<uint8_t> tile;
    ASSERT_TRUE(ParseStream(s, &segments, &tile));
    const Segment* cod = Find(segments, 0xFF52);
    const Segment* qcd = Find(segments, 0xFF5C);
    ASSERT_TRUE(cod && qcd);
    EXPECT_EQ(cod->body[5], c.levels);
    std::vector<uint8_t> expected = {0x40};
    for (uint8_t e : Exponents(8, c.levels)) expected.push_back(e);
    EXPECT_EQ(qcd->body, expected);
  }
}

// Fewer resolutions when asked, never more than the image allows.
TEST(JpxStreamTest, ResolutionCountIsHonoured) {
  const Ref<PageImage> image = ToPageImage(MakeScanPicture(300, 200, 1, 1), kKindGrey, 0);
  for (int count : {1, 3, 6, 9, 33}) {
    JpxEncoder encoder;
    encoder.SetResolutionCount(count);
    Ref<ByteBlock> block;
    std::string error;
    ASSERT_TRUE(encoder.Encode(*image, 1.0f, &block, &error)) << error;
    const std::vector<uint8_t> s(block->Data(), block->Data() + block->Size());
    std::vector<Segment> segments;
    std::vector<uint8_t> tile;
    ASSERT_TRUE(ParseStream(s, &segments, &tile));
    EXPECT_EQ(Find(segments, 0xFF52)->body[5], std::min(count - 1, 8)) << count;
  }
}

TEST(JpxStreamTest, RefusedInputsSayWhy) {
  struct Case {
    const char* name;
    PageKind kind;
    int32_t width, height, stride_cut;
    bool pixels;
    float rate;
    int resolutions;
    const char* reason;
  };
  const Case cases[] = {
      {"bi-level", kKindBilevel, 8, 8, 0, true, 0.5f, 6, "neither colour nor grey"},
      {"kind 9", static_cast<PageKind>(9), 8, 8, 0, false, 0.5f, 6, "neither colour nor grey"},
      {"empty", kKindGrey, 0, 8, 0, false, 0.5f, 6, "is empty"},
      {"too wide", kKindGrey, 32769, 1, 0, true, 0.5f, 6, "limit of 32768"},
      {"too tall", kKindBgr, 1, 32769, 0, true, 0.5f, 6, "limit of 32768"},
      {"short stride", kKindBgr, 8, 8, 1, true, 0.5f, 6, "row stride"},
      {"no pixels", kKindGrey, 8, 8, 0, false, 0.5f, 6, "no pixels"},
      {"rate NaN", kKindGrey, 8, 8, 0, true, std::nanf(""), 6, "not a number"},
      {"no resolution", kKindGrey, 8, 8, 0, true, 0.5f, 0, "resolution count 0"},
      {"34 resolutions", kKindGrey, 8, 8, 0, true, 0.5f, 34, "resolution count 34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<PageImage> image = MakeRef<PageImage>();
    image->SetKind(c.kind);
    image->SetWidth(c.width);
    image->SetHeight(c.height);
    const int bpp = BytesPerPixel(c.kind) ? BytesPerPixel(c.kind) : 1;
    image->SetStride(c.width * bpp);
    if (c.pixels) {
      ASSERT_TRUE(image->Allocate());
    }
    image->SetStride(c.width * bpp - c.stride_cut);
    JpxEncoder encoder;
    encoder.SetResolutionCount(c.resolutions);
    Ref<ByteBlock> block;
    std::string error;
    EXPECT_FALSE(encoder.Encode(*image, c.rate, &block, &error));
    EXPECT_FALSE(block);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // The largest side that fits still encodes.
  Ref<ByteBlock> block;
  std::string error;
  EXPECT_TRUE(JpxEncoder().Encode(*ToPageImage(MakeScanPicture(32768, 1, 1, 2), kKindGrey, 0), 0.5f,
                                  &block, &error))
      << error;
}

// The flags only say how the memory holds the picture, and the fourth
// byte of a 32-bit pixel is ignored: every arrangement of one picture gives
// the same stream.
TEST(JpxStreamTest, SameBytesForEveryArrangementOfOnePicture) {
  const Picture p = MakeScanPicture(67, 45, 3, 9);
  const std::vector<uint8_t> reference = Encode(*ToPageImage(p, kKindBgr, 0), 0.55f);
  ASSERT_FALSE(reference.empty());
  for (PageKind kind : {kKindBgr, kKindBgrx}) {
    for (int32_t flags = 0; flags < 4; ++flags) {
      SCOPED_TRACE(testing::Message() << "kind " << KindNumber(kind) << " flags " << flags);
      EXPECT_EQ(Encode(*ToPageImage(p, kind, flags, 5), 0.55f), reference);
    }
  }
  const Picture g = MakeScanPicture(67, 45, 1, 9);
  const std::vector<uint8_t> grey = Encode(*ToPageImage(g, kKindGrey, 0), 0.55f);
  for (int32_t flags = 1; flags < 4; ++flags) {
    EXPECT_EQ(Encode(*ToPageImage(g, kKindGrey, flags, 3), 0.55f), grey) << flags;
  }
}

// Code-blocks are coded on any number of threads; the bytes never change.
TEST(JpxStreamTest, ThreadCountNeverChangesTheBytes) {
  const Ref<PageImage> image = ToPageImage(MakeScanPicture(900, 700, 3, 4), kKindBgr, 0);
  for (float rate : {1.0f, 0.35f}) {
    const std::vector<uint8_t> one = Encode(*image, rate, 1);
    for (int threads : {2, 7, 0}) EXPECT_EQ(Encode(*image, rate, threads), one) << threads;
  }
}

// At rate 0 every HL, LH and HH block is left out: each packet above
// resolution 0 is the lone header byte 0x80 (1, then a 0 per band).
TEST(JpxStreamTest, RateZeroLeavesOutEveryDetailBand) {
  const Picture p = MakeScanPicture(300, 200, 3, 6);
  const std::vector<uint8_t> s = Encode(*ToPageImage(p, kKindBgr, 0), 0.0f);
  std::vector<Segment> segments;
  std::vector<uint8_t> tile;
  ASSERT_TRUE(ParseStream(s, &segments, &tile));
  const size_t empty = 5 * 3;
  ASSERT_GT(tile.size(), empty + 3);
  EXPECT_EQ(std::vector<uint8_t>(tile.end() - empty, tile.end()),
            std::vector<uint8_t>(empty, 0x80));
  // ... and what comes before them is resolution 0 of three components,
  // each an LL of 10 × 7 samples in one code-block.
  EXPECT_LT(tile.size(), empty + 3 * 10 * 7);
}

}  // namespace
}  // namespace zendry::jpx_test
