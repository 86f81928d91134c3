// The shared bit writer against a plain one that packs a bit at a time:
// seeded runs of codes of every width from 0 to 32, with and without the
// zero byte after 0xFF, ended with either padding, moved out in chunks the
// way the encoders move them.
#include "codecs/bits/bit_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace zendry {
namespace {

struct Reference {
  bool stuff;
  std::vector<uint8_t> bytes;
  uint32_t byte = 0;
  int bits = 0;

  void PutBit(uint32_t bit) {
    byte = byte << 1 | bit;
    if (++bits == 8) {
      bytes.push_back(static_cast<uint8_t>(byte));
      if (stuff && byte == 0xFF) bytes.push_back(0);
      byte = 0;
      bits = 0;
    }
  }
  void Finish(uint32_t pad) {
    while (bits) PutBit(pad);
  }
};

template <ByteStuffing kStuffing>
void Compare(uint32_t seed, uint32_t pad) {
  std::mt19937 random(seed);
  Reference reference{kStuffing == ByteStuffing::kZeroAfterFf, {}};
  std::vector<uint8_t> got;
  uint8_t buffer[256];
  BitWriter<kStuffing> writer(buffer);
  const int codes = 1 + static_cast<int>(random() % 400);
  for (int i = 0; i < codes; ++i) {
    const int n = static_cast<int>(random() % 33);
    // Mostly ones, so that 0xFF bytes fall at every offset of a word.
    uint32_t value = random() % 4 ? ~uint32_t{0} : static_cast<uint32_t>(random());
    value = n == 32 ? value : value & ((uint32_t{1} << n) - 1);
    writer.PutBits(value, n);
    for (int b = n - 1; b >= 0; --b) reference.PutBit(value >> b & 1);
    if (writer.Cursor() - buffer > 200) {
      got.insert(got.end(), buffer, writer.Cursor());
      writer.Rewind(buffer);
    }
  }
  writer.Finish(pad);
  reference.Finish(pad);
  got.insert(got.end(), buffer, writer.Cursor());
  EXPECT_EQ(got, reference.bytes) << "seed " << seed << ", pad " << pad;
}

TEST(BitWriter, PacksAsABitAtATimeWould) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    Compare<ByteStuffing::kNone>(seed, seed & 1);
    Compare<ByteStuffing::kZeroAfterFf>(seed, seed & 1);
  }
}

}  // namespace
}  // namespace zendry
