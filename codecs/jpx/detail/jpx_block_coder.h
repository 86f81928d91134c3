// Tier-1 coding of JPEG 2000 code-blocks (T.800 Annex D, code-block style
// 0): bit-plane passes over the block's coefficients, each decision coded
// with the MQ coder, one code-word per block terminated once at its end.
#pragma once

#include <cstdint>

#include "codecs/jpx/detail/jpx_image.h"
#include "codecs/mq/mq_encoder.h"
#include "common/byte_stream.h"
#include "common/ref_counted.h"

namespace zendry::jpx {

// One per thread; reused for any number of code-blocks of any subbands.
class BlockCoder {
 public:
  BlockCoder() = default;
  BlockCoder(const BlockCoder&) = delete;
  BlockCoder& operator=(const BlockCoder&) = delete;

  // Codes `block` (at most 64×64) of `band`, whose coefficients are in
  // `plane`, keeping at most band.limit planes from the block's top one,
  // and appends its bytes to `out`: sets the block's largest magnitude,
  // bit-plane count, pass count (3k - 2 for k planes kept; 0 when the block
  // is zero or the limit 0) and where its bytes are (`coder` is left to
  // the caller). False when memory fails; `out` then reports Failed().
  bool Code(const ComponentPlane& plane, const JpxSubband& band, JpxCodeBlock* block,
            ByteStream* out);

 private:
  static bool AllZero(const ComponentPlane& plane, const JpxCodeBlock& block);
  void Load(const ComponentPlane& plane, JpxCodeBlock* block);
  void SignificancePass(int plane, detail::MqRegisters& mq);
  void RefinementPass(int plane, detail::MqRegisters& mq);
  void CleanupPass(int plane, detail::MqRegisters& mq);

  Ref<MqEncoder> mq_;
  ContextState contexts_[19];
  const uint8_t* zero_table_ = nullptr;
  int32_t width_ = 0, height_ = 0, stripes_ = 0;
  // Flags and magnitudes in stripe order: for each stripe of 4 rows, each
  // column's 4 samples are adjacent. The flags have a border column left
  // and right and a border stripe above and below.
  static constexpr int kSide = 64;
  uint16_t flags_[(kSide / 4 + 2) * (kSide + 2) * 4];
  uint16_t magnitudes_[kSide * kSide];
};

}  // namespace zendry::jpx
