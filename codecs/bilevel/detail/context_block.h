// The context block of a region coder (generic or refinement): kept between
// regions and reused whenever it is big enough, since a symbol dictionary
// sets its coder up once per batch and a text region once per page.
#pragma once

#include <cstdint>

#include "codecs/mq/mq_encoder.h"
#include "common/byte_block.h"

namespace zendry::detail {

// Points *contexts at `count` contexts, all 0, in *storage (replaced when it
// holds fewer). False, with both cleared, when a new block cannot be had.
bool ClearContexts(uint32_t count, Ref<FixedByteBlock>* storage, ContextState** contexts);

}  // namespace zendry::detail
