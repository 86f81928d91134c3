/*
 * Reuses a kept block that is large enough and zeroes just its first `count` bytes, so a region
 * starts from fresh states without a new allocation.
 */
#include "codecs/bilevel/detail/context_block.h"

#include <cstring>

namespace zendry::detail {

bool ClearContexts(uint32_t count, Ref<FixedByteBlock>* storage, ContextState** contexts) {
  if (!*storage || (*storage)->Size() < count) {
    *contexts = nullptr;
    *storage = FixedByteBlock::Create(count);
    if (!*storage || !(*storage)->HasData()) {
      storage->reset();
      return false;
    }
  }
  *contexts = (*storage)->MutableData();
  std::memset(*contexts, 0, count);
  return true;
}

}  // namespace zendry::detail
