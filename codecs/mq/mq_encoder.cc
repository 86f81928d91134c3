// MQ encoder: start, per-decision entry and termination. The per-decision
// arithmetic lives in detail/mq_coder_inl.h so that hot loops can inline it.
#include "codecs/mq/mq_encoder.h"

namespace zendry {

bool MqEncoder::Start(ByteStream* stream, bool end_marker) {
  stream_ = Ref<ByteStream>::Share(stream);
  coding_ = false;
  regs_ = detail::MqRegisters();
  if (!stream) return false;
  end_marker_ = end_marker;
  regs_.out = stream;
  coding_ = true;
  return true;
}

void MqEncoder::Encode(ContextState* context, int bit) {
  if (!coding_) return;
  regs_.Encode(context, bit != 0);
}

bool MqEncoder::Flush() {
  if (!coding_) return false;
  coding_ = false;
  detail::MqRegisters& r = regs_;
  // SETBITS: the most 1 bits that keep the value inside [C, C + A).
  const uint32_t t = r.c + r.a;
  r.c |= 0xFFFF;
  if (r.c >= t) r.c -= 0x8000;
  r.c <<= r.ct;
  r.ByteOut();
  r.c <<= r.ct;
  r.ByteOut();
  // Both byte-outs above leave `started` set, so every byte below is written.
  if (end_marker_) {
    // T.88 FLUSH: a pending FF becomes the first byte of the marker.
    if (r.b != 0xFF) {
      r.Put(r.b);
      r.b = 0xFF;
    }
    r.Put(0xFF);
    r.b = 0xAC;
    r.Put(r.b);
  } else if (r.b != 0xFF) {
    // T.800 C.2.9: a final FF is dropped, the decoder supplies it.
    r.Put(r.b);
  }
  return !stream_->Failed();
}

}  // namespace zendry
