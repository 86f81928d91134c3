// One coded page of a JBIG2 symbol batch: the page's embedded stream, which
// refers to the batch's globals, and the size its page information gives.
#pragma once

#include <cstdint>

#include "common/byte_block.h"
#include "common/ref_counted.h"

namespace zendry {

struct Jbig2CodedPage {
  Ref<ByteBlock> data;
  int32_t width = 0;
  int32_t height = 0;
};

}  // namespace zendry
