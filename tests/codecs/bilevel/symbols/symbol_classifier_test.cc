// Classification: thresholds, the early exits of Match against a plain
// count, the order in which classes are tried, and page analysis.
#include "codecs/bilevel/symbol_classifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "codecs/bilevel/page_symbols.h"

namespace zendry {
namespace {

Ref<BiLevelBitmap> Shape(int w, int h, const std::vector<const char*>& rows) {
  // The rows need at least h strings of at least w characters each; '#' sets a pixel and any other
  // character leaves it white.
  Ref<BiLevelBitmap> b = BiLevelBitmap::CreateCleared(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) b->SetPixel(x, y, rows[size_t(y)][x] == '#');
  }
  return b;
}

Ref<SymbolCandidate> Candidate(Ref<BiLevelBitmap> b, int x0 = 0, int y0 = 0) {
  // The box corners are inclusive, hence the -1: a 4-pixel-wide bitmap at x0 = 10 ends at 13.
  // Adopt takes over the new object, so nothing here deletes it.
  ConnectedComponent* c =
      new ConnectedComponent(b, x0, y0, x0 + b->Width() - 1, y0 + b->Height() - 1);
  Ref<ConnectedComponent> component = Ref<ConnectedComponent>::Adopt(c);
  return SymbolCandidate::Make(*component);
}

Ref<ConnectedComponent> Component(Ref<BiLevelBitmap> b, int x0, int y0) {
  return Ref<ConnectedComponent>::Adopt(
      new ConnectedComponent(b, x0, y0, x0 + b->Width() - 1, y0 + b->Height() - 1));
}

// The density is a percentage: each pixel draws from 0 to 99 and is black when the draw is below
// it, so 30 blackens about three pixels in ten.
Ref<BiLevelBitmap> RandomShape(std::mt19937& rng, int w, int h, int density) {
  Ref<BiLevelBitmap> b = BiLevelBitmap::CreateCleared(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) b->SetPixel(x, y, int(rng() % 100) < density);
  }
  b->SetPixel(0, 0, 1);  // never empty
  return b;
}

// The count of Match done the slow way: every pixel of the overlap.
bool PlainMatch(const SymbolCandidate& a, const SymbolCandidate& b, double threshold) {
  // Lays b over a by bringing the centroids together to the nearest whole pixel: cx of 8.6 against
  // 7.0 gives dx = 2, and pixel x of a then faces pixel x - 2 of b.
  const int dx = int(std::round(a.cx - b.cx)), dy = int(std::round(a.cy - b.cy));
  const BiLevelBitmap& pa = *a.padded;
  const BiLevelBitmap& pb = *b.padded;
  bool overlap = false;
  int64_t count = 0;
  for (int y = 0; y < pa.Height(); ++y) {
    for (int x = 0; x < pa.Width(); ++x) {
      const int bx = x - dx, by = y - dy;
      if (bx < 0 || by < 0 || bx >= pb.Width() || by >= pb.Height()) continue;
      // Kept apart from the count because a threshold of 0 needs a count of only 0; without this
      // flag, shapes with no shared area would then match.
      overlap = true;
      count += pa.GetPixel(x, y) & pb.GetPixel(bx, by);
    }
  }
  // Two shapes match when count² / (a.count × b.count) reaches the threshold, with the root
  // rounded up to whole pixels. Counts of 50 and 50 at 0.95 give √2375 ≈ 48.7, so 49 shared pixels
  // are needed. The cast makes the product floating point, so large counts cannot overflow an
  // integer.
  const double t = std::ceil(std::sqrt(double(a.count) * b.count * threshold));
  return overlap && double(count) >= t;
}

TEST(SymbolClassifierTest, ThresholdsAreClampedToTheUnitRange) {
  struct Case {
    // NaN has to come out as 1.0, the strictest setting. Values already in range must pass through
    // unchanged, which is why the comparison below is exact.
    double in, out;
  } cases[] = {{1.5, 1.0}, {-0.2, 0.0}, {0.95, 0.95},
               {1.0, 1.0}, {0.0, 0.0},  {std::numeric_limits<double>::quiet_NaN(), 1.0}};
  for (const Case& c : cases) {
    Ref<SymbolClassifier> s = MakeRef<SymbolClassifier>(c.in, c.in);
    EXPECT_EQ(s->MatchThreshold(), c.out) << c.in;
    EXPECT_EQ(s->MatchWeight(), c.out) << c.in;
  }
}

TEST(SymbolClassifierTest, DenseClassAsksForAPerfectOverlapInTheExample) {
  // 10 × 10 with 50 black pixels: 0.95 + 0.05 × 0.5 × 0.5.
  const double threshold = ClassMatchThreshold(0.95, 0.5, 50, 10, 10);
  EXPECT_DOUBLE_EQ(threshold, 0.9625);
  // √2406.25 is about 49.05, which rounds up to all 50 pixels. At the unweighted 0.95 of the next
  // check, 49 would be enough and the moved pixel below would be accepted.
  EXPECT_EQ(std::ceil(std::sqrt(50.0 * 50.0 * threshold)), 50);
  EXPECT_EQ(ClassMatchThreshold(0.95, 0.0, 50, 10, 10), 0.95);

  // Two 50-pixel shapes: the same one matches, one pixel moved does not.
  std::vector<const char*> rows(10, "#####.....");
  Ref<SymbolCandidate> a = Candidate(Shape(10, 10, rows));
  Ref<SymbolCandidate> b = Candidate(Shape(10, 10, rows));
  // One pixel moves from column 4 to column 5, so the total stays 50 but only 49 are shared. The
  // centroid shifts by just 1/50 of a pixel, which rounds to an offset of 0.
  rows[9] = "####.#....";
  Ref<SymbolCandidate> c = Candidate(Shape(10, 10, rows));
  ASSERT_EQ(a->count, 50);
  ASSERT_EQ(c->count, 50);
  EXPECT_TRUE(Match(*a, *b, threshold));
  EXPECT_FALSE(Match(*a, *c, threshold));
}

TEST(SymbolClassifierTest, CandidateStatisticsCountRowsBelow) {
  Ref<SymbolCandidate> c = Candidate(Shape(3, 3, {"###", "#..", "##."}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->count, 6);
  // Three glyph rows plus six rows of padding above and below make 15. Entry y counts the black
  // pixels strictly below row y, so entry 6, the first glyph row, holds 6 - 3 = 3.
  ASSERT_EQ(c->below.size(), 15u);
  const std::vector<int> expect = {6, 6, 6, 6, 6, 6, 3, 2, 0, 0, 0, 0, 0, 0, 0};
  for (size_t y = 0; y < expect.size(); ++y) EXPECT_EQ(c->below[y], expect[y]) << y;
  // The centroid is measured in the padded bitmap, hence the 6 in front of the mean of the black
  // pixels' own coordinates.
  EXPECT_DOUBLE_EQ(c->cx, 6 + (0 + 1 + 2 + 0 + 0 + 1) / 6.0);
  EXPECT_DOUBLE_EQ(c->cy, 6 + (0 * 3 + 1 * 1 + 2 * 2) / 6.0);
}

// The early exits only save time: over random shapes, sizes, densities and
// thresholds the answer is the full count's.
TEST(SymbolClassifierTest, MatchAgreesWithAPlainOverlapCount) {
  std::mt19937 rng(20261221);
  int matches = 0;
  for (int i = 0; i < 3000; ++i) {
    const int w = 2 + int(rng() % 40), h = 2 + int(rng() % 40);
    const int density = 10 + int(rng() % 85);
    Ref<BiLevelBitmap> base = RandomShape(rng, w, h, density);
    Ref<BiLevelBitmap> other;
    // Half the pairs are near copies and half are unrelated shapes, so that the run yields plenty
    // of both answers.
    if (rng() % 2) {
      // A near copy: a few flipped pixels, sometimes a size step.
      const int ow = std::max(1, w + int(rng() % 5) - 2), oh = std::max(1, h + int(rng() % 5) - 2);
      other = BiLevelBitmap::CreateCleared(ow, oh);
      Blit(*other, *base, 0, 0, w, h, int(rng() % 3) - 1, int(rng() % 3) - 1, CombineOp::kReplace);
      for (int k = int(rng() % 6); k > 0; --k) {
        const int x = int(rng() % ow), y = int(rng() % oh);
        other->SetPixel(x, y, !other->GetPixel(x, y));
      }
      // The shift and the flips could leave the copy without a black pixel; setting the corner
      // keeps its count above zero.
      other->SetPixel(0, 0, 1);
    } else {
      other = RandomShape(rng, 2 + int(rng() % 40), 2 + int(rng() % 40), 10 + int(rng() % 85));
    }
    Ref<SymbolCandidate> a = Candidate(base), b = Candidate(other);
    ASSERT_TRUE(a && b);
    // One case in four takes a threshold from the whole range 0 to 1; the others stay between 0.80
    // and 1.00.
    const double threshold =
        (rng() % 4 == 0) ? double(rng() % 101) / 100 : 0.8 + (rng() % 21) / 100.0;
    const bool expect = PlainMatch(*a, *b, threshold);
    matches += expect;
    ASSERT_EQ(Match(*a, *b, threshold), expect) << "case " << i;
  }
  EXPECT_GT(matches, 300);  // both answers well represented
  EXPECT_LT(matches, 2700);
}

// Rows are compared 64 pixels at a time: shapes on both sides of a word's
// width, at offsets that cross word and byte edges, against per-pixel counts.
TEST(SymbolClassifierTest, WideShapesCountAsPixelByPixel) {
  std::mt19937 rng(20270104);
  for (int i = 0; i < 400; ++i) {
    const int wa = 1 + int(rng() % 150), ha = 1 + int(rng() % 12);
    const int wb = std::max(1, wa + int(rng() % 21) - 10), hb = 1 + int(rng() % 12);
    Ref<BiLevelBitmap> a = RandomShape(rng, wa, ha, 20 + int(rng() % 70));
    Ref<BiLevelBitmap> b = RandomShape(rng, wb, hb, 20 + int(rng() % 70));
    // Here (dx, dy) is where b's top-left corner falls in a's coordinates, and it may be negative.
    // The draw is cast to int before the subtraction because the generator's values are unsigned.
    const int dx = int(rng() % 23) - 11, dy = int(rng() % 9) - 4;
    int na = 0, nb = 0, overlap = 0;
    for (int y = 0; y < ha; ++y)
      for (int x = 0; x < wa; ++x) na += a->GetPixel(x, y);
    for (int y = 0; y < hb; ++y)
      for (int x = 0; x < wb; ++x) {
        nb += b->GetPixel(x, y);
        const int ax = x + dx, ay = y + dy;
        if (ax >= 0 && ay >= 0 && ax < wa && ay < ha)
          overlap += a->GetPixel(ax, ay) & b->GetPixel(x, y);
      }
    // Black pixels of either shape that lie outside the other also count as differing. With 10 and
    // 8 black pixels and 7 shared, 3 + 1 = 4 differ, which is 10 + 8 - 14.
    ASSERT_EQ(CountDifferingPixels(*a, na, *b, nb, dx, dy), na + nb - 2 * overlap) << "case " << i;
    Ref<SymbolCandidate> ca = Candidate(a), cb = Candidate(b);
    const double threshold = 0.5 + (rng() % 51) / 100.0;
    ASSERT_EQ(Match(*ca, *cb, threshold), PlainMatch(*ca, *cb, threshold)) << "case " << i;
  }
}

TEST(SymbolClassifierTest, IdenticalGlyphsShareAClassAtTheirOwnPlace) {
  Ref<SymbolClassifier> s = MakeRef<SymbolClassifier>(0.95, 0.5);
  Ref<BiLevelBitmap> glyph = Shape(4, 5, {"####", "#..#", "####", "#...", "#..."});
  // The second glyph is a separate copy, so sharing a class has to come from equal pixels and not
  // from the same bitmap object.
  std::vector<Ref<ConnectedComponent>> components = {Component(glyph, 10, 20),
                                                     Component(Copy(*glyph), 40, 23)};
  std::vector<SymbolInstance> instances;
  ASSERT_TRUE(s->Classify(components, &instances));
  ASSERT_EQ(instances.size(), 2u);
  EXPECT_EQ(s->ClassCount(), 1);
  EXPECT_EQ(instances[1].class_index, 0);
  EXPECT_EQ(instances[1].x, 40);
  EXPECT_EQ(instances[1].y, 23);
  // Classes accumulate across calls until Reset.
  ASSERT_TRUE(s->Classify({Component(Copy(*glyph), 0, 0)}, &instances));
  EXPECT_EQ(s->ClassCount(), 1);
  s->Reset();
  EXPECT_EQ(s->ClassCount(), 0);
}

// A 6 × 6 probe matches both a 5 × 6 class (offset (-1, 0)) and a 6 × 7 one
// (offset (0, 1)); the table tries (0, 1) first, so the later class wins.
TEST(SymbolClassifierTest, SizeOffsetsAreTriedInTableOrder) {
  // With a weight of 0 the class threshold stays 0.8 whatever the density, so the box size passed
  // to ClassMatchThreshold below has no effect.
  Ref<SymbolClassifier> s = MakeRef<SymbolClassifier>(0.8, 0.0);
  auto solid = [](int w, int h) {
    Ref<BiLevelBitmap> b = BiLevelBitmap::CreateCleared(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b->SetPixel(x, y, 1);
    return b;
  };
  std::vector<SymbolInstance> instances;
  ASSERT_TRUE(
      s->Classify({Component(solid(5, 6), 0, 0), Component(solid(6, 7), 20, 0)}, &instances));
  // The two solids must not match each other: 30 and 42 pixels need √1008, rounded up to 32, and
  // can share only 30.
  ASSERT_EQ(s->ClassCount(), 2);
  Ref<SymbolCandidate> probe = Candidate(solid(6, 6));
  for (int i = 0; i < 2; ++i) {
    const SymbolCandidate& rep = *s->Representative(i);
    // Confirms that both classes are acceptable, so only the order of trial decides. The 5 × 6
    // class shares 30 pixels and needs 30; the 6 × 7 one shares 36 and needs 35.
    ASSERT_TRUE(Match(*probe, rep, ClassMatchThreshold(0.8, 0, rep.count, 5, 6))) << i;
  }
  ASSERT_TRUE(s->Classify({Component(solid(6, 6), 40, 0)}, &instances));
  // Classify appends to the list, so the probe comes third, after the two instances of the first
  // call.
  ASSERT_EQ(instances.size(), 3u);
  EXPECT_EQ(instances[2].class_index, 1);
}

TEST(SymbolClassifierTest, AnalysisKeepsNonSymbolsInTheResidual) {
  Ref<SymbolBatch> batch = MakeRef<SymbolBatch>();
  batch->Setup(MakeRef<SymbolClassifier>(0.95, 0.5), 9999, 9999);
  Ref<BiLevelBitmap> page = BiLevelBitmap::CreateCleared(60, 30);
  for (int x = 5; x < 55; ++x) page->SetPixel(x, 25, 1);  // a rule line: 1 pixel high
  page->SetPixel(2, 2, 1);                                // a dot
  // The pattern leaves every third diagonal white, and the black bands between touch only at
  // corners. Getting a single instance therefore relies on diagonal neighbours being joined into
  // one component.
  for (int y = 5; y < 12; ++y)
    for (int x = 10; x < 15; ++x) page->SetPixel(x, y, (x + y) % 3 != 0);
  Ref<PageSymbols> symbols;
  ASSERT_TRUE(AnalysePage(*batch, *page, &symbols));
  ASSERT_EQ(symbols->instances.size(), 1u);
  ASSERT_TRUE(symbols->residual);
  int residual = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) residual += symbols->residual->GetPixel(x, y);
  // The 50 pixels of the line plus the dot; any pixel of the block left behind would raise the
  // sum.
  EXPECT_EQ(residual, 51);
  EXPECT_EQ(symbols->residual->GetPixel(2, 2), 1);
  EXPECT_EQ(symbols->residual->GetPixel(10, 5), 0);

  // An empty page: no instances and nothing to code as a residual.
  Ref<PageSymbols> empty;
  ASSERT_TRUE(AnalysePage(*batch, *BiLevelBitmap::CreateCleared(40, 40), &empty));
  EXPECT_TRUE(empty->instances.empty());
  // With nothing left over the residual is a null reference, not a blank bitmap, so code using it
  // has to test it first.
  EXPECT_FALSE(empty->residual);
  // Without a classifier there is no analysis, rather than a page of nothing.
  std::string error;
  Ref<PageSymbols> none;
  // This batch never had Setup called. The failure leaves the output null and fills in the error
  // text.
  EXPECT_FALSE(AnalysePage(*MakeRef<SymbolBatch>(), *page, &none, &error));
  EXPECT_FALSE(none);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zendry
