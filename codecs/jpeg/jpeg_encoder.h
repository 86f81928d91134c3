// JPEG baseline encoder (ITU-T T.81 sequential DCT, Huffman, 8-bit) for
// grey and colour page images, with a JFIF marker and Huffman tables made
// optimal for each image.
#pragma once

#include <string>

#include "common/byte_block.h"
#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry {

class JpegEncoder {
 public:
  // Codes kinds 0 and 1 as 4:2:0 YCbCr and kind 2 as one grey component,
  // honouring the orientation flags. quality in (0, 1] scales the T.81
  // Annex K tables (0.5 leaves them, 1 gives all ones; above 1 counts as 1).
  // On success *result holds the whole stream with one reference for the
  // caller. False, with a reason in *error and *result untouched, for
  // another kind, an empty size or one above 65535, a short stride, missing
  // pixels, a quality that is not a number, or no memory ("out of memory").
  static bool Encode(const PageImage& image, float quality, Ref<ByteBlock>* result,
                     std::string* error = nullptr);
};

}  // namespace zendry
