// Huffman lengths by the two-queue method over symbols sorted by
// frequency, then held to the limit by moving leaves: codes clamped at the
// limit overfill the Kraft sum, and each step takes one leaf off the limit
// and splits a shorter one into two, until the sum is exact again. The
// least frequent symbols get the longest codes.
#include "codecs/flate/detail/flate_huffman.h"

#include <algorithm>
#include <cstring>

namespace zendry::flate {

void BuildCodeLengths(const uint32_t* freq_in, int n, int max_bits, uint8_t* lengths) {
  constexpr int kMaxSymbols = 288;
  uint32_t freq[kMaxSymbols];
  std::memcpy(freq, freq_in, sizeof(uint32_t) * n);
  std::memset(lengths, 0, static_cast<size_t>(n));
  int used = 0;
  for (int s = 0; s < n; ++s) used += freq[s] != 0;
  for (int s = 0; s < n && used < 2; ++s) {
    if (freq[s] == 0) {
      freq[s] = 1;
      ++used;
    }
  }
  int symbols[kMaxSymbols];
  int m = 0;
  for (int s = 0; s < n; ++s) {
    if (freq[s] != 0) symbols[m++] = s;
  }
  std::sort(symbols, symbols + m,
            [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });

  // Leaves 0..m-1, internal nodes m..2m-2 made in order of weight, so the
  // two queues stay sorted and a parent always comes after its children.
  uint64_t weight[2 * kMaxSymbols];
  int parent[2 * kMaxSymbols];
  for (int i = 0; i < m; ++i) weight[i] = freq[symbols[i]];
  int leaf = 0, internal = m;
  const auto take = [&](int node) {
    if (leaf < m && (internal >= node || weight[leaf] <= weight[internal])) return leaf++;
    return internal++;
  };
  for (int node = m; node < 2 * m - 1; ++node) {
    const int a = take(node);
    const int b = take(node);
    weight[node] = weight[a] + weight[b];
    parent[a] = parent[b] = node;
  }
  int depth[2 * kMaxSymbols];
  depth[2 * m - 2] = 0;
  for (int i = 2 * m - 3; i >= 0; --i) depth[i] = depth[parent[i]] + 1;

  int count[kMaxSymbols + 1] = {};
  for (int i = 0; i < m; ++i) ++count[std::min(depth[i], max_bits)];
  uint32_t total = 0;
  for (int len = 1; len <= max_bits; ++len)
    total += uint32_t{static_cast<uint32_t>(count[len])} << (max_bits - len);
  while (total > (1u << max_bits)) {
    --count[max_bits];
    for (int len = max_bits - 1; len > 0; --len) {
      if (count[len] != 0) {
        --count[len];
        count[len + 1] += 2;
        break;
      }
    }
    --total;
  }
  int next = 0;
  for (int len = max_bits; len > 0; --len) {
    for (int k = 0; k < count[len]; ++k) lengths[symbols[next++]] = static_cast<uint8_t>(len);
  }
}

void CanonicalCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  int count[16] = {};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    uint32_t c = len ? next[len]++ : 0;
    uint32_t reversed = 0;
    for (int i = 0; i < len; ++i, c >>= 1) reversed = (reversed << 1) | (c & 1);
    codes[s] = static_cast<uint16_t>(reversed);
  }
}

}  // namespace zendry::flate
