// Bits most significant first through a 64-bit accumulator, as the CCITT
// codes (T.4, T.6) and the JPEG entropy-coded data (T.81 F.1.2) are packed.
// Whole 32-bit words leave the accumulator as soon as they are complete, so
// a code costs a shift, an or and a compare.
//
// The writer checks no room: its caller reserves it before a run of writes
// (at most 4 bytes for each 32 bits put, 8 with JPEG's stuffing, plus 8 for
// Finish) and moves the bytes on between runs. A hot loop copies the writer
// into a local and back, so that the accumulator stays in a register.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zendry {

enum class ByteStuffing {
  kNone,
  // A 0 byte after every 0xFF, so that no marker appears in the data (T.81 F.1.2.3).
  kZeroAfterFf,
};

template <ByteStuffing kStuffing>
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}

  // Appends the n (0 to 32) low bits of value, which has no bit above them.
  void PutBits(uint32_t value, int n) {
    acc_ = acc_ << n | value;
    count_ += n;
    if (count_ >= 32) {
      count_ -= 32;
      PutWord(static_cast<uint32_t>(acc_ >> count_));
    }
  }

  // Writes the pending bits, the last byte filled with `pad` (0 or 1) bits.
  void Finish(uint32_t pad) {
    if (count_ & 7) {
      const int n = 8 - (count_ & 7);
      acc_ = acc_ << n | (pad ? (1u << n) - 1 : 0);
      count_ += n;
    }
    while (count_ >= 8) {
      count_ -= 8;
      PutByte(static_cast<uint8_t>(acc_ >> count_));
    }
    acc_ = 0;
    count_ = 0;
  }

  // Where the next byte goes; Rewind sets it, for a caller that has moved
  // the bytes before it away.
  uint8_t* Cursor() const { return out_; }
  void Rewind(uint8_t* out) { out_ = out; }

 private:
  // True when some byte of w is 0xFF.
  static bool HasFfByte(uint32_t w) {
    const uint32_t v = ~w;
    return ((v - 0x01010101u) & ~v & 0x80808080u) != 0;
  }

  void PutWord(uint32_t w) {
    if (kStuffing == ByteStuffing::kZeroAfterFf && HasFfByte(w)) {
      for (int shift = 24; shift >= 0; shift -= 8) PutByte(static_cast<uint8_t>(w >> shift));
      return;
    }
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
    std::memcpy(out_, &w, 4);
    out_ += 4;
  }

  void PutByte(uint8_t b) {
    *out_++ = b;
    if (kStuffing == ByteStuffing::kZeroAfterFf && b == 0xFF) *out_++ = 0;
  }

  uint8_t* out_;
  uint64_t acc_ = 0;
  int count_ = 0;  // below 32 between calls
};

}  // namespace zendry
