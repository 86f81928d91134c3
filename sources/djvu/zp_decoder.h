// The ZP adaptive binary decoder of DjVu (its BZZ, JB2 and IW44 streams):
// one 16-bit interval register, a code register fed a byte at a time and a
// table of 251 probability states that each context byte walks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zendry {

class ZpDecoder {
 public:
  // Reads `data`, which must outlive the decoder.
  ZpDecoder(const uint8_t* data, size_t size);

  // One decision with the adaptive context `*context` (0 before first use).
  int Decode(uint8_t* context) {
    const uint32_t z = a_ + kP[*context];
    if (z <= fence_) {
      a_ = z;
      return *context & 1;
    }
    return DecodeSlow(context, z);
  }
  // One decision at even odds, no context.
  int DecodeRaw();

  // True once the decoder has needed more than the few bytes past the end
  // that an encoder's flush leaves it to read: the stream was cut short,
  // and every decision from then on is noise.
  bool Overrun() const { return overrun_; }

  static const uint16_t kP[256];

 private:
  int DecodeSlow(uint8_t* context, uint32_t z);
  int Lps(uint32_t z);
  int Mps(uint32_t z);
  void Refill();

  const uint8_t* next_;
  const uint8_t* end_;
  uint32_t a_ = 0;
  uint32_t code_ = 0;
  uint32_t fence_ = 0;
  uint32_t buffer_ = 0;
  int bits_ = 0;  // unread bits in buffer_
  int slack_ = 25;
  bool overrun_ = false;
};

}  // namespace zendry
