// Pooled blocks are mapped directly, never through malloc: freed, a large
// malloc block raises glibc's mmap threshold (up to 32 MiB), after which
// page buffers land in the threads' heaps, which keep their peak long
// after it. A mapping is unmapped whole, and a kept one is already faulted
// in, so reusing it costs one memset at most.
//
// Under AddressSanitizer every block comes from malloc instead, so that
// its red zones and freed-memory checks cover page buffers too.
#include "common/block_pool.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "common/sanitizers.h"

namespace zendry {
namespace {

// `bytes` rounded up to its class: a multiple of an eighth of the largest
// power of two not above it, so a class wastes at most an eighth.
size_t ClassBytes(size_t bytes) {
  size_t top = kPooledBlockBytes;
  while (top <= bytes / 2) top *= 2;
  const size_t step = top / 8;
  return (bytes + step - 1) / step * step;
}

struct Kept {
  void* block;
  size_t bytes;  // its class
};

class Pool {
 public:
  // A kept block of the class, or null.
  void* Take(size_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->bytes != bytes) continue;
      void* block = it->block;
      kept_bytes_ -= bytes;
      kept_.erase(std::next(it).base());
      return block;
    }
    return nullptr;
  }

  // Keeps the block, unmapping the oldest kept ones for room; a block
  // larger than all the room is unmapped at once.
  void Give(void* block, size_t bytes) {
    std::deque<Kept> gone;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (bytes > kPoolKeptBytes) {
        gone.push_back({block, bytes});
      } else {
        while (kept_bytes_ + bytes > kPoolKeptBytes) {
          gone.push_back(kept_.front());
          kept_bytes_ -= kept_.front().bytes;
          kept_.pop_front();
        }
        kept_.push_back({block, bytes});
        kept_bytes_ += bytes;
      }
    }
    // Outside the lock: unmapping a large block takes a while.
    for (const Kept& k : gone) munmap(k.block, k.bytes);
  }

  void Trim() {
    std::deque<Kept> gone;
    {
      std::lock_guard<std::mutex> guard(lock_);
      gone.swap(kept_);
      kept_bytes_ = 0;
    }
    for (const Kept& k : gone) munmap(k.block, k.bytes);
  }

  size_t KeptBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return kept_bytes_;
  }

 private:
  std::mutex lock_;
  std::deque<Kept> kept_;  // oldest first
  size_t kept_bytes_ = 0;
};

// Never destroyed: blocks may be given back while statics are torn down.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

void* TakeBlock(size_t bytes, BlockFill fill) {
  if (bytes == 0) return nullptr;
#ifndef ZENDRY_UNDER_ASAN
  if (bytes >= kPooledBlockBytes) {
    const size_t class_bytes = ClassBytes(bytes);
    if (void* block = ThePool().Take(class_bytes)) {
      if (fill == BlockFill::kCleared) std::memset(block, 0, bytes);
      return block;
    }
    // A new mapping reads as zeros, and its pages are only claimed when
    // written: a page its user fills in part costs only what it wrote.
    void* block =
        mmap(nullptr, class_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
#endif
  return fill == BlockFill::kCleared ? std::calloc(bytes, 1) : std::malloc(bytes);
}

void GiveBackBlock(void* block, size_t bytes) {
  if (!block) return;
#ifndef ZENDRY_UNDER_ASAN
  if (bytes >= kPooledBlockBytes) {
    ThePool().Give(block, ClassBytes(bytes));
    return;
  }
#endif
  (void)bytes;
  std::free(block);
}

void TrimFreeHeap(size_t limit) {
  // Counting locks and walks every heap, and trimming them makes the next
  // pages fault their memory in again: at most every quarter second.
  static std::atomic<int64_t> next{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t due = next.load();
  if (now < due || !next.compare_exchange_strong(due, now + 250)) return;
  const struct mallinfo2 info = mallinfo2();
  if (info.fordblks > limit) malloc_trim(0);
}

void TrimBlockPool() {
  ThePool().Trim();
}

size_t BlockPoolKeptBytes() {
  return ThePool().KeptBytes();
}

}  // namespace zendry
