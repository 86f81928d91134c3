// Quantisation tables by quality and optimal Huffman tables.
#include "codecs/jpeg/detail/jpeg_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "jpeg_test_util.h"

namespace zendry::jpeg {
namespace {

// T.81 K.1 and K.2 in zigzag order.
const uint8_t kK1[64] = {16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
                         26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
                         56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
                         95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
const uint8_t kK2[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The DQT segments a colour stream carries, read back from the stream.
std::vector<std::vector<uint8_t>> StreamQuantTables(float quality) {
  const jpeg_test::Picture picture = jpeg_test::MakeScanPicture(16, 16, 3, 1);
  const std::vector<uint8_t> jpeg =
      jpeg_test::Encode(*jpeg_test::ToPageImage(picture, kKindBgr, 0), quality);
  std::vector<jpeg_test::Segment> segments;
  std::vector<uint8_t> scan;
  EXPECT_TRUE(jpeg_test::ParseSegments(jpeg, &segments, &scan));
  std::vector<std::vector<uint8_t>> tables;
  for (const auto& s : segments) {
    if (s.marker != 0xDB) continue;
    EXPECT_EQ(s.body.size(), 65u);
    EXPECT_EQ(s.body[0], tables.size());  // precision 0, table number in order
    tables.emplace_back(s.body.begin() + 1, s.body.end());
  }
  return tables;
}

TEST(JpegQuantTables, QualityHalfWritesAnnexKUnchanged) {
  const auto tables = StreamQuantTables(0.5f);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0], std::vector<uint8_t>(kK1, kK1 + 64));
  EXPECT_EQ(tables[1], std::vector<uint8_t>(kK2, kK2 + 64));
}

TEST(JpegQuantTables, ExtremeQualitiesSaturate) {
  struct Case {
    float quality;
    uint8_t every_entry;
  } cases[] = {{1.0f, 1}, {1.5f, 1}, {0.0009f, 255}, {0.0f, 255}, {-3.0f, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    for (const auto& t : StreamQuantTables(c.quality)) {
      EXPECT_EQ(t, std::vector<uint8_t>(64, c.every_entry));
    }
  }
}

TEST(JpegQuantTables, ScaledQualitiesRoundAsTheScaleSays) {
  struct Case {
    float quality;
    int32_t scale;
    uint8_t luma[3], chroma0;
  } cases[] = {{0.55f, 90, {14, 10, 11}, 15}, {0.35f, 142, {23, 16, 17}, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    EXPECT_EQ(QualityScale(c.quality), c.scale);
    const auto tables = StreamQuantTables(c.quality);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0][0], c.luma[0]);
    EXPECT_EQ(tables[0][1], c.luma[1]);
    EXPECT_EQ(tables[0][2], c.luma[2]);
    EXPECT_EQ(tables[1][0], c.chroma0);
    for (int k = 0; k < 64; ++k) {
      EXPECT_EQ(tables[0][k], std::clamp((kK1[k] * c.scale + 50) / 100, 1, 255));
      EXPECT_EQ(tables[1][k], std::clamp((kK2[k] * c.scale + 50) / 100, 1, 255));
    }
  }
}

// --- Huffman tables -------------------------------------------------------

struct HuffmanCase {
  const char* name;
  std::vector<uint32_t> counts;  // by symbol
};

std::vector<HuffmanCase> HuffmanCases() {
  std::vector<HuffmanCase> cases;
  cases.push_back({"one symbol", {0, 0, 0, 7}});
  cases.push_back({"two symbols", {5, 9}});
  cases.push_back({"equal counts", std::vector<uint32_t>(12, 100)});
  cases.push_back({"all 256 once", std::vector<uint32_t>(256, 1)});
  // Fibonacci counts make the optimal tree as deep as it can be: lengths
  // reach 30 and must be limited to 16.
  std::vector<uint32_t> fib(32);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  cases.push_back({"fibonacci needs the 16-bit limit", fib});
  std::vector<uint32_t> powers(40);
  for (size_t i = 0; i < powers.size(); ++i) powers[i] = i < 31 ? 1u << i : 3u;
  cases.push_back({"powers of two and a tail", powers});
  std::mt19937 rng(7);
  std::vector<uint32_t> zipf(256);
  for (size_t i = 0; i < zipf.size(); ++i) zipf[i] = (rng() % 3 == 0) ? 0 : 4000000 / (i + 1);
  cases.push_back({"sparse zipf, large counts", zipf});
  std::vector<uint32_t> huge(12);
  for (size_t i = 0; i < huge.size(); ++i) huge[i] = 0xF0000000u >> i;
  cases.push_back({"counts near 2^32", huge});
  return cases;
}

// A canonical decoder built only from BITS and HUFFVAL (T.81 F.2.2.3).
int DecodeOne(const HuffmanTableBits& huffman, const std::vector<int>& bits, size_t* pos) {
  int code = 0, first = 0, index = 0;
  for (int l = 1; l <= 16; ++l) {
    if (*pos >= bits.size()) return -1;
    code = code << 1 | bits[(*pos)++];
    const int n = huffman.bits[l];
    if (code - first < n) return huffman.values[index + code - first];
    index += n;
    first = (first + n) << 1;
  }
  return -1;
}

TEST(JpegHuffman, OptimalTablesAreValidPrefixCodes) {
  for (const HuffmanCase& c : HuffmanCases()) {
    SCOPED_TRACE(c.name);
    HuffmanTableBits huffman;
    BuildOptimalHuffman(c.counts.data(), static_cast<int>(c.counts.size()), &huffman);
    HuffmanCodes codes;
    ASSERT_TRUE(DeriveHuffmanCodes(huffman, &codes));

    int used = 0;
    for (uint32_t n : c.counts) used += n != 0;
    EXPECT_EQ(huffman.value_count, used);
    uint64_t kraft = 0;  // in units of 2^-16
    for (int l = 1; l <= 16; ++l) kraft += uint64_t{huffman.bits[l]} << (16 - l);
    EXPECT_LT(kraft, uint64_t{1} << 16) << "a full tree would need an all-ones code";
    for (size_t s = 0; s < c.counts.size(); ++s) {
      if (!c.counts[s]) {
        EXPECT_EQ(codes.length[s], 0) << s;
        continue;
      }
      ASSERT_GE(codes.length[s], 1);
      ASSERT_LE(codes.length[s], 16);
      EXPECT_NE(codes.code[s], (1u << codes.length[s]) - 1) << "all-ones code for " << s;
    }
    // More frequent never gets a longer code.
    for (size_t a = 0; a < c.counts.size(); ++a) {
      for (size_t b = 0; b < c.counts.size(); ++b) {
        if (c.counts[a] && c.counts[b] && c.counts[a] > c.counts[b]) {
          EXPECT_LE(codes.length[a], codes.length[b]) << a << " vs " << b;
        }
      }
    }
    // Every symbol, coded and decoded with the table alone, comes back.
    std::vector<int> stream;
    std::vector<int> symbols;
    for (size_t s = 0; s < c.counts.size(); ++s) {
      for (uint32_t k = 0; k < std::min<uint32_t>(c.counts[s], 3); ++k) symbols.push_back(int(s));
    }
    std::shuffle(symbols.begin(), symbols.end(), std::mt19937(3));
    for (int s : symbols) {
      for (int b = codes.length[s] - 1; b >= 0; --b) stream.push_back((codes.code[s] >> b) & 1);
    }
    size_t pos = 0;
    for (int s : symbols) ASSERT_EQ(DecodeOne(huffman, stream, &pos), s);
    EXPECT_EQ(pos, stream.size());
  }
}

TEST(JpegHuffman, SkewedCountsAreLimitedTo16Bits) {
  std::vector<uint32_t> fib(32);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  HuffmanTableBits huffman;
  BuildOptimalHuffman(fib.data(), 32, &huffman);
  EXPECT_GT(huffman.bits[16], 0) << "the limit should have folded long codes into 16 bits";
  // Most frequent symbol first; trimming the Kraft sum one unit at a time
  // only lengthens the short codes by a bit.
  EXPECT_EQ(huffman.values[0], 31);
  EXPECT_EQ(huffman.value_count, 32);
  int shortest = 1;
  while (huffman.bits[shortest] == 0) ++shortest;
  EXPECT_LE(shortest, 2);
}

TEST(JpegHuffman, EqualCountsKeepSymbolOrder) {
  // Ties keep ascending symbol order in the sort, so HUFFVAL lists them from
  // the highest symbol down, and the dummy (count 1) is the longest code.
  const std::vector<uint32_t> counts = {4, 4, 4, 4};
  HuffmanTableBits huffman;
  BuildOptimalHuffman(counts.data(), 4, &huffman);
  ASSERT_EQ(huffman.value_count, 4);
  EXPECT_EQ(huffman.values[0], 3);
  EXPECT_EQ(huffman.values[3], 0);
  // Five leaves with the dummy: lengths 2, 2, 2, 3, 3; the dummy drops one 3.
  EXPECT_EQ(huffman.bits[2], 3);
  EXPECT_EQ(huffman.bits[3], 1);
}

}  // namespace
}  // namespace zendry::jpeg
