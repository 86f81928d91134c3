/*
 * Checks a growable byte buffer through its public calls: the byte order of each write, growth,
 * shortening, handing the bytes over, and failure. The tests compare the whole content with an
 * expected vector where they can, so a lost or misplaced byte shows as well as a wrong length.
 * Each test makes its own stream, so they can run in any order.
 */
#include "common/byte_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace zendry {
namespace {

std::vector<uint8_t> Bytes(const ByteStream& s) {
  return std::vector<uint8_t>(s.Data(), s.Data() + s.Length());
}

TEST(ByteStreamTest, EveryPutWritesItsByteOrder) {
  auto s = MakeRef<ByteStream>();
  s->PutByte(0xAB);
  s->PutU16BE(0x0102);
  s->PutU16LE(0x0102);
  s->PutU24BE(0xFF030405);  // only the low 24 bits
  s->PutU24LE(0x030405);
  s->PutU32BE(0x06070809);
  s->PutU32LE(0x06070809);
  // The low 32 bits come first in the argument list: big-endian output starts with 09, from the
  // second argument, and ends with 10, from the first.
  s->PutU64BE(0x0D0E0F10, 0x090A0B0C);
  s->PutU64LE(0x0D0E0F10, 0x090A0B0C);
  const uint8_t raw[] = {0xEE, 0xEF};
  s->PutBytes(raw, 2);
  const std::vector<uint8_t> want = {0xAB, 0x01, 0x02, 0x02, 0x01, 0x03, 0x04, 0x05, 0x05, 0x04,
                                     0x03, 0x06, 0x07, 0x08, 0x09, 0x09, 0x08, 0x07, 0x06, 0x09,
                                     0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x10, 0x0F, 0x0E,
                                     0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0xEE, 0xEF};
  EXPECT_EQ(Bytes(*s), want);
  EXPECT_FALSE(s->Failed());
}

TEST(ByteStreamTest, GrowsAcrossManyStepsAndKeepsEveryByte) {
  auto s = MakeRef<ByteStream>(16);
  std::vector<uint8_t> want;
  for (int i = 0; i < 1000; ++i) {
    s->PutByte(uint8_t(i * 7));
    want.push_back(uint8_t(i * 7));
    if (i % 13 == 0) {
      // The run is empty at i = 0 and 650, which covers writes of no bytes, and up to 49 bytes
      // long, more than the initial 16 in one write.
      std::vector<uint8_t> run(i % 50, uint8_t(i));
      s->PutBytes(run.data(), run.size());
      want.insert(want.end(), run.begin(), run.end());
    }
  }
  EXPECT_EQ(Bytes(*s), want);
}

TEST(ByteStreamTest, GrowthIsGeometricNotOneStepAtATime) {
  auto s = MakeRef<ByteStream>(16);
  int moves = 0;
  const uint8_t* last = nullptr;
  for (int i = 0; i < (1 << 20); ++i) {
    s->PutByte(uint8_t(i));
    // Counts changes of address, the first allocation included. Growing by half each time from 16
    // bytes takes about 28 steps to a megabyte, well under the limit of 64.
    if (s->Data() != last) ++moves, last = s->Data();
  }
  ASSERT_EQ(s->Length(), size_t{1} << 20);
  EXPECT_LT(moves, 64) << "a megabyte in 16-byte steps would move the buffer 65536 times";
}

TEST(ByteStreamTest, TruncateOnlyShortens) {
  auto s = MakeRef<ByteStream>();
  s->PutU32BE(1);
  EXPECT_EQ(s->Truncate(10), 4u);
  EXPECT_EQ(s->Truncate(1), 1u);
  // The next write lands at the shortened end: 00 00 00 01 cut to one byte, then 09, gives 00 09.
  s->PutByte(9);
  EXPECT_EQ(Bytes(*s), (std::vector<uint8_t>{0, 9}));
}

TEST(ByteStreamTest, DetachMovesTheBytesAndEmptiesTheStream) {
  auto s = MakeRef<ByteStream>();
  Ref<ByteBlock> empty = s->DetachBlock();
  // Detaching from an empty stream still gives a block, one without data, so the result need not
  // be tested for null here.
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->HasData());
  EXPECT_EQ(empty->Size(), 0u);

  s->PutU16BE(0xCAFE);
  Ref<ByteBlock> block = s->DetachBlock();
  ASSERT_TRUE(block && block->HasData());
  ASSERT_EQ(block->Size(), 2u);
  EXPECT_EQ(block->Data()[0], 0xCA);
  EXPECT_EQ(s->Length(), 0u);
  s->PutByte(1);  // the stream is usable again
  EXPECT_EQ(s->Length(), 1u);
}

TEST(ByteStreamTest, AFailedGrowthMakesLaterWritesNoOps) {
  auto s = MakeRef<ByteStream>();
  s->PutByte(1);
  // No allocator can give this much; the stream must fail, not wrap.
  EXPECT_FALSE(s->Reserve(std::numeric_limits<size_t>::max() - 16));
  EXPECT_TRUE(s->Failed());
  // The failure sticks: small writes are dropped too, and the byte written before it stays.
  s->PutByte(2);
  s->PutU32BE(3);
  EXPECT_EQ(s->Length(), 1u);
  EXPECT_TRUE(s->Failed());
}

}  // namespace
}  // namespace zendry
