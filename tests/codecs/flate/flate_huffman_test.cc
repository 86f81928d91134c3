// Length-limited codes: complete (Kraft sum exactly one), within the
// limit, and no longer than needed, for skewed and flat frequencies.
#include "codecs/flate/detail/flate_huffman.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace zendry::flate {
namespace {

TEST(FlateHuffman, CodesAreCompleteAndWithinTheLimit) {
  std::mt19937 rng(5);
  std::vector<uint32_t> fib(30);
  fib[0] = fib[1] = 1;
  // Each weight exceeds the sum of all those two or more places before it, so Huffman merging adds
  // one leaf at a time and builds a chain, which the 15 and 7 bit limits must then flatten.
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  const struct {
    const char* name;
    std::vector<uint32_t> freq;
    int max_bits;
  } cases[] = {
      {"none used", std::vector<uint32_t>(30, 0), 15},
      {"one used", {0, 0, 9, 0}, 15},
      {"flat", std::vector<uint32_t>(286, 5), 15},
      // Fibonacci weights make the deepest unlimited tree: 29 levels.
      {"fibonacci, limit 15", fib, 15},
      {"fibonacci, limit 7", std::vector<uint32_t>(fib.begin(), fib.begin() + 19), 7},
      {"random",
       [&] {
         std::vector<uint32_t> f(286);
         // About a third of the symbols get frequency zero, so gaps fall between used ones.
         for (uint32_t& v : f) v = rng() % 3 ? rng() % 100000 : 0;
         return f;
       }(),
       15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.freq.size());
    std::vector<uint8_t> len(n);
    BuildCodeLengths(c.freq.data(), n, c.max_bits, len.data());
    double kraft = 0;
    int used = 0;
    for (int s = 0; s < n; ++s) {
      EXPECT_LE(len[s], c.max_bits);
      // Checked one way only: a symbol with zero frequency may still be given a length.
      if (c.freq[s] != 0) {
        EXPECT_GT(len[s], 0) << "symbol " << s;
      }
      if (len[s]) {
        // Negative powers of two this large add exactly in a double; lengths 1, 2, 2 give 0.5 +
        // 0.25 + 0.25 = 1.
        kraft += 1.0 / (1 << len[s]);
        ++used;
      }
    }
    // Holds even for the cases with no or one used symbol, since a single code of one bit would
    // leave the sum at 0.5.
    EXPECT_GE(used, 2);
    EXPECT_DOUBLE_EQ(kraft, 1.0);
  }
}

TEST(FlateHuffman, CanonicalCodesOfRfc1951Example) {
  // RFC 1951 3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4) give F=00, A=010 ... H=1111.
  const uint8_t len[8] = {3, 3, 3, 3, 3, 2, 4, 4};
  const uint16_t msb_first[8] = {0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111};
  uint16_t codes[8];
  CanonicalCodes(len, 8, codes);
  for (int s = 0; s < 8; ++s) {
    uint16_t reversed = 0;
    // Deflate packs codes from the low bit up, so the expected value is mirrored within its
    // length: symbol 1, 011, becomes 110.
    for (int i = 0; i < len[s]; ++i) reversed |= ((msb_first[s] >> i) & 1) << (len[s] - 1 - i);
    EXPECT_EQ(codes[s], reversed) << "symbol " << s;
  }
}

}  // namespace
}  // namespace zendry::flate
