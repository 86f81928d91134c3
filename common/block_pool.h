// Large buffers (page pixels, masks) kept for reuse: the next page takes
// what the last one gave back instead of mapping, zero-filling and
// unmapping its memory again, which cost a fifth of a conversion's time.
// Blocks of a size class (an eighth of a power of two) are interchangeable;
// the pool keeps a few, a bounded number of bytes, and unmaps the rest.
#pragma once

#include <cstddef>

namespace zendry {

// Blocks below this come from malloc and are not kept.
inline constexpr size_t kPooledBlockBytes = size_t{1} << 20;
// The most bytes kept for reuse at once.
inline constexpr size_t kPoolKeptBytes = size_t{128} << 20;

enum class BlockFill {
  kCleared,  // every byte 0
  kAnyBytes  // whatever an earlier user left: for a caller that writes it all
};

// At least `bytes` bytes; none when `bytes` is 0 or the memory cannot be
// had. Thread-safe.
void* TakeBlock(size_t bytes, BlockFill fill);
// Gives back a block TakeBlock gave for the same `bytes`; null is ignored.
void GiveBackBlock(void* block, size_t bytes);
// Gives a block back when its owner lets it go: std::unique_ptr's deleter.
struct BlockReturn {
  size_t bytes = 0;
  void operator()(void* block) const { GiveBackBlock(block, bytes); }
};
// Hands the free memory of malloc's heaps back to the system once they hold
// more than `limit` bytes free, looking at most every quarter second (the
// look locks every heap). The heaps keep what large buffers of other
// code (decoders', encoders') leave behind, one heap a thread, each at its
// own peak: 15 threads on 50-megapixel pages kept 1.5 GiB for 0.8 in use.
void TrimFreeHeap(size_t limit);
// Unmaps every block kept for reuse (a conversion is over).
void TrimBlockPool();
// Bytes kept for reuse now.
size_t BlockPoolKeptBytes();

}  // namespace zendry
