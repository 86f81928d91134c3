// The arithmetic integer coder of T.88 Annex A, encoder side: the IAx
// procedures with their out-of-band value and the symbol ID coder IAID.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codecs/mq/mq_encoder.h"
#include "common/byte_stream.h"
#include "common/ref_counted.h"

namespace zendry {

// Context blocks of the integer procedures, in alphabetical order.
enum class IntegerProc : int32_t {
  kIaai = 0,
  kIadh = 1,
  kIads = 2,
  kIadt = 3,
  kIadw = 4,
  kIaex = 5,
  kIafs = 6,
  kIait = 7,
  kIardh = 8,
  kIardw = 9,
  kIardx = 10,
  kIardy = 11,
  kIari = 12,
};

// SBSYMCODELEN for a dictionary of n symbols: ⌈log2 n⌉, 0 for n ≤ 1.
int32_t SymbolCodeLength(int64_t n);

class IntegerEncoder {
 public:
  // Every context at 0; symbol IDs take `symbol_code_length` bits (0 to 31).
  explicit IntegerEncoder(int32_t symbol_code_length);
  IntegerEncoder(const IntegerEncoder&) = delete;
  IntegerEncoder& operator=(const IntegerEncoder&) = delete;

  // Starts the MQ coder on `stream` in end-marker mode; false, with a
  // reason in *error, when the stream is null or memory runs out.
  bool Start(ByteStream* stream, std::string* error = nullptr);
  // Codes `value` (T.88 A.2, every value an int32 can hold).
  void EncodeInteger(IntegerProc proc, int32_t value);
  // Codes the out-of-band value (sign 1, magnitude 0).
  void EncodeOob(IntegerProc proc);
  // Codes the low SBSYMCODELEN bits of `id` (T.88 A.3).
  void EncodeSymbolId(uint32_t id);
  // Ends the code word with FF AC; false when not started or the stream failed.
  bool Flush();
  MqEncoder* Encoder() const { return encoder_.get(); }
  int32_t SymbolCodeLength() const { return code_length_; }

 private:
  int32_t code_length_;
  Ref<MqEncoder> encoder_;
  std::unique_ptr<ContextState[]> contexts_;
};

}  // namespace zendry
