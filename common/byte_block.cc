/*
 * Creates zeroed blocks, and frees block storage with std::free once the last reference goes.
 */
#include "common/byte_block.h"

#include <cstdlib>

namespace zendry {

Ref<FixedByteBlock> FixedByteBlock::Create(size_t size) {
  // Size 0 still takes one byte, so null means failure alone.
  auto* data = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
  if (!data) return {};
  auto* block = new (std::nothrow) FixedByteBlock(data, size);
  if (!block) {
    std::free(data);
    return {};
  }
  return Ref<FixedByteBlock>::Adopt(block);
}

FixedByteBlock::~FixedByteBlock() {
  std::free(data_);
}

OwnedByteBlock::~OwnedByteBlock() {
  if (owns_) std::free(data_);
}

}  // namespace zendry
