// JBIG2 generic regions (T.88 6.2, 7.4.6): arithmetic coding of a whole
// bitmap, the immediate lossless generic region segment, and the single-page
// entry that turns one bi-level page image into a self-contained page stream.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/bilevel/bilevel_bitmap.h"
#include "codecs/mq/mq_encoder.h"
#include "common/byte_block.h"
#include "common/byte_stream.h"
#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry {

// The coding state of one region, or of one symbol dictionary (whose
// contexts carry over from one symbol bitmap to the next).
class GenericRegionCoder final : public RefCounted {
 public:
  GenericRegionCoder() = default;

  // Takes a reference to `encoder`, selects the template (0 to 3) and gets
  // its contexts (reusing the block when it is big enough), all set to 0.
  // False, with a reason in *error, when the encoder is null, the template
  // is above 3, typical prediction is asked for (not supported), or memory
  // runs out.
  bool Setup(MqEncoder* encoder, int template_id, bool typical_prediction,
             std::string* error = nullptr);

  int Template() const { return template_; }
  MqEncoder* Encoder() const { return encoder_.get(); }
  // The template's contexts: 65536, 8192, 1024 or 1024 bytes.
  ContextState* Contexts() const { return contexts_; }

 private:
  ~GenericRegionCoder() override = default;

  Ref<MqEncoder> encoder_;
  uint8_t template_ = 0;
  Ref<FixedByteBlock> storage_;
  ContextState* contexts_ = nullptr;
};

// Number of contexts of a generic-region template (0 to 3); 0 for others.
uint32_t GenericRegionContextCount(int template_id);

// Codes every pixel of the bitmap (T.88 6.2.5, typical prediction off) with
// the coder's template and its started encoder; neither starts nor flushes.
// False when the coder is not set up, its encoder is not coding, or the
// bitmap has no storage.
bool EncodeGenericRegion(GenericRegionCoder& coder, const BiLevelBitmap& bitmap);

// Appends segment 2, an immediate lossless generic region covering the page
// at (0, 0), with the nominal adaptive template pixels. Template 0 is what
// the encoder uses; 1 to 3 exist for symmetry and tests. False, with a
// reason in *error, on any failure; the stream is then unusable.
bool WriteGenericRegion(ByteStream* stream, const BiLevelBitmap& bitmap,
                        std::string* error = nullptr, int template_id = 0);

// One bi-level (kind 3) page image as a JBIG2 page stream: page information
// then one generic region, in a new *result with one reference for the
// caller. False, with a reason in *error and *result untouched, for another
// kind, an empty or oversized image, or no memory ("out of memory").
bool EncodeJbig2GenericPage(const PageImage& image, Ref<ByteBlock>* result,
                            std::string* error = nullptr);

}  // namespace zendry
