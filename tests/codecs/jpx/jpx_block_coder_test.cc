// Tier-1 bookkeeping: how many passes a block gets for its bit-planes and
// limit, and that a reused coder forgets the block before. Whether the
// bytes decode is the round-trip tests' business (OpenJPEG).
#include "codecs/jpx/detail/jpx_block_coder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zendry::jpx {
namespace {

// A w × h plane of seeded values whose largest magnitude is `largest`.
ComponentPlane MakePlane(int32_t w, int32_t h, int largest, uint32_t seed) {
  ComponentPlane plane;
  EXPECT_TRUE(plane.Allocate(w, h));
  std::mt19937 rng(seed);
  for (int32_t i = 0; i < w * h; ++i) {
    const int v = largest ? static_cast<int>(rng() % (largest + 1)) : 0;
    plane.samples[i] = static_cast<int16_t>(rng() % 2 ? -v : v);
  }
  if (largest) plane.samples[w * h / 2] = static_cast<int16_t>(-largest);
  return plane;
}

struct Coded {
  JpxCodeBlock block;
  std::vector<uint8_t> bytes;
};

Coded CodeOne(BlockCoder& coder, const ComponentPlane& plane, Orientation o, int limit) {
  JpxSubband band;
  band.orientation = o;
  band.limit = limit;
  Coded c;
  c.block.x1 = plane.width;
  c.block.y1 = plane.height;
  Ref<ByteStream> out = MakeRef<ByteStream>();
  EXPECT_TRUE(coder.Code(plane, band, &c.block, out.get()));
  c.bytes.assign(out->Data() + c.block.offset, out->Data() + c.block.offset + c.block.length);
  return c;
}

TEST(BlockCoderTest, PassesFollowPlanesAndLimit) {
  struct Case {
    const char* name;
    int32_t w, h;
    int largest;
    Orientation o;
    int limit;
    int bitplanes;
    uint32_t passes;
  };
  const Case cases[] = {
      {"zeros", 64, 64, 0, kHL, kUnlimited, 0, 0},
      {"one plane", 64, 64, 1, kLL, 3, 1, 1},
      {"one plane, limit 1", 7, 5, 1, kHH, 1, 1, 1},
      {"limit 2 of 7", 64, 64, 100, kLH, 2, 7, 4},
      {"limit 0", 64, 64, 100, kHL, 0, 7, 0},
      {"limit above the planes", 33, 10, 100, kHL, 9, 7, 19},
      {"eleven planes, unlimited", 64, 64, 2047, kHH, kUnlimited, 11, 31},
      {"short stripes", 64, 3, 40, kLL, kUnlimited, 6, 16},
  };
  BlockCoder coder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ComponentPlane plane = MakePlane(c.w, c.h, c.largest, 5);
    const Coded coded = CodeOne(coder, plane, c.o, c.limit);
    EXPECT_EQ(coded.block.largest_magnitude, c.largest);
    EXPECT_EQ(coded.block.bitplanes, c.bitplanes);
    EXPECT_EQ(coded.block.pass_count, c.passes);
    EXPECT_EQ(coded.bytes.empty(), c.passes == 0);
  }
}

// The flags, contexts and MQ state start afresh for every block, so a
// coder that has coded other blocks gives the bytes of a new one.
TEST(BlockCoderTest, ReuseGivesTheBytesOfAFreshCoder) {
  const ComponentPlane a = MakePlane(64, 64, 300, 1), b = MakePlane(41, 23, 90, 2);
  BlockCoder fresh;
  const Coded expected = CodeOne(fresh, b, kHH, kUnlimited);
  BlockCoder used;
  CodeOne(used, a, kLL, kUnlimited);
  CodeOne(used, a, kHL, 3);
  const Coded again = CodeOne(used, b, kHH, kUnlimited);
  EXPECT_EQ(again.bytes, expected.bytes);
  EXPECT_EQ(again.block.pass_count, expected.block.pass_count);
}

}  // namespace
}  // namespace zendry::jpx
