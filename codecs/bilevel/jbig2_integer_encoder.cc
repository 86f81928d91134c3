// One flat context block: 13 × 512 bytes for the IAx procedures, then
// 2^SBSYMCODELEN for IAID. Each value range of Table A.1 is its own straight
// run of bits, with the MQ registers held in locals for the whole value.
#include "codecs/bilevel/jbig2_integer_encoder.h"

#include <new>

#include "common/fail.h"

namespace zendry {
namespace {

// Each procedure gets 512 contexts because PREV, used directly as the index, starts at 1 and stays
// below 512.
constexpr int32_t kProcBlock = 512;
constexpr int32_t kProcCount = 13;

// PREV of T.88 A.2: the last eight bits, with bit 8 set once the history is
// longer than eight bits.
inline uint32_t NextPrev(uint32_t prev, uint32_t bit) {
  const uint32_t next = (prev << 1) | bit;
  // Once bit 8 is set, it is put back after every shift: prev 300 with bit 1 gives 601, cut to 89
  // by the mask, then 345.
  return prev < 256 ? next : ((next & 511) | 256);
}

// Works on the caller's registers by reference, so the caller must restore them to the encoder
// after the last bit. A new writer is needed per value, since PREV restarts at 1.
struct BitWriter {
  detail::MqRegisters& r;
  ContextState* cx;
  uint32_t prev = 1;
  void Bit(uint32_t bit) {
    r.Encode(cx + prev, bit);
    prev = NextPrev(prev, bit);
  }
  void Bits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
};

}  // namespace

int32_t SymbolCodeLength(int64_t n) {
  // For n = 5 the powers 1, 2 and 4 fall short and 8 does not, giving 3.
  int32_t len = 0;
  while ((int64_t{1} << len) < n) ++len;
  return len;
}

IntegerEncoder::IntegerEncoder(int32_t symbol_code_length)
    : code_length_(symbol_code_length < 0    ? 0
                   : symbol_code_length > 31 ? 31
                                             : symbol_code_length) {}

bool IntegerEncoder::Start(ByteStream* stream, std::string* error) {
  if (!stream) return Fail(error, "no output stream for the integer coder");
  const size_t size = size_t{kProcCount} * kProcBlock + (size_t{1} << code_length_);
  // The trailing parentheses zero the contexts; each Start therefore begins with fresh statistics.
  contexts_.reset(new (std::nothrow) ContextState[size]());
  if (!contexts_) return Fail(error, kOutOfMemory);
  encoder_ = MakeRef<MqEncoder>();
  if (!encoder_) return Fail(error, kOutOfMemory);
  return encoder_->Start(stream, true);
}

void IntegerEncoder::EncodeInteger(IntegerProc proc, int32_t value) {
  if (!encoder_ || !encoder_->IsCoding()) return;
  detail::MqRegisters r = encoder_->SaveRegisters();
  BitWriter w{r, contexts_.get() + static_cast<int32_t>(proc) * kProcBlock};
  // Widened to 64 bits so that negating the smallest int32 does not overflow.
  int64_t v = value;
  if (v < 0) {
    w.Bit(1);
    v = -v;
  } else {
    w.Bit(0);
  }
  // Each range codes the offset from its lower bound: -25 becomes sign 1, prefix 110, then 25 - 20
  // = 5 in six bits, 000101.
  const uint64_t u = static_cast<uint64_t>(v);
  if (u < 4) {
    w.Bit(0);
    w.Bits(static_cast<uint32_t>(u), 2);
  } else if (u < 20) {
    w.Bits(0b10, 2);
    w.Bits(static_cast<uint32_t>(u - 4), 4);
  } else if (u < 84) {
    w.Bits(0b110, 3);
    w.Bits(static_cast<uint32_t>(u - 20), 6);
  } else if (u < 340) {
    w.Bits(0b1110, 4);
    w.Bits(static_cast<uint32_t>(u - 84), 8);
  } else if (u < 4436) {
    w.Bits(0b11110, 5);
    w.Bits(static_cast<uint32_t>(u - 340), 12);
  } else {
    w.Bits(0b11111, 5);
    w.Bits(static_cast<uint32_t>(u - 4436), 32);
  }
  encoder_->RestoreRegisters(r);
}

void IntegerEncoder::EncodeOob(IntegerProc proc) {
  if (!encoder_ || !encoder_->IsCoding()) return;
  ContextState* cx = contexts_.get() + static_cast<int32_t>(proc) * kProcBlock;
  detail::MqRegisters r = encoder_->SaveRegisters();
  // The bits 1, 0, 0, 0 with PREV worked out in advance: 1, 3, 6, 12. EncodeInteger cannot produce
  // this sequence, as it gives zero the sign 0.
  r.Encode(cx + 1, 1);
  r.Encode(cx + 3, 0);
  r.Encode(cx + 6, 0);
  r.Encode(cx + 12, 0);
  encoder_->RestoreRegisters(r);
}

void IntegerEncoder::EncodeSymbolId(uint32_t id) {
  if (!encoder_ || !encoder_->IsCoding() || code_length_ == 0) return;
  ContextState* cx = contexts_.get() + kProcCount * kProcBlock;
  detail::MqRegisters r = encoder_->SaveRegisters();
  // The leading 1 marks how many bits are already coded, so each prefix has its own context and
  // PREV never wraps. With three bits, id 5 uses contexts 1, 3 and 6.
  uint32_t prev = 1;
  for (int i = code_length_ - 1; i >= 0; --i) {
    const uint32_t bit = (id >> i) & 1;
    r.Encode(cx + prev, bit);
    prev = (prev << 1) | bit;
  }
  encoder_->RestoreRegisters(r);
}

bool IntegerEncoder::Flush() {
  return encoder_ && encoder_->Flush();
}

}  // namespace zendry
