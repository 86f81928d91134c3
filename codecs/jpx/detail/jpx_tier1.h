// Tier-1 for the whole image: every code-block of every component coded
// once, on one or more threads.
#pragma once

#include <vector>

#include "codecs/jpx/detail/jpx_image.h"
#include "common/byte_stream.h"
#include "common/ref_counted.h"

namespace zendry::jpx {

// Codes every code-block with its subband's limit, on `threads` threads
// (1: this one only). Each thread appends to an output of its own, left in
// *outputs; a block's `coder` names it. The blocks come out the same
// whatever the thread count. False when memory fails. Throws only
// std::bad_alloc, and only before any thread starts.
bool CodeAllBlocks(JpxImage* image, int threads, std::vector<Ref<ByteStream>>* outputs);

}  // namespace zendry::jpx
