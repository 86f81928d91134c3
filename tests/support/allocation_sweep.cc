// The replaced operator new counts down an armed budget; at zero it fails
// that allocation and every later one. The budget is atomic because an
// encoder's worker threads allocate too: which allocation fails then varies
// from run to run, but every run must still end cleanly.
#include "tests/support/allocation_sweep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations left before the one that fails; negative while nothing is armed.
std::atomic<long> g_allocations_left{-1};
std::atomic<bool> g_failed{false};

void* Allocate(std::size_t size) noexcept {
  long left = g_allocations_left.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) {
      g_failed.store(true, std::memory_order_relaxed);
      return nullptr;
    }
    if (g_allocations_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
  }
  return std::malloc(size ? size : 1);
}

// Out of line, so that the compiler does not see free() meet a pointer from
// operator new where it inlines a delete.
[[gnu::noinline]] void Release(void* p) noexcept {
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Release(p);
}

namespace zendry::test {

Ref<PageImage> NoisyPage(PageKind kind, int32_t width, int32_t height, int32_t flags) {
  Ref<PageImage> image = PageImage::Make(kind, width, height, flags);
  if (!image) return image;
  uint32_t state = 12345;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image->Row(y);
    for (int32_t i = 0; i < width * BytesPerPixel(kind); ++i) {
      state = state * 1103515245u + 12345u;
      row[i] = static_cast<uint8_t>(i * 3 + y * 5 + (state >> 26));
    }
  }
  return image;
}

int SweepAllocationFailures(const EncodeToBytes& encode) {
  std::vector<uint8_t> expected;
  std::string error;
  if (!encode(&expected, &error)) {
    ADD_FAILURE() << "fails with memory to spare: " << error;
    return 0;
  }
  int failures = 0;
  for (long n = 0;; ++n) {
    // Reserved before arming: the test's own allocations must not be the
    // ones that fail.
    std::vector<uint8_t> got;
    got.reserve(expected.size());
    error.clear();
    error.reserve(64);
    g_failed = false;
    bool ok;
    {
      struct Disarm {
        ~Disarm() { g_allocations_left = -1; }
      } disarm;
      g_allocations_left = n;
      ok = encode(&got, &error);
    }
    if (!g_failed) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(got, expected);
      return failures;
    }
    ++failures;
    if (ok) {
      ADD_FAILURE() << "allocation " << n << " failed, yet the encoder reported success";
      return failures;
    }
    EXPECT_NE(error.find("out of memory"), std::string::npos)
        << "allocation " << n << ": " << error;
    if (n >= 100000) {
      ADD_FAILURE() << "the sweep does not end";
      return failures;
    }
  }
}

}  // namespace zendry::test
