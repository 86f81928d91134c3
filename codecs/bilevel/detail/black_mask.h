// Which of 64 one-byte pixels are black: the row kernel of the G4 coder and
// of the page packer. The SSE2 form is what x86-64 runs; the portable form
// is what every other target runs, so both are always compiled where SSE2
// exists and a test holds them equal. ZENDRY_PORTABLE_KERNELS makes the
// coders use the portable form even there (the test build that reruns the
// G4 tests).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zendry::detail {

// Bit i set when p[i] is nonzero, for i in [0, 64).
inline uint64_t BlackMask64Portable(const uint8_t* p) {
  constexpr uint64_t k7F = 0x7F7F7F7F7F7F7F7Full;
  uint64_t m = 0;
  for (int i = 0; i < 8; ++i) {
    uint64_t v;
    std::memcpy(&v, p + 8 * i, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    // Flag of byte k at bit 8k; the multiply moves it to bit 56 + k.
    const uint64_t flags = ((((v & k7F) + k7F) | v) & ~k7F) >> 7;
    m |= ((flags * 0x0102040810204080ull) >> 56) << (8 * i);
  }
  return m;
}

#if defined(__SSE2__)
inline uint64_t BlackMask64Sse2(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t m = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const uint32_t white = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    m |= uint64_t{~white & 0xFFFFu} << (16 * i);
  }
  return m;
}
#endif

inline uint64_t BlackMask64(const uint8_t* p) {
#if defined(__SSE2__) && !defined(ZENDRY_PORTABLE_KERNELS)
  return BlackMask64Sse2(p);
#else
  return BlackMask64Portable(p);
#endif
}

}  // namespace zendry::detail
