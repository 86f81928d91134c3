#include "app/page_layers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/sanitizers.h"

namespace zendry {
namespace {

// The channels are in the order in which Paint stores them, so kPhoto is blue 100, green 150, red
// 200.
struct Colour {
  uint8_t b, g, r;
};
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kBlack{0, 0, 0};
constexpr Colour kNearBlack{1, 2, 1};  // lightness 1: still dark
// One step below white, and judged by kind: the cases expect it to count as light on a BGR page
// but to keep the background on a BGRX page.
constexpr Colour kLight254{254, 254, 254};
constexpr Colour kGrey{128, 128, 128};
constexpr Colour kPhoto{100, 150, 200};

// Inclusive box in picture order.
struct Box {
  // Both corners belong to the box, whereas PixelBox ends one past the last pixel: a patch of {1,
  // 2, 8, 47} is expected back as {1, 2, 9, 48}.
  int32_t x0, y0, x1, y1;
};

struct Patch {
  Box box;
  Colour colour;
};

// Mirrors the column when rows run right to left: x = 70 on a page 80 wide is stored at 9.
// Applying it twice gives x back.
int32_t StorageX(int32_t x, int32_t w, int32_t flags) {
  return flags & kRightToLeft ? w - 1 - x : x;
}
int32_t StorageY(int32_t y, int32_t h, int32_t flags) {
  return flags & kBottomUp ? h - 1 - y : y;
}

// A page painted in picture coordinates, stored as `flags` says; rows carry
// padding so that the stride is honoured.
Ref<PageImage> Paint(PageKind kind, int32_t w, int32_t h, int32_t flags, Colour fill,
                     const std::vector<Patch>& patches) {
  auto image = MakeRef<PageImage>();
  const int bpp = BytesPerPixel(kind);
  image->SetKind(kind);
  image->SetFlags(flags);
  image->SetWidth(w);
  image->SetHeight(h);
  image->SetStride(w * bpp + 5);
  EXPECT_TRUE(image->Allocate());
  auto put = [&](int32_t x, int32_t y, Colour c) {
    uint8_t* p = image->Row(StorageY(y, h, flags)) + StorageX(x, w, flags) * bpp;
    if (bpp == 1) {
      p[0] = c.b;
    } else {
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
      if (bpp == 4) p[3] = 0x5a;  // ignored byte
    }
  };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) put(x, y, fill);
  for (const Patch& patch : patches)
    for (int32_t y = patch.box.y0; y <= patch.box.y1; ++y)
      for (int32_t x = patch.box.x0; x <= patch.box.x1; ++x) put(x, y, patch.colour);
  return image;
}

// Green counts twice and the division rounds down: kNearBlack gives (1 + 4 + 1) / 4 = 1, below the
// limit of 2 that the test uses for dark.
int Lightness(const uint8_t* p, int bpp) {
  return bpp == 1 ? p[0] : (p[0] + 2 * p[1] + p[2]) / 4;
}

// Takes storage coordinates, not picture ones, and leaves out the fourth byte of a BGRX pixel.
bool White(const PageImage& image, int32_t x, int32_t y) {
  const int bpp = BytesPerPixel(image.Kind());
  const uint8_t* p = image.Row(y) + x * bpp;
  return bpp == 1 ? p[0] == 255 : p[0] == 255 && p[1] == 255 && p[2] == 255;
}

int64_t InkCount(const PageImage& image) {
  int64_t n = 0;
  for (int32_t y = 0; y < image.Height(); ++y)
    for (int32_t x = 0; x < image.Width(); ++x) n += !White(image, x, y);
  return n;
}

// Page 80 × 50: 4000 pixels, so a mask needs 2 dark pixels, and kinds 1 and 2
// lose their background with at most one pixel neither dark nor light.
constexpr int32_t kW = 80, kH = 50;
constexpr Box kText{20, 10, 39, 19};  // 200 pixels

struct LayerCase {
  const char* name;
  PageKind kind;
  Colour fill;
  std::vector<Patch> patches;
  bool background, mask;
  CropResult crop;
  PixelBox box;  // the pixels the cropped background holds, in picture order
};

// A failure names its case, not a dump of its bytes.
void PrintTo(const LayerCase& c, std::ostream* os) {
  *os << c.name;
}

// The cases sit on either side of the limits for an 80 × 50 page: one black pixel is too few for a
// mask, and a second grey pixel saves a BGR background that one alone would not. Two marks at (5,
// 3) and (60, 40) need the box {5, 3, 61, 41}, which spans both.
const LayerCase kLayerCases[] = {
    {"BilevelRgbPageHasOnlyAMask",
     kKindBgr,
     kWhite,
     {{kText, kBlack}, {{50, 30, 55, 35}, kLight254}, {{0, 0, 0, 0}, kNearBlack}},
     false,
     true,
     {},
     {}},
    {"BgrxSingleGreyPixelKeepsBackground",
     kKindBgrx,
     kWhite,
     {{kText, kBlack}, {{70, 45, 70, 45}, kGrey}},
     true,
     true,
     CropResult::kCropped,
     {70, 45, 71, 46}},
    {"BgrOneUnclassifiedPixelLosesBackground",
     kKindBgr,
     kWhite,
     {{kText, kBlack}, {{70, 45, 70, 45}, kGrey}},
     false,
     true,
     {},
     {}},
    {"BgrTwoUnclassifiedPixelsKeepBackground",
     kKindBgr,
     kWhite,
     {{kText, kBlack}, {{5, 3, 5, 3}, kGrey}, {{60, 40, 60, 40}, kGrey}},
     true,
     true,
     CropResult::kCropped,
     {5, 3, 61, 41}},
    {"PhotographWithoutBlackHasNoMask",
     kKindBgr,
     kWhite,
     {{{10, 5, 69, 44}, kPhoto}},
     true,
     false,
     CropResult::kCropped,
     {10, 5, 70, 45}},
    {"BgrxTextOnLightness254KeepsBackground",
     kKindBgrx,
     kWhite,
     {{kText, kBlack}, {{5, 3, 5, 3}, kLight254}, {{60, 40, 60, 40}, kLight254}},
     true,
     true,
     CropResult::kCropped,
     {5, 3, 61, 41}},
    {"GreyPageSplitsBoth",
     kKindGrey,
     kWhite,
     {{kText, kBlack}, {{1, 2, 8, 47}, kGrey}},
     true,
     true,
     CropResult::kCropped,
     {1, 2, 9, 48}},
    {"GreyBilevelPageHasOnlyAMask", kKindGrey, kWhite, {{kText, kBlack}}, false, true, {}, {}},
    // Too few dark pixels for a mask: they stay in the background.
    {"SparseDarkPixelsStayInBackground",
     kKindBgr,
     kWhite,
     {{{33, 22, 33, 22}, kBlack}},
     true,
     false,
     CropResult::kCropped,
     {33, 22, 34, 23}},
    {"BgrWhitePageHasNoLayers", kKindBgr, kWhite, {}, false, false, {}, {}},
    {"BgrxWhitePageHasNoLayers", kKindBgrx, kWhite, {}, false, false, {}, {}},
    {"BorderlessBackgroundIsPlacedWhole",
     kKindBgr,
     kGrey,
     {{kText, kBlack}},
     true,
     true,
     CropResult::kDeclined,
     {0, 0, kW, kH}},
};

class LayerTest : public testing::TestWithParam<std::tuple<LayerCase, int32_t>> {};

TEST_P(LayerTest, SplitsAndCropsInPictureOrder) {
  const auto& [c, flags] = GetParam();
  Ref<PageImage> page = Paint(c.kind, kW, kH, flags, c.fill, c.patches);
  const int bpp = BytesPerPixel(c.kind);
  // SplitLayers whitens pixels in the page itself, so the originals must be saved first. The copy
  // includes the padding and can be indexed with the page's stride.
  const std::vector<uint8_t> before(page->Pixels(), page->Pixels() + page->Stride() * kH);

  PageLayers layers = SplitLayers(page);
  EXPECT_EQ(bool(layers.background), c.background);
  EXPECT_EQ(layers.HasMask(), c.mask);
  EXPECT_FALSE(layers.mask_page);
  EXPECT_EQ(layers.error, "");

  // The mask as the writer gets it, unpacked.
  Ref<PageImage> mask;
  if (layers.HasMask()) {
    mask = UnpackMask(layers.mask);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->Kind(), kKindBilevel);
    EXPECT_EQ(mask->Flags(), flags);
    EXPECT_EQ(mask->Width(), kW);
    EXPECT_EQ(mask->Height(), kH);
    // Unpacked, the mask has one byte per pixel and no padding, unlike the page it came from.
    EXPECT_EQ(mask->Stride(), kW);
  }
  // Storage order throughout: a dark pixel is in the mask at the same place
  // and white in the page; every other pixel is untouched.
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      const uint8_t* old = before.data() + y * page->Stride() + x * bpp;
      const uint8_t* now = page->Row(y) + x * bpp;
      // Judged on the saved bytes, as the page's own dark pixels may have been whitened already.
      const bool dark = Lightness(old, bpp) < 2;
      if (mask) {
        ASSERT_EQ(mask->Row(y)[x], dark ? 1 : 0) << x << "," << y;
      }
      // Without a mask nothing else would hold the dark pixels, so they must still be in the page
      // unchanged.
      if (mask && dark) {
        ASSERT_TRUE(White(*page, x, y)) << x << "," << y;
        if (bpp == 4) {
          // Whitening may touch only the three colour bytes; the 0x5a that Paint put in the fourth
          // has to survive.
          ASSERT_EQ(now[3], old[3]);
        }
      } else {
        ASSERT_EQ(std::memcmp(old, now, bpp), 0) << x << "," << y;
      }
    }
  }

  if (!layers.background) return;
  EXPECT_EQ(layers.background.get(), page.get());
  PixelBox box;
  // Counted after the split, so ink that moved to the mask is left out and the figure can be
  // compared with the cropped page.
  const int64_t ink = InkCount(*page);
  // Cropping replaces the page's stride with a tight one, while the copy below keeps the old
  // layout, so the old value is needed to index it.
  const int32_t stride = page->Stride();
  const std::vector<uint8_t> split(page->Pixels(), page->Pixels() + stride * kH);
  ASSERT_EQ(CropWhiteMargins(page.get(), &box), c.crop);
  EXPECT_EQ(box.x0, c.box.x0);
  EXPECT_EQ(box.y0, c.box.y0);
  EXPECT_EQ(box.x1, c.box.x1);
  EXPECT_EQ(box.y1, c.box.y1);
  if (c.crop != CropResult::kCropped) {
    EXPECT_EQ(page->Width(), kW);
    EXPECT_EQ(page->Height(), kH);
    return;
  }
  const PageImage* cropped = page.get();
  EXPECT_EQ(cropped->Width(), box.x1 - box.x0);
  EXPECT_EQ(cropped->Height(), box.y1 - box.y0);
  EXPECT_EQ(cropped->Kind(), c.kind);
  EXPECT_EQ(cropped->Flags(), flags);
  EXPECT_EQ(cropped->Stride(), cropped->Width() * bpp);
  // The cut page is the box of the page, moved to the front of its buffer.
  const int32_t sx = (flags & kRightToLeft) ? kW - box.x1 : box.x0;
  // A bottom-up page stores the lower edge of the box first: y1 = 46 of 50 rows gives storage row
  // 4, which is where picture row 45 lies.
  const int32_t sy = (flags & kBottomUp) ? kH - box.y1 : box.y0;
  for (int32_t y = 0; y < cropped->Height(); ++y) {
    ASSERT_EQ(std::memcmp(cropped->Row(y), split.data() + (sy + y) * stride + sx * bpp,
                          static_cast<size_t>(cropped->Width()) * bpp),
              0)
        << "row " << y;
  }
  // It holds all the ink, and every edge of it touches some.
  EXPECT_EQ(InkCount(*cropped), ink);
  const int32_t cw = cropped->Width(), ch = cropped->Height();
  bool top = false, bottom = false, left = false, right = false;
  for (int32_t x = 0; x < cw; ++x)
    top |= !White(*cropped, x, 0), bottom |= !White(*cropped, x, ch - 1);
  for (int32_t y = 0; y < ch; ++y)
    left |= !White(*cropped, 0, y), right |= !White(*cropped, cw - 1, y);
  // Ink on all four edges shows that the box could not be smaller. Mirroring only swaps opposite
  // edges, so the check holds for any flags.
  EXPECT_TRUE(top && bottom && left && right);
}

std::string CaseName(const testing::TestParamInfo<LayerTest::ParamType>& info) {
  // Each case runs with four flag values, so the value is added to keep the test names unique.
  return std::string(std::get<0>(info.param).name) + "_Flags" +
         std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Cases, LayerTest,
                         testing::Combine(testing::ValuesIn(kLayerCases),
                                          testing::Values(0, 1, 2, 3)),
                         CaseName);

// Seeded pages of every kind, widths around the 8- and 16-pixel steps of
// the row passes, values at the dark and light thresholds: the mask holds
// exactly the pixels of lightness below 2, in storage order (packed and
// unpacked), and the background is those pixels whitened and every other
// pixel untouched.
TEST(SplitLayersTest, RandomPagesSplitPixelByPixel) {
  std::mt19937 rng(31);
  const uint8_t levels[] = {0, 1, 2, 3, 4, 7, 8, 9, 100, 253, 254, 255};
  for (int round = 0; round < 300; ++round) {
    const PageKind kind = std::array{kKindGrey, kKindBgr, kKindBgrx}[round % 3];
    const int bpp = BytesPerPixel(kind);
    const int32_t w = 1 + static_cast<int32_t>(rng() % 70);
    const int32_t h = 1 + static_cast<int32_t>(rng() % 5);
    Ref<PageImage> page = PageImage::Make(kind, w, h, static_cast<int32_t>(rng() % 4));
    ASSERT_TRUE(page);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t i = 0; i < w * bpp; ++i) page->Row(y)[i] = levels[rng() % std::size(levels)];
    }
    page->Row(0)[0] = 128;  // mid-grey pixels keep the background
    std::vector<uint8_t> before(page->Pixels(), page->Pixels() + int64_t{page->Stride()} * h);
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << " kind " << KindNumber(kind) << " " << w << "x" << h);
    PageLayers layers = SplitLayers(page);
    ASSERT_TRUE(layers.background);
    ASSERT_FALSE(layers.mask.Empty());
    Ref<PageImage> unpacked = UnpackMask(layers.mask);
    ASSERT_TRUE(unpacked);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* was = before.data() + static_cast<ptrdiff_t>(y) * page->Stride() + x * bpp;
        const bool dark = Lightness(was, bpp) < 2;
        ASSERT_EQ(layers.mask.Get(x, y), dark) << x << "," << y;
        ASSERT_EQ(unpacked->Row(y)[x], dark ? 1 : 0) << "unpacked " << x << "," << y;
        const uint8_t* now = layers.background->Row(y) + x * bpp;
        for (int c = 0; c < bpp; ++c) {
          const uint8_t expected = dark && c < 3 ? 255 : was[c];
          ASSERT_EQ(now[c], expected) << x << "," << y << " byte " << c;
        }
      }
      for (int32_t x = w; x < (w + 7) / 8 * 8; ++x) {
        ASSERT_FALSE(layers.mask.Get(x, y)) << "pad bit " << x;
      }
    }
  }
}

// One pixel just either side of the dark or light threshold on a row
// otherwise black and white, at columns the 16-pixel passes and the
// per-pixel tail reach: the background goes exactly when that pixel too is
// dark or light (a page below 2000 pixels may leave none unclassified).
TEST(SplitLayersTest, ThresholdPixelsDecideWhetherTheBackgroundGoes) {
  // Four times the lightness: 7 and 8 (dark or not), 1015, 1016, 1019 and
  // 1020 (light for kind 1 from 1016, for the others only at 1020).
  const Colour near[] = {{3, 2, 0},       {1, 3, 1},       {2, 2, 2},       {254, 254, 253},
                         {255, 253, 255}, {254, 255, 255}, {255, 255, 255}, {250, 255, 255},
                         {255, 255, 254}, {0, 0, 0},       {1, 1, 1},       {2, 1, 2}};
  for (PageKind kind : {kKindGrey, kKindBgr, kKindBgrx}) {
    const int bpp = BytesPerPixel(kind);
    const int light_min = kind == kKindBgr ? 254 : 255;
    for (const Colour& c : near) {
      // A row of 1990 pixels also holds more light pixels than a byte
      // lane of the vector passes can count.
      for (auto [w, at] : std::initializer_list<std::pair<int32_t, int32_t>>{{40, 0},
                                                                             {40, 5},
                                                                             {40, 15},
                                                                             {40, 16},
                                                                             {40, 17},
                                                                             {40, 31},
                                                                             {40, 33},
                                                                             {40, 38},
                                                                             {40, 39},
                                                                             {1990, 1500},
                                                                             {1990, 1975},
                                                                             {1990, 1989}}) {
        Ref<PageImage> page = Paint(kind, w, 1, 0, kWhite, {{{20, 0, 29, 0}, kBlack}});
        ASSERT_TRUE(page);
        uint8_t* p = page->Row(0) + at * bpp;
        p[0] = c.b;
        if (bpp > 1) p[1] = c.g, p[2] = c.r;
        const int v = Lightness(p, bpp);
        SCOPED_TRACE(::testing::Message()
                     << "kind " << KindNumber(kind) << " lightness " << v << " colour " << int{c.b}
                     << "," << int{c.g} << "," << int{c.r} << " at " << at << " of " << w);
        EXPECT_EQ(bool(SplitLayers(page).background), !(v < 2 || v >= light_min));
      }
    }
  }
}

TEST(SplitLayersTest, BilevelPageIsItsOwnMask) {
  Ref<PageImage> page = PageImage::Make(kKindBilevel, 8, 4, kBottomUp);
  ASSERT_TRUE(page);
  PageLayers layers = SplitLayers(page);
  EXPECT_FALSE(layers.background);
  EXPECT_TRUE(layers.mask.Empty());
  EXPECT_EQ(layers.mask_page.get(), page.get());
  // One reference is the test's and the other is mask_page: the page is shared, not copied.
  EXPECT_EQ(page->RefCountForTesting(), 2);
}

TEST(SplitLayersTest, UnhandledOrMalformedPagesGiveNoLayers) {
  auto unknown = MakeRef<PageImage>();
  unknown->SetKind(static_cast<PageKind>(7));
  unknown->SetWidth(4);
  unknown->SetHeight(4);
  PageLayers none = SplitLayers(unknown);
  EXPECT_FALSE(none.background);
  EXPECT_FALSE(none.HasMask());
  EXPECT_EQ(none.error, "unsupported image kind 7");

  // A reader's page whose stride is shorter than its rows must not be walked.
  Ref<PageImage> short_rows = PageImage::Make(kKindBgr, 10, 10, 0);
  ASSERT_TRUE(short_rows);
  short_rows->SetStride(20);
  PageLayers layers = SplitLayers(short_rows);
  EXPECT_FALSE(layers.background);
  EXPECT_FALSE(layers.HasMask());
  EXPECT_NE(layers.error, "");

  auto no_pixels = MakeRef<PageImage>();
  no_pixels->SetKind(kKindGrey);
  no_pixels->SetWidth(4);
  no_pixels->SetHeight(4);
  no_pixels->SetStride(4);
  EXPECT_FALSE(SplitLayers(no_pixels).background);
  PixelBox box;
  EXPECT_EQ(CropWhiteMargins(no_pixels.get(), &box), CropResult::kDeclined);
  EXPECT_EQ(CropWhiteMargins(short_rows.get(), &box), CropResult::kDeclined);
}

TEST(SplitLayersTest, NoMaskForWantOfMemoryKeepsTheBackgroundIntact) {
#ifdef ZENDRY_UNDER_ASAN
  GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#else
  // 64 MiB page; the limit refuses even the eighth of that the packed mask needs.
  constexpr int32_t side = 8192;
  // A million black pixels make a mask due, so its absence later can only come from the refused
  // memory.
  Ref<PageImage> page = Paint(kKindGrey, side, side, 0, kWhite, {{{0, 0, 999, 999}, kBlack}});
  // The address-space limit cannot be confined to one call, so it is set in a child process and
  // the other tests keep their memory.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long vm_kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stol(line.substr(7));
    // The page was painted before the fork and is already part of VmSize. The 2 MiB left on top
    // cannot hold the 8 MiB of a packed mask.
    const rlim_t limit = (vm_kb + 2 * 1024) * rlim_t{1024};
    rlimit rl{limit, limit};
    // Status 2 marks a failed set-up, apart from 1 for a wrong result. _exit also keeps the child
    // from running the exit handlers it inherited from the test program.
    if (vm_kb == 0 || setrlimit(RLIMIT_AS, &rl) != 0) _exit(2);
    PageLayers layers = SplitLayers(page);
    // The corner pixel must still be black: whitening before the mask is secured would lose the
    // text from both layers.
    const bool ok = layers.background.get() == page.get() && !layers.HasMask() &&
                    !layers.error.empty() && page->Row(0)[0] == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "could not set the address-space limit";
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(CropWhiteMarginsTest, AllWhiteAndUnhandledKinds) {
  PixelBox box;
  for (PageKind kind : {kKindBgrx, kKindBgr, kKindGrey}) {
    Ref<PageImage> white = Paint(kind, 7, 5, 0, kWhite, {});
    EXPECT_EQ(CropWhiteMargins(white.get(), &box), CropResult::kAllWhite) << KindNumber(kind);
    EXPECT_EQ(white->Width(), 7);
  }
  // Only the three colour bytes count: the fourth of kind 0 is ignored.
  Ref<PageImage> bgrx = Paint(kKindBgrx, 7, 5, 0, kWhite, {});
  bgrx->Row(2)[3 * 4 + 3] = 0;
  EXPECT_EQ(CropWhiteMargins(bgrx.get(), &box), CropResult::kAllWhite);
  Ref<PageImage> bilevel = PageImage::Make(kKindBilevel, 7, 5, 0);
  EXPECT_EQ(CropWhiteMargins(bilevel.get(), &box), CropResult::kDeclined);
  EXPECT_EQ(box.x1, 7);
}

}  // namespace
}  // namespace zendry
