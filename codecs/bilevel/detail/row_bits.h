// Packed rows read 64 pixels at a time, for the loops that compare symbols
// or walk their rows: any pixel position, white outside the row.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zendry::detail {

// Bytes k .. k + 7 of a row as one word, the first byte most significant,
// white outside the row's stride. `end` is the end of the bitmap's storage:
// a row whose word stays inside it is read with one load.
inline uint64_t RowWord(const uint8_t* row, int32_t stride, const uint8_t* end, int32_t k) {
  if (k >= stride || k <= -8) return 0;
  uint64_t v = 0;
  if (k >= 0 && row + k + 8 <= end) {
    std::memcpy(&v, row + k, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    const int32_t n = stride - k;  // bytes of this row in the word
    return n < 8 ? v & (~uint64_t{0} << (8 * (8 - n))) : v;
  }
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t j = k + i;
    if (j >= 0 && j < stride) v |= uint64_t{row[j]} << (56 - 8 * i);
  }
  return v;
}

// 64 pixels of a row from pixel s on, pixel s most significant (s may be
// negative or past the end: those pixels read as white).
inline uint64_t RowBits64(const uint8_t* row, int32_t stride, const uint8_t* end, int32_t s) {
  const int32_t k = s >= 0 ? s / 8 : -((7 - s) / 8);
  const int32_t shift = s - 8 * k;
  uint64_t v = RowWord(row, stride, end, k);
  if (shift) {
    v <<= shift;
    const int32_t j = k + 8;
    if (j >= 0 && j < stride) v |= row[j] >> (8 - shift);
  }
  return v;
}

// The build targets plain x86-64, whose builtin popcount is a library call.
inline int64_t Popcount64(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int64_t>((x * 0x0101010101010101ull) >> 56);
}

}  // namespace zendry::detail
