// JBIG2 generic refinement regions (T.88 6.3, 7.4.7): a bitmap coded as a
// correction of a reference bitmap, the way a text region with refinement
// codes an instance against its dictionary symbol.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/bilevel/bilevel_bitmap.h"
#include "codecs/mq/mq_encoder.h"
#include "common/byte_block.h"
#include "common/byte_stream.h"
#include "common/ref_counted.h"

namespace zendry {

// Contexts of a refinement template: 8192 for 0, 1024 for 1, 0 for others.
uint32_t RefinementContextCount(int template_id);

// The coding state shared by every refinement of one region: a text region
// keeps one set of refinement contexts for all its instances.
class RefinementRegionCoder final : public RefCounted {
 public:
  RefinementRegionCoder() = default;

  // Takes a reference to `encoder`, selects the template (0 or 1, the
  // adaptive pixels at their nominal places) and clears its contexts. False,
  // with a reason in *error, for a null encoder, another template, or no
  // memory.
  bool Setup(MqEncoder* encoder, int template_id, std::string* error = nullptr);

  int Template() const { return template_; }
  MqEncoder* Encoder() const { return encoder_.get(); }
  ContextState* Contexts() const { return contexts_; }

 private:
  ~RefinementRegionCoder() override = default;

  Ref<MqEncoder> encoder_;
  uint8_t template_ = 0;
  Ref<FixedByteBlock> storage_;
  ContextState* contexts_ = nullptr;
};

// Codes every pixel of `target` against `reference` (T.88 6.3.5), the
// reference's pixel (i, j) lying under the target's (i + dx, j + dy)
// (GRREFERENCEDX, GRREFERENCEDY). `typical_prediction` is TPGRON (never
// allowed inside a text region). Neither starts nor flushes the encoder.
// False when the coder is not set up or coding, or a bitmap has no storage.
bool EncodeRefinementRegion(RefinementRegionCoder& coder, const BiLevelBitmap& target,
                            const BiLevelBitmap& reference, int32_t dx, int32_t dy,
                            bool typical_prediction);

// Appends an immediate lossless refinement region segment (type 43) at
// (0, 0) of target's size with no referred-to region: it refines what the
// page holds there, which the caller passes as `reference` (the same size),
// into `target`, replacing it. False, with a reason in *error, for sizes
// that differ, a template other than 0 or 1, or a stream that fails.
bool WriteRefinementRegion(ByteStream* stream, uint32_t segment_number, const BiLevelBitmap& target,
                           const BiLevelBitmap& reference, int template_id, bool typical_prediction,
                           std::string* error = nullptr);

}  // namespace zendry
