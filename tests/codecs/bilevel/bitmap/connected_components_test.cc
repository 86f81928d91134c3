// Component extraction against a plain breadth-first 8-connected labelling.
#include "codecs/bilevel/connected_components.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bitmap_test_support.h"

namespace zendry {
namespace {

using testing::BitmapFromPicture;
using testing::PadBitsClear;
using testing::Picture;
using testing::PictureFromArt;

// Compares ExtractComponents with a slow labelling that is simple enough to follow by eye.
// ReferenceComponents floods outwards from each unlabelled black pixel and lists every shape's
// inclusive box and pixels. ExpectMatchesReference sets aside the shapes outside the size limits,
// requires the others to agree in box and packed bytes, and puts the page together again from both
// groups. Results are paired by index, so the extraction must also return components in raster
// order of their first pixel. The tests feed it drawn shapes, random pages, page-sized shapes and
// scans.
struct RefComponent {
  int32_t x0, y0, x1, y1;
  std::vector<std::pair<int32_t, int32_t>> pixels;
};

// Components in raster order of their first pixel, all sizes.
std::vector<RefComponent> ReferenceComponents(const Picture& p) {
  // -1 marks a pixel not reached yet; other values are the index of its component in out.
  std::vector<int32_t> label(p.pixels.size(), -1);
  std::vector<RefComponent> out;
  std::vector<std::pair<int32_t, int32_t>> queue;
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      const size_t at = static_cast<size_t>(y) * p.width + x;
      if (!p.pixels[at] || label[at] >= 0) continue;
      RefComponent c{x, y, x, y, {}};
      queue.assign(1, {x, y});
      label[at] = static_cast<int32_t>(out.size());
      // Walks by index because push_back lengthens the queue during the loop and may move its
      // storage, which would invalidate iterators. The pair is copied out on the next line for the
      // same reason.
      for (size_t q = 0; q < queue.size(); ++q) {
        const auto [cx, cy] = queue[q];
        c.pixels.push_back({cx, cy});
        c.x0 = std::min(c.x0, cx), c.x1 = std::max(c.x1, cx);
        c.y0 = std::min(c.y0, cy), c.y1 = std::max(c.y1, cy);
        for (int32_t ny = cy - 1; ny <= cy + 1; ++ny) {
          for (int32_t nx = cx - 1; nx <= cx + 1; ++nx) {
            if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height) continue;
            const size_t n = static_cast<size_t>(ny) * p.width + nx;
            // A pixel is labelled when it is queued, not when it is taken out, so it enters the
            // queue once even if several neighbours reach it.
            if (p.pixels[n] && label[n] < 0) {
              label[n] = label[at];
              queue.push_back({nx, ny});
            }
          }
        }
      }
      out.push_back(std::move(c));
    }
  }
  return out;
}

// Checks the extraction of a picture against the reference, component by
// component and pixel by pixel, and that kept plus dropped is the page.
void ExpectMatchesReference(const Picture& p, int32_t largest_w, int32_t largest_h) {
  Ref<BiLevelBitmap> page = BitmapFromPicture(p);
  std::vector<Ref<ConnectedComponent>> found;
  ASSERT_TRUE(ExtractComponents(*page, largest_w, largest_h, &found));
  std::vector<RefComponent> expected;
  std::vector<uint8_t> dropped(p.pixels.size(), 0);
  for (RefComponent& c : ReferenceComponents(p)) {
    const int32_t w = c.x1 - c.x0 + 1, h = c.y1 - c.y0 + 1;
    // Boxes include both ends, hence the + 1 above. Shapes one pixel wide or high are dropped, and
    // the limits themselves still pass: a 4 by 3 shape stays under limits 4 and 3 but goes under 3
    // and 2.
    if (w < 2 || h < 2 || w > largest_w || h > largest_h) {
      for (auto [x, y] : c.pixels) dropped[static_cast<size_t>(y) * p.width + x] = 1;
    } else {
      expected.push_back(std::move(c));
    }
  }
  ASSERT_EQ(found.size(), expected.size());
  Ref<BiLevelBitmap> assembled = BiLevelBitmap::CreateCleared(p.width, p.height);
  for (size_t i = 0; i < found.size(); ++i) {
    const ConnectedComponent& f = *found[i];
    const RefComponent& e = expected[i];
    ASSERT_EQ(f.x0, e.x0) << "component " << i;
    ASSERT_EQ(f.y0, e.y0) << "component " << i;
    ASSERT_EQ(f.x1, e.x1) << "component " << i;
    ASSERT_EQ(f.y1, e.y1) << "component " << i;
    ASSERT_EQ(f.bitmap->Width(), e.x1 - e.x0 + 1);
    ASSERT_EQ(f.bitmap->Height(), e.y1 - e.y0 + 1);
    ASSERT_TRUE(PadBitsClear(*f.bitmap));
    // Redraws the component from its own pixels alone, so pixels of another shape lying inside the
    // same box, like the dot inside a C, would make the bytes differ. Comparing whole bytes works
    // because the pad bits are 0 on both sides.
    Ref<BiLevelBitmap> own = BiLevelBitmap::CreateCleared(f.bitmap->Width(), f.bitmap->Height());
    for (auto [x, y] : e.pixels) own->SetPixel(x - e.x0, y - e.y0, 1);
    ASSERT_EQ(std::memcmp(own->Data(), f.bitmap->Data(),
                          static_cast<size_t>(own->Stride()) * own->Height()),
              0)
        << "component " << i << " holds other pixels than its own";
    // Boxes of different shapes can overlap, so the bitmaps are combined with OR; a plain copy
    // would wipe out a neighbour's pixels with the white of this box.
    Blit(*assembled, *f.bitmap, 0, 0, f.bitmap->Width(), f.bitmap->Height(), f.x0, f.y0,
         CombineOp::kOr);
  }
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      const size_t at = static_cast<size_t>(y) * p.width + x;
      // Holds for black and white alike: each black pixel must lie in a kept or a dropped shape,
      // and no white pixel may have turned black.
      ASSERT_EQ(assembled->GetPixel(x, y) | dropped[at], p.pixels[at]) << x << "," << y;
    }
  }
}

TEST(ConnectedComponentsTest, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<std::string> art;
    size_t kept;
  };
  const Case cases[] = {
      {"blank page", {"......", "......"}, 0},
      {"diagonal X is one shape", {"#...#", ".#.#.", "..#..", ".#.#.", "#...#"}, 1},
      {"shapes touching at a corner", {"##...", "##...", "..##.", "..##."}, 1},
      {"anti-diagonal corner", {"...##", "...##", ".##..", ".##.."}, 1},
      {"dot inside a C",
       {".#####.", "##...##", "#......", "#..##..", "#..##..", "#......", "##...##", ".#####."},
       2},
      {"shape on the bottom row", {".....", ".....", ".##..", ".#.#.", "##..#"}, 1},
      {"shape on the right edge", {"....#", "...##", "....#"}, 1},
      {"1-pixel vertical line and dot dropped", {"#...#.", "#.....", "#..##.", "#..##."}, 1},
      {"1-pixel horizontal line dropped", {"......", "#####.", "......"}, 0},
      {"nested rings",
       {"#######", "#.....#", "#.###.#", "#.#.#.#", "#.###.#", "#.....#", "#######"},
       2},
      {"spiral", {"#######", "......#", "#####.#", "#...#.#", "#.###.#", "#.....#", "#######"}, 1},
      {"comb reaching left under a bar",
       {"..######", "..#.#.#.", "#.#.#.#.", "#.....#.", "######.."},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture p = PictureFromArt(c.art);
    Ref<BiLevelBitmap> page = BitmapFromPicture(p);
    std::vector<Ref<ConnectedComponent>> found;
    ASSERT_TRUE(ExtractComponents(*page, 9999, 9999, &found));
    // The count is written out by hand, so a mistake that the reference labelling shared with the
    // extraction would still show.
    EXPECT_EQ(found.size(), c.kept);
    ExpectMatchesReference(p, 9999, 9999);
  }
}

TEST(ConnectedComponentsTest, SizeLimitsDropLargeShapes) {
  // Two shapes, 4 by 3 at the left and 2 by 2 at x = 6. A width limit of 3 leaves only the second.
  const Picture p = PictureFromArt({"####..##", "####..##", "####....", "........"});
  Ref<BiLevelBitmap> page = BitmapFromPicture(p);
  std::vector<Ref<ConnectedComponent>> found;
  ASSERT_TRUE(ExtractComponents(*page, 3, 9999, &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->x0, 6);
  // The 2 by 2 shape meets the height limit exactly and must stay, while the larger one exceeds
  // both limits.
  ExpectMatchesReference(p, 3, 2);
  // Both limits now equal the size of the larger shape, so both shapes are kept.
  ExpectMatchesReference(p, 4, 3);
}

// Seeded random pages, sparse to dense, where shapes merge in every way.
TEST(ConnectedComponentsTest, RandomPagesMatchReference) {
  std::mt19937 rng(99);
  for (int round = 0; round < 150; ++round) {
    Picture p;
    p.width = 1 + rng() % 90;
    p.height = 1 + rng() % 40;
    // Between 5 and 64 percent of the pixels are black, from scattered dots to shapes that run
    // across much of the page.
    const unsigned density = 5 + rng() % 60;
    for (int32_t i = 0; i < p.width * p.height; ++i) p.pixels.push_back(rng() % 100 < density);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ExpectMatchesReference(p, 9999, 9999);
  }
}

// A page-sized shape with many turns must not need a deep call stack, and
// a fully black page is one component.
TEST(ConnectedComponentsTest, HugeShapesFill) {
  Picture p;
  p.width = 1500;
  p.height = 1200;
  p.pixels.assign(static_cast<size_t>(p.width) * p.height, 0);
  for (int32_t y = 0; y < p.height; ++y) {  // serpentine: columns joined alternately
    for (int32_t x = 0; x < p.width; x += 2) p.pixels[static_cast<size_t>(y) * p.width + x] = 1;
  }
  for (int32_t x = 0; x + 2 < p.width; x += 2) {
    // Links go in the gaps alternately at the bottom (after column 0) and the top (after column
    // 2). The 750 columns of 1200 pixels and 749 links form one path of 900749 pixels, which a
    // fill recursing per pixel would follow to that depth.
    const int32_t y = (x / 2) % 2 ? 0 : p.height - 1;
    p.pixels[static_cast<size_t>(y) * p.width + x + 1] = 1;
  }
  ExpectMatchesReference(p, 9999, 9999);
  Ref<BiLevelBitmap> black = BiLevelBitmap::CreateCleared(2000, 2000);
  // XNOR of a bitmap with itself gives 1 for every pixel, which turns the cleared page fully
  // black.
  Blit(*black, *black, 0, 0, 2000, 2000, 0, 0, CombineOp::kXnor);
  std::vector<Ref<ConnectedComponent>> found;
  ASSERT_TRUE(ExtractComponents(*black, 9999, 9999, &found));
  ASSERT_EQ(found.size(), 1u);
  // x1 and y1 are inclusive, so a page of 2000 ends at 1999.
  EXPECT_EQ(found[0]->x1, 1999);
  EXPECT_EQ(found[0]->y1, 1999);
}

TEST(ConnectedComponentsTest, RealScansSplitExactly) {
  int read = 0;
  for (const std::string& name : testing::BilevelScans()) {
    const Picture p = testing::ReadBilevelTiff(testing::CorpusPath(name));
    if (p.width == 0) continue;
    ++read;
    SCOPED_TRACE(name);
    // Limits of 9999 leave shapes up to that size in play, so on scans within it only those one
    // pixel wide or high are dropped.
    ExpectMatchesReference(p, 9999, 9999);
  }
  if (read == 0) GTEST_SKIP() << "no bi-level scans under " << ZENDRY_CORPUS_DIR;
}

}  // namespace
}  // namespace zendry
