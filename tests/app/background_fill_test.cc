// The fill under the mask: masked pixels take their cell's mean, cells
// masked throughout take their neighbours', nothing else moves, and the
// crop box and storage flags select the right mask pixels.
#include "app/background_fill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace zendry {
namespace {

PackedMask Mask(int32_t w, int32_t h, int32_t flags) {
  PackedMask mask;
  EXPECT_TRUE(mask.Allocate(w, h, flags));
  return mask;
}

// Marks columns [x0, x1) of row y.
void Mark(PackedMask* mask, int32_t y, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) mask->Set(x, y);
}

Ref<PageImage> Grey(int32_t w, int32_t h, int32_t flags, uint8_t value) {
  Ref<PageImage> image = PageImage::Make(kKindGrey, w, h, flags);
  for (int32_t y = 0; y < h; ++y) std::memset(image->Row(y), value, static_cast<size_t>(w));
  return image;
}

TEST(FillUnderMaskTest, MaskedPixelsTakeTheMeanOfTheirCell) {
  // Kind 0: three colour bytes filled, the fourth left alone.
  Ref<PageImage> bg = PageImage::Make(kKindBgrx, 16, 8, 0);
  PackedMask mask = Mask(16, 8, 0);
  std::mt19937 random(7);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 16 * 4; ++x) bg->Row(y)[x] = static_cast<uint8_t>(random());
  }
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      if ((x + y) % 3 == 0) mask.Set(x, y);
    }
  }
  const std::vector<uint8_t> before(bg->Pixels(), bg->Pixels() + 16 * 8 * 4);
  ASSERT_TRUE(FillUnderMask(bg.get(), mask, {0, 0, 16, 8}));
  for (int32_t cell = 0; cell < 2; ++cell) {
    uint32_t sum[3] = {0, 0, 0}, n = 0;
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = cell * 8; x < cell * 8 + 8; ++x) {
        if (mask.Get(x, y)) continue;
        for (int c = 0; c < 3; ++c) sum[c] += before[(y * 16 + x) * 4 + c];
        ++n;
      }
    }
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = cell * 8; x < cell * 8 + 8; ++x) {
        const uint8_t* p = bg->Row(y) + x * 4;
        const uint8_t* old = before.data() + (y * 16 + x) * 4;
        EXPECT_EQ(p[3], old[3]);
        for (int c = 0; c < 3; ++c) {
          const int want = mask.Get(x, y) ? static_cast<int>((sum[c] + n / 2) / n) : old[c];
          ASSERT_EQ(p[c], want) << x << "," << y << " channel " << c;
        }
      }
    }
  }
}

TEST(FillUnderMaskTest, CellsMaskedThroughoutContinueTheirSurroundings) {
  // Left half 40, right half 200; a solid black area of 3 x 3 cells deep in
  // the left half and one that straddles the middle. Partial edge cells
  // (the image is 61 x 37) count like any other.
  Ref<PageImage> bg = Grey(61, 37, 0, 200);
  for (int32_t y = 0; y < 37; ++y) std::memset(bg->Row(y), 40, 32);
  PackedMask mask = Mask(61, 37, 0);
  for (int32_t y = 8; y < 32; ++y) Mark(&mask, y, 0, 24);
  for (int32_t y = 0; y < 8; ++y) Mark(&mask, y, 24, 40);
  ASSERT_TRUE(FillUnderMask(bg.get(), mask, {0, 0, 61, 37}));
  for (int32_t y = 8; y < 32; ++y) {
    for (int32_t x = 0; x < 24; ++x) ASSERT_EQ(bg->Row(y)[x], 40) << x << "," << y;
  }
  // Cells (3, 0) and (4, 0) are one step from cells of 40 and of 200; the
  // two do not lend to each other.
  EXPECT_EQ(bg->Row(3)[27], 40);
  EXPECT_EQ(bg->Row(3)[36], 200);
  for (int32_t x = 40; x < 61; ++x) EXPECT_EQ(bg->Row(36)[x], 200);
}

TEST(FillUnderMaskTest, TheBoxAndFlagsPickTheMaskPixels) {
  // The cropped part, columns 10..29 and rows 5..19 (picture order), of a
  // 40 x 30 page; one masked pixel in picture position (12, 7) must fill
  // its pixel (2, 2) in picture order, wherever the flags store it. The
  // mask's bits lie off the byte grid of the background's cells.
  for (int32_t flags = 0; flags < 4; ++flags) {
    SCOPED_TRACE(flags);
    const PixelBox box{10, 5, 30, 20};
    Ref<PageImage> bg = Grey(20, 15, flags, 90);
    const int32_t cx = (flags & kRightToLeft) ? 19 - 2 : 2;
    const int32_t cy = (flags & kBottomUp) ? 14 - 2 : 2;
    bg->Row(cy)[cx] = 255;  // whitened by the split
    PackedMask mask = Mask(40, 30, flags);
    const int32_t mx = (flags & kRightToLeft) ? 39 - 12 : 12;
    const int32_t my = (flags & kBottomUp) ? 29 - 7 : 7;
    mask.Set(mx, my);
    ASSERT_TRUE(FillUnderMask(bg.get(), mask, box));
    for (int32_t y = 0; y < 15; ++y) {
      for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(bg->Row(y)[x], 90) << x << "," << y;
    }
  }
}

TEST(FillUnderMaskTest, RefusesWhatDoesNotFitAndLeavesAllMaskedWhite) {
  Ref<PageImage> bg = Grey(8, 8, 0, 255);
  PackedMask mask = Mask(8, 8, 0);
  for (int32_t y = 0; y < 8; ++y) Mark(&mask, y, 0, 8);
  EXPECT_FALSE(FillUnderMask(bg.get(), mask, {0, 0, 8, 7}));  // box of another size
  EXPECT_FALSE(FillUnderMask(bg.get(), mask, {1, 0, 9, 8}));  // box beyond the mask
  EXPECT_FALSE(FillUnderMask(bg.get(), Mask(8, 8, kBottomUp), {0, 0, 8, 8}));  // other flags
  EXPECT_FALSE(FillUnderMask(bg.get(), PackedMask(), {0, 0, 8, 8}));           // no mask
  Ref<PageImage> bilevel = PageImage::Make(kKindBilevel, 8, 8, 0);
  EXPECT_FALSE(FillUnderMask(bilevel.get(), mask, {0, 0, 8, 8}));  // a mask as background
  ASSERT_TRUE(FillUnderMask(bg.get(), mask, {0, 0, 8, 8}));
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(bg->Row(y)[x], 255);
  }
}

}  // namespace
}  // namespace zendry
