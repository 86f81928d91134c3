// Quantisation and Huffman tables of the baseline encoder.
//
// The Huffman tables are optimal for the counts of the statistics pass: a
// stable sort, Moffat and Katajainen's in-place minimum-redundancy lengths,
// then a limit of 16 bits (T.81 C) that trims the Kraft sum one unit at a
// time. A dummy symbol of count 1 takes the longest code and is dropped,
// so no real code is all 1-bits (T.81 F.1.2.3 forbids it).
#include "codecs/jpeg/detail/jpeg_tables.h"

#include <cstring>

namespace zendry::jpeg {

const uint8_t kZigzagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// T.81 Tables K.1 and K.2, natural order.
const uint8_t kBaseTables[2][64] = {
    {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99},
    {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
     99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99},
};

// Stable ascending sort of `n` (count, tag) pairs by count: LSB-first radix
// over the count bytes, skipping passes whose byte is zero everywhere.
void RadixSort(uint32_t* counts, uint16_t* tags, int n) {
  uint32_t tmp_counts[257];
  uint16_t tmp_tags[257];
  uint32_t all = 0;
  for (int i = 0; i < n; ++i) all |= counts[i];
  for (int shift = 0; shift < 32; shift += 8) {
    if (((all >> shift) & 0xFF) == 0) continue;
    int start[257] = {};
    for (int i = 0; i < n; ++i) ++start[((counts[i] >> shift) & 0xFF) + 1];
    for (int b = 1; b < 257; ++b) start[b] += start[b - 1];
    for (int i = 0; i < n; ++i) {
      const int slot = start[(counts[i] >> shift) & 0xFF]++;
      tmp_counts[slot] = counts[i];
      tmp_tags[slot] = tags[i];
    }
    std::memcpy(counts, tmp_counts, sizeof(uint32_t) * n);
    std::memcpy(tags, tmp_tags, sizeof(uint16_t) * n);
  }
}

// Moffat and Katajainen, "In-place calculation of minimum-redundancy codes"
// (1995): weights ascending in, code lengths out. On equal weights a leaf is
// taken before an internal node. Needs n >= 2. 64-bit, since internal
// weights sum counts that may each approach 2^32.
void MinimumRedundancyLengths(uint64_t* a, int n) {
  a[0] += a[1];
  int root = 0;
  int leaf = 2;
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = next;
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = next;
    } else {
      a[next] += a[leaf++];
    }
  }
  a[n - 2] = 0;
  for (int next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  int avail = 1, used = 0, depth = 0, root2 = n - 2, next = n - 1;
  while (avail > 0) {
    while (root2 >= 0 && a[root2] == static_cast<uint64_t>(depth)) {
      ++used;
      --root2;
    }
    while (avail > used) {
      a[next--] = depth;
      --avail;
    }
    avail = 2 * used;
    ++depth;
    used = 0;
  }
}

}  // namespace

int32_t QualityScale(float quality) {
  if (static_cast<double>(quality) < 0.001) return 50000;
  if (quality < 0.5f) return static_cast<int32_t>(50.0f / quality);
  return 200 - static_cast<int32_t>(200.0f * quality);
}

void MakeQuantTable(int table, int32_t scale, uint8_t out[64]) {
  for (int k = 0; k < 64; ++k) {
    int32_t v = (kBaseTables[table][kZigzagToNatural[k]] * scale + 50) / 100;
    if (v < 1) v = 1;
    if (v > 255) v = 255;
    out[k] = static_cast<uint8_t>(v);
  }
}

void BuildOptimalHuffman(const uint32_t* counts, int symbol_count, HuffmanTableBits* huffman) {
  *huffman = HuffmanTableBits();
  uint32_t weights[257];
  uint16_t tags[257];  // symbol + 1; 0 is the dummy
  int n = 0;
  weights[n] = 1;
  tags[n++] = 0;
  for (int s = 0; s < symbol_count && s < 256; ++s) {
    if (counts[s]) {
      weights[n] = counts[s];
      tags[n++] = static_cast<uint16_t>(s + 1);
    }
  }
  RadixSort(weights, tags, n);

  int per_length[17] = {};  // lengths above 16 are folded into 16 at once
  if (n == 1) {
    per_length[1] = 1;
  } else {
    uint64_t lengths[257];
    for (int i = 0; i < n; ++i) lengths[i] = weights[i];
    MinimumRedundancyLengths(lengths, n);
    for (int i = 0; i < n; ++i) ++per_length[lengths[i] > 16 ? 16 : lengths[i]];
    auto kraft = [&] {
      int64_t sum = 0;
      for (int l = 1; l <= 16; ++l) sum += int64_t{per_length[l]} << (16 - l);
      return sum;
    };
    while (kraft() > (int64_t{1} << 16) && per_length[16] > 0) {
      --per_length[16];
      int i = 15;
      while (i > 0 && per_length[i] == 0) --i;
      if (i == 0) break;
      --per_length[i];
      per_length[i + 1] += 2;
    }
  }
  int longest = 16;
  while (longest > 0 && per_length[longest] == 0) --longest;
  if (longest > 0) --per_length[longest];
  for (int l = 1; l <= 16; ++l) {
    huffman->bits[l] = static_cast<uint8_t>(per_length[l]);
    huffman->value_count += per_length[l];
  }
  int v = 0;
  for (int i = n - 1; i >= 1; --i) huffman->values[v++] = static_cast<uint8_t>(tags[i] - 1);
}

bool DeriveHuffmanCodes(const HuffmanTableBits& huffman, HuffmanCodes* codes) {
  std::memset(codes, 0, sizeof(*codes));
  uint32_t code = 0;
  int k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int i = 0; i < huffman.bits[l]; ++i) {
      if (k >= huffman.value_count || code >= (1u << l)) return false;
      codes->code[huffman.values[k]] = static_cast<uint16_t>(code);
      codes->length[huffman.values[k]] = static_cast<uint8_t>(l);
      ++code;
      ++k;
    }
    code <<= 1;
  }
  return true;
}

}  // namespace zendry::jpeg
