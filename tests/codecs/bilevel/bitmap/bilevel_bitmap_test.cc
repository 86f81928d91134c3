// Bitmap operations against plain per-pixel references.
#include "codecs/bilevel/bilevel_bitmap.h"

#include <gtest/gtest.h>

#include <random>

#include "bitmap_test_support.h"

namespace zendry {
namespace {

using testing::BitmapFromPicture;
using testing::ImageFromPicture;
using testing::PadBitsClear;
using testing::Picture;
using testing::PictureFromArt;

// Draws once per pixel, row by row, so the generator's state alone fixes the picture. A density of
// 0 gives a blank bitmap, since no draw is below 0. The size must be one CreateCleared accepts, as
// its result is used unchecked.
Ref<BiLevelBitmap> RandomBitmap(std::mt19937& rng, int32_t w, int32_t h, int density_percent) {
  Ref<BiLevelBitmap> b = BiLevelBitmap::CreateCleared(w, h);
  std::uniform_int_distribution<int> pct(0, 99);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) b->SetPixel(x, y, pct(rng) < density_percent);
  }
  return b;
}

// Compares through GetPixel, so strides and pad bits play no part; tests that care about pad bits
// also call PadBitsClear.
bool SamePixels(const BiLevelBitmap& a, const BiLevelBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y) {
    for (int32_t x = 0; x < a.Width(); ++x) {
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
    }
  }
  return true;
}

int ReferenceOp(CombineOp op, int d, int s) {
  switch (op) {
    case CombineOp::kOr: return d | s;
    case CombineOp::kAnd: return d & s;
    case CombineOp::kXor: return d ^ s;
    // Subtraction keeps the result a 0 or 1 pixel; ~(1 ^ 1) would be -1.
    case CombineOp::kXnor: return 1 - (d ^ s);
    case CombineOp::kReplace: return s;
  }
  return d;
}

// Every pixel of the unclipped rectangle that lies inside both bitmaps.
void ReferenceBlit(BiLevelBitmap& dst, const BiLevelBitmap& src, int32_t sx, int32_t sy, int32_t w,
                   int32_t h, int32_t dx, int32_t dy, CombineOp op) {
  for (int32_t j = 0; j < h; ++j) {
    for (int32_t i = 0; i < w; ++i) {
      // Clipping on one side shifts the other: with sx = -5 and dx = 0, i = 0 to 4 read columns -5
      // to -1 and are skipped, so writing begins at dx 5. These are 32-bit sums, so callers must
      // keep offsets small. A negative w or h runs no step.
      const int32_t px = dx + i, py = dy + j, qx = sx + i, qy = sy + j;
      if (px < 0 || py < 0 || px >= dst.Width() || py >= dst.Height()) continue;
      if (qx < 0 || qy < 0 || qx >= src.Width() || qy >= src.Height()) continue;
      dst.SetPixel(px, py, ReferenceOp(op, dst.GetPixel(px, py), src.GetPixel(qx, qy)));
    }
  }
}

TEST(BiLevelBitmapTest, LayoutIsMsbFirstWithWholeByteRows) {
  Ref<BiLevelBitmap> b = BiLevelBitmap::CreateCleared(13, 2);
  ASSERT_TRUE(b);
  // 13 pixels need two bytes, which leaves three pad bits at the low end of the second.
  EXPECT_EQ(b->Stride(), 2);
  b->SetPixel(12, 1, 1);
  b->SetPixel(0, 0, 1);
  EXPECT_EQ(b->Row(1)[1], 0x08);  // pixel 12 is bit 3 of the second byte
  EXPECT_EQ(b->Row(0)[0], 0x80);
  EXPECT_TRUE(PadBitsClear(*b));
  EXPECT_FALSE(BiLevelBitmap::Create(0, 5));
  EXPECT_FALSE(BiLevelBitmap::Create(5, -1));
  // One row of 2097152 pixels would take just 262144 bytes, so this expects a refusal for the
  // width, not for the storage.
  EXPECT_FALSE(BiLevelBitmap::Create(int32_t{1} << 21, 1));
}

// The picture of every orientation converts to the same bitmap, at widths
// around the 8- and 64-pixel steps of the packer, from rows that start at
// every alignment (the stride is the width plus 3).
TEST(BiLevelBitmapTest, ConvertsAllFourOrientations) {
  std::mt19937 rng(7);
  for (int32_t w : {1, 7, 8, 13, 16, 33, 63, 64, 65, 100, 127, 128, 136, 191, 257}) {
    Picture p;
    p.width = w;
    p.height = 5;
    for (int i = 0; i < w * 5; ++i) p.pixels.push_back(rng() % 3 == 0);
    Ref<BiLevelBitmap> expected = BitmapFromPicture(p);
    for (int32_t flags = 0; flags < 4; ++flags) {
      SCOPED_TRACE(::testing::Message() << "width " << w << " flags " << flags);
      std::string error;
      Ref<BiLevelBitmap> b = BitmapFromPageImage(*ImageFromPicture(p, flags), &error);
      ASSERT_TRUE(b) << error;
      EXPECT_TRUE(SamePixels(*b, *expected));
      EXPECT_TRUE(PadBitsClear(*b));
    }
  }
}

TEST(BiLevelBitmapTest, RefusesImagesItCannotConvert) {
  const Picture p = PictureFromArt({"#.#", "..#"});
  struct Case {
    const char* name;
    void (*spoil)(PageImage&);
  };
  // Each entry breaks one property of an otherwise convertible 3x2 image, so a refusal can be
  // pinned on that property.
  const Case cases[] = {
      {"grey kind", [](PageImage& i) { i.SetKind(kKindGrey); }},
      {"colour kind", [](PageImage& i) { i.SetKind(kKindBgr); }},
      {"orientation 4", [](PageImage& i) { i.SetFlags(4); }},
      {"negative flags", [](PageImage& i) { i.SetFlags(-1); }},
      {"zero width", [](PageImage& i) { i.SetWidth(0); }},
      {"zero height", [](PageImage& i) { i.SetHeight(0); }},
      {"oversized", [](PageImage& i) { i.SetWidth(int32_t{1} << 21); }},
      {"stride below width", [](PageImage& i) { i.SetStride(2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh image for each case keeps one case's damage out of the next.
    Ref<PageImage> image = ImageFromPicture(p, 0);
    c.spoil(*image);
    std::string error;
    EXPECT_FALSE(BitmapFromPageImage(*image, &error));
    EXPECT_FALSE(error.empty());
  }
  // Kind, size and stride are all plausible here, which leaves the absent pixel storage as the
  // reason to refuse. The call also goes without an error string.
  Ref<PageImage> empty = MakeRef<PageImage>();  // never allocated
  empty->SetKind(kKindBilevel);
  empty->SetWidth(4);
  empty->SetHeight(4);
  empty->SetStride(4);
  EXPECT_FALSE(BitmapFromPageImage(*empty));
}

// Seeded random cases reach all three byte paths (aligned, equal offsets,
// shifted) and every clipping case, with each of the five operators.
TEST(BiLevelBitmapTest, BlitMatchesPerPixelReference) {
  std::mt19937 rng(20240601);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const CombineOp ops[] = {CombineOp::kOr, CombineOp::kAnd, CombineOp::kXor, CombineOp::kXnor,
                           CombineOp::kReplace};
  int aligned = 0, same_offset = 0, shifted = 0;
  for (int round = 0; round < 4000; ++round) {
    // Up to 19 bytes wide, so that a shifted row also combines whole words.
    const int32_t dw = pick(1, 150), dh = pick(1, 9), sw = pick(1, 150), sh = pick(1, 9);
    Ref<BiLevelBitmap> dst = RandomBitmap(rng, dw, dh, 50);
    Ref<BiLevelBitmap> src = RandomBitmap(rng, sw, sh, 50);
    int32_t sx = pick(-20, sw + 4), sy = pick(-4, sh + 2);
    int32_t dx = pick(-20, dw + 4), dy = pick(-4, dh + 2);
    switch (round % 4) {  // force each path often enough
      // Clearing the low three bits rounds down to a byte boundary for negative starts too: -20
      // becomes -24.
      case 0: sx &= ~7, dx &= ~7; break;
      // dx keeps its byte but takes the bit offset of sx: sx = -3 has offset 5, so dx = 18 becomes
      // 16 + 5 = 21.
      case 1: dx = (dx & ~7) | (sx & 7); break;
      default: break;
    }
    const int32_t w = pick(-2, 160), h = pick(-1, 12);
    // 5 and 4 share no factor, so within 20 rounds each operator meets each way of forcing the
    // offsets.
    const CombineOp op = ops[round % 5];
    if ((sx & 7) == 0 && (dx & 7) == 0) {
      ++aligned;
    } else if ((sx & 7) == (dx & 7)) {
      ++same_offset;
    } else {
      ++shifted;
    }
    // Taken before the blit, so both results grow from the same destination, and pixels outside
    // the rectangle are checked as well.
    Ref<BiLevelBitmap> expected = Copy(*dst);
    ReferenceBlit(*expected, *src, sx, sy, w, h, dx, dy, op);
    Blit(*dst, *src, sx, sy, w, h, dx, dy, op);
    ASSERT_TRUE(SamePixels(*dst, *expected))
        << "round " << round << ": dst " << dw << "x" << dh << " src " << sw << "x" << sh << " s("
        << sx << "," << sy << ") d(" << dx << "," << dy << ") " << w << "x" << h << " op "
        << static_cast<int>(op);
    // SamePixels cannot see the pad bits, yet kXnor turns two clear bits into a set one.
    ASSERT_TRUE(PadBitsClear(*dst)) << "round " << round;
  }
  // About 1000 rounds are forced to be aligned, some 875 share a nonzero offset and about 1750 are
  // shifted. The floors fail the test if changed ranges starve a path.
  EXPECT_GT(aligned, 500);
  EXPECT_GT(same_offset, 500);
  EXPECT_GT(shifted, 500);
}

TEST(BiLevelBitmapTest, BlitOutsideEitherBitmapChangesNothing) {
  std::mt19937 rng(3);
  Ref<BiLevelBitmap> dst = RandomBitmap(rng, 20, 10, 50);
  Ref<BiLevelBitmap> src = RandomBitmap(rng, 20, 10, 50);
  Ref<BiLevelBitmap> before = Copy(*dst);
  // The first rows just touch an edge from outside, the middle ones have an empty size, and the
  // last three hold starts where a 32-bit start plus size may overflow, as INT32_MAX + 5 does.
  const struct {
    int32_t sx, sy, w, h, dx, dy;
  } cases[] = {
      {0, 0, 5, 5, 20, 0},
      {0, 0, 5, 5, 0, 10},
      {0, 0, 5, 5, -5, 0},
      {0, 0, 5, 5, 0, -5},
      {20, 0, 5, 5, 0, 0},
      {-5, 0, 5, 5, 0, 0},
      {0, 0, 0, 5, 0, 0},
      {0, 0, 5, -3, 0, 0},
      {0, 0, 5, 5, INT32_MIN, 0},
      {INT32_MAX, 0, 5, 5, 0, 0},
      {0, 0, INT32_MAX, 5, INT32_MAX, 0},
  };
  for (const auto& c : cases) {
    // kXnor inverts the destination wherever the source is 0, so a stray write shows up; kOr would
    // hide it there.
    Blit(*dst, *src, c.sx, c.sy, c.w, c.h, c.dx, c.dy, CombineOp::kXnor);
  }
  EXPECT_TRUE(SamePixels(*dst, *before));
}

TEST(BiLevelBitmapTest, CopyCropAndPadKeepPixelsAndPadBits) {
  std::mt19937 rng(11);
  Ref<BiLevelBitmap> b = RandomBitmap(rng, 29, 7, 60);
  Ref<BiLevelBitmap> copy = Copy(*b);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(SamePixels(*copy, *b));

  // The box includes both corners: columns 3 to 15 make 13 and rows 2 to 5 make 4.
  Ref<BiLevelBitmap> crop = Crop(*b, BitmapBox{3, 2, 15, 5});
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->Width(), 13);
  EXPECT_EQ(crop->Height(), 4);
  EXPECT_TRUE(PadBitsClear(*crop));
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(crop->GetPixel(x, y), b->GetPixel(x + 3, y + 2));
  }
  EXPECT_FALSE(Crop(*b, BitmapBox{-1, 0, 3, 3}));
  // Right edge 29 is one past the last column, 28, just as bottom 7 below is one past row 6. The
  // last box has its right edge left of its left edge.
  EXPECT_FALSE(Crop(*b, BitmapBox{0, 0, 29, 3}));
  EXPECT_FALSE(Crop(*b, BitmapBox{0, 0, 3, 7}));
  EXPECT_FALSE(Crop(*b, BitmapBox{5, 0, 4, 3}));

  Ref<BiLevelBitmap> padded = Pad(*b, 6, 6, 6, 6);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->Width(), 41);
  EXPECT_EQ(padded->Height(), 19);
  EXPECT_TRUE(PadBitsClear(*padded));
  for (int32_t y = 0; y < 19; ++y) {
    for (int32_t x = 0; x < 41; ++x) {
      // The 29x7 original sits behind margins of 6, so it ends before column 6 + 29 = 35 and row 6
      // + 7 = 13.
      const bool inside = x >= 6 && x < 35 && y >= 6 && y < 13;
      ASSERT_EQ(padded->GetPixel(x, y), inside ? b->GetPixel(x - 6, y - 6) : 0);
    }
  }
  EXPECT_FALSE(Pad(*b, -1, 0, 0, 0));
}

TEST(BiLevelBitmapTest, BlankTestIgnoresOnlyPadBits) {
  for (int32_t w : {1, 8, 13, 64, 65, 130}) {
    Ref<BiLevelBitmap> b = BiLevelBitmap::CreateCleared(w, 3);
    EXPECT_TRUE(IsBlank(*b));
    if (w & 7) {
      // At width 13, 13 & 7 is 5 and 0xFF >> 5 is 0x07: just the three pad bits. Widths 8 and 64
      // have none and skip this.
      b->Row(2)[b->Stride() - 1] = static_cast<uint8_t>(0xFF >> (w & 7));  // dirty pad bits
      EXPECT_TRUE(IsBlank(*b)) << w;
    }
    // The last real pixel borders the pad bits, so a mask one bit too wide would miss it.
    b->SetPixel(w - 1, 2, 1);
    EXPECT_FALSE(IsBlank(*b)) << w;
  }
}

TEST(BiLevelBitmapTest, FindNextBlackMatchesRowMajorScan) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    const int32_t w = 1 + rng() % 150, h = 1 + rng() % 12;
    // Every third bitmap is blank and the others are 1 to 4 percent black, so searches often cross
    // several rows or find nothing.
    Ref<BiLevelBitmap> b = RandomBitmap(rng, w, h, round % 3 == 0 ? 0 : 1 + round % 4);
    for (int probe = 0; probe < 20; ++probe) {
      // Starts may lie up to one column beyond the row's end, or on the row below the last.
      const int32_t x0 = rng() % (w + 2), y0 = rng() % (h + 1);
      int32_t ex = -1, ey = -1;
      // The clamp makes a start past the row's end continue at column 0 below: with w = 10, y0 = 2
      // and x0 = 11 it gives 30, not 31. With y0 = h the loop never runs and ex stays -1.
      for (int64_t pos = int64_t{y0} * w + std::min(x0, w); pos < int64_t{w} * h; ++pos) {
        if (x0 >= w && pos / w == y0) continue;
        if (b->GetPixel(pos % w, pos / w)) {
          ex = pos % w;
          ey = pos / w;
          break;
        }
      }
      int32_t x = x0, y = y0;
      const bool found = FindNextBlack(*b, &x, &y);
      ASSERT_EQ(found, ex >= 0) << round << " " << x0 << "," << y0;
      // The position is compared only after a hit; a failed search is held to nothing about x and
      // y.
      if (found) {
        ASSERT_EQ(x, ex);
        ASSERT_EQ(y, ey);
      }
    }
  }
}

}  // namespace
}  // namespace zendry
