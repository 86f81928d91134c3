// CCITT Group 4 (ITU-T T.6) coding of bi-level page images, in the form the
// PDF CCITTFaxDecode filter reads with K -1 and every other parameter at its
// default: no end-of-line codes between rows, no row alignment, an
// end-of-block marker, black decoded as 0.
#pragma once

#include <cstdint>
#include <string>

#include "common/byte_block.h"
#include "common/ref_counted.h"

namespace zendry {

class PageImage;

class CcittEncoder {
 public:
  // Codes a kind-3 page image (any orientation) in display order. On success
  // *result holds a new block with one reference for the caller. False, with
  // a reason in *error and *result untouched, for no image, another kind, an
  // orientation above 3, a size that is not positive or passes the image
  // limits, missing pixels, K not negative, or no memory.
  static bool Encode(const PageImage* image, int32_t k, Ref<ByteBlock>* result,
                     std::string* error = nullptr);

  virtual ~CcittEncoder() = default;
};

}  // namespace zendry
