// Enlarging a stored background: whole factors, each new pixel between the
// stored pixels around its centre, the edges held, colour channels apart.
#include "app/background_scale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace zendry {
namespace {

TEST(EnlargeBackgroundTest, NewPixelsLieBetweenTheStoredOnes) {
  // Grey 0 | 255 enlarged 2 and 3 times: centres at -1/4, 1/4, 3/4, 5/4 and
  // -1/3, 0, 1/3, 2/3, 1, 4/3 of a stored pixel, the ends held at the edge.
  Ref<PageImage> grey = PageImage::Make(kKindGrey, 2, 1, 0);
  grey->Row(0)[0] = 0;
  grey->Row(0)[1] = 255;
  const struct {
    int32_t factor;
    std::vector<uint8_t> row;
  } cases[] = {{2, {0, 64, 191, 255}}, {3, {0, 0, 85, 170, 255, 255}}};
  for (const auto& c : cases) {
    std::string error;
    Ref<PageImage> big = EnlargeBackground(*grey, c.factor, &error);
    ASSERT_TRUE(big) << error;
    ASSERT_EQ(big->Width(), 2 * c.factor);
    ASSERT_EQ(big->Height(), c.factor);
    for (int32_t y = 0; y < c.factor; ++y) {
      EXPECT_EQ(std::vector<uint8_t>(big->Row(y), big->Row(y) + big->Width()), c.row)
          << "factor " << c.factor << " row " << y;
    }
  }
}

TEST(EnlargeBackgroundTest, ColourChannelsAndFlagsStayApart) {
  std::mt19937 random(5);
  Ref<PageImage> bgr = PageImage::Make(kKindBgr, 7, 5, kBottomUp);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 7; ++x) {
      const uint8_t v = static_cast<uint8_t>(random());
      bgr->Row(y)[3 * x] = v;  // blue varies, green and red are flat
      bgr->Row(y)[3 * x + 1] = 40;
      bgr->Row(y)[3 * x + 2] = 200;
    }
  }
  Ref<PageImage> big = EnlargeBackground(*bgr, 3, nullptr);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Flags(), kBottomUp);
  for (int32_t y = 0; y < 15; ++y) {
    for (int32_t x = 0; x < 21; ++x) {
      ASSERT_EQ(big->Row(y)[3 * x + 1], 40);
      ASSERT_EQ(big->Row(y)[3 * x + 2], 200);
    }
  }
  // A pixel whose centre falls on a stored centre keeps its value.
  EXPECT_EQ(big->Row(4)[3 * 4], bgr->Row(1)[3]);
  Ref<PageImage> same = EnlargeBackground(*bgr, 1, nullptr);
  ASSERT_TRUE(same);
  for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(std::memcmp(same->Row(y), bgr->Row(y), 21), 0);
}

TEST(EnlargeBackgroundTest, RefusalsSayWhy) {
  std::string error;
  Ref<PageImage> mask = PageImage::Make(kKindBilevel, 4, 4, 0);
  EXPECT_FALSE(EnlargeBackground(*mask, 2, &error));
  EXPECT_NE(error.find("colour or grey"), std::string::npos) << error;
  Ref<PageImage> grey = PageImage::Make(kKindGrey, 4, 4, 0);
  EXPECT_FALSE(EnlargeBackground(*grey, 0, &error));
  Ref<PageImage> wide = PageImage::Make(kKindGrey, 70000, 1, 0);
  error.clear();
  EXPECT_FALSE(EnlargeBackground(*wide, 16, &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
}

}  // namespace
}  // namespace zendry
