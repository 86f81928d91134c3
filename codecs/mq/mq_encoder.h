// The binary adaptive arithmetic coder of T.88 Annex E (the MQ coder of
// T.800 Annex C), shared by the JBIG2 coders and JPEG 2000 tier-1.
#pragma once

#include <cstdint>

#include "codecs/mq/detail/mq_coder_inl.h"
#include "common/byte_stream.h"
#include "common/ref_counted.h"

namespace zendry {

class MqEncoder final : public RefCounted {
 public:
  MqEncoder() = default;

  // Releases the stream held so far and begins a new code word on `stream`
  // (one reference taken). End-marker mode ends the data with FF AC (JBIG2);
  // plain mode drops a final FF (JPEG 2000). False, holding no stream, when
  // the stream is null.
  bool Start(ByteStream* stream, bool end_marker);

  // Codes one decision (any nonzero bit counts as 1) in *context and updates
  // it. Ignored when the encoder is not started.
  void Encode(ContextState* context, int bit);

  // Terminates the code word (FLUSH, T.88 E.2.9 / T.800 C.2.9). The encoder
  // must be started again before more coding. False when it was not started
  // or the stream could not hold the bytes.
  bool Flush();

  // True between Start and Flush.
  bool IsCoding() const { return coding_; }

  // For hot loops: copy the registers out, code with them, and hand them back
  // with RestoreRegisters before any other call. Valid only while coding.
  detail::MqRegisters SaveRegisters() const { return regs_; }
  void RestoreRegisters(const detail::MqRegisters& regs) { regs_ = regs; }

 private:
  ~MqEncoder() override = default;

  Ref<ByteStream> stream_;
  bool end_marker_ = true;
  bool coding_ = false;
  detail::MqRegisters regs_;
};

}  // namespace zendry
