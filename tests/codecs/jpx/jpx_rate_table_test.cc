// The plane-limit table against values worked out by hand, and which
// table entry a subband takes at each decomposition level.
#include "codecs/jpx/detail/jpx_rate_table.h"

#include <gtest/gtest.h>

#include <array>

namespace zendry::jpx {
namespace {

using Row = std::array<int, 5>;  // resolutions 1..5 of a five-level stream

Row Take(const int (&t)[6]) {
  return {t[1], t[2], t[3], t[4], t[5]};
}

constexpr int U = kUnlimited;

TEST(JpxRateTable, WorkedValues) {
  struct Case {
    float rate;
    Row a, b, c, d;
  };
  // Rounds 1-9 take 2, 4, ..., 18 planes: 90. 0.35 (budget 136): round 10
  // takes 20 (C5 ends at 0), round 11 takes 19 (D5, C4 end at 0), round 12
  // the last 7 from D4, D3, C3, D2, C2, B5, A5, skipping the empty ones.
  // 0.55 (budget 94): the last 4 from D5, C5, D4, C4 in round 10.
  const Case cases[] = {
      {0.0f, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {0.0001f, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {-3.0f, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {0.35f, {8, 7, 6, 5, 2}, {9, 8, 7, 6, 3}, {4, 1, 0, 0, 0}, {5, 2, 1, 0, 0}},
      {0.55f, {10, 9, 8, 7, 5}, {11, 10, 9, 8, 6}, {6, 4, 3, 1, 0}, {7, 5, 4, 2, 1}},
      // Budget trunc(0.021) = 0: the starting limits, which drop the
      // lowest plane of a colour-difference block that has 11 or 12.
      {0.9999f,
       {10, 10, 10, 10, 10},
       {11, 11, 11, 11, 11},
       {10, 10, 10, 10, 10},
       {11, 11, 11, 11, 11}},
      // Budget 2: round 1 only, D5 and C5.
      {0.99f,
       {10, 10, 10, 10, 10},
       {11, 11, 11, 11, 11},
       {10, 10, 10, 10, 9},
       {11, 11, 11, 11, 10}},
      {1.0f, {U, U, U, U, U}, {U, U, U, U, U}, {U, U, U, U, U}, {U, U, U, U, U}},
      {7.0f, {U, U, U, U, U}, {U, U, U, U, U}, {U, U, U, U, U}, {U, U, U, U, U}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const PlaneLimits l = MakePlaneLimits(c.rate);
    EXPECT_EQ(Take(l.luma_hl_lh), c.a);
    EXPECT_EQ(Take(l.luma_hh), c.b);
    EXPECT_EQ(Take(l.chroma_hl_lh), c.c);
    EXPECT_EQ(Take(l.chroma_hh), c.d);
  }
}

// Level 1 is the finest band, entry 5; LL and levels past the fifth are
// never limited; components 1 and 2 share the chrominance rows.
TEST(JpxRateTable, LimitsFollowTheDecompositionLevel) {
  const PlaneLimits l = MakePlaneLimits(0.35f);
  EXPECT_EQ(LimitFor(l, 0, kHL, 1), 2);
  EXPECT_EQ(LimitFor(l, 0, kLH, 1), 2);
  EXPECT_EQ(LimitFor(l, 0, kHH, 1), 3);
  EXPECT_EQ(LimitFor(l, 0, kHL, 5), 8);
  EXPECT_EQ(LimitFor(l, 0, kHH, 5), 9);
  EXPECT_EQ(LimitFor(l, 1, kHL, 4), 1);
  EXPECT_EQ(LimitFor(l, 2, kHH, 4), 2);
  EXPECT_EQ(LimitFor(l, 2, kLH, 1), 0);
  EXPECT_EQ(LimitFor(l, 0, kLL, 5), kUnlimited);
  EXPECT_EQ(LimitFor(l, 1, kLL, 1), kUnlimited);
  EXPECT_EQ(LimitFor(l, 0, kHH, 6), kUnlimited);
}

}  // namespace
}  // namespace zendry::jpx
