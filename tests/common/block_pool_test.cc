#include "common/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "common/page_image.h"
#include "common/sanitizers.h"

namespace zendry {
namespace {

#ifdef ZENDRY_UNDER_ASAN
constexpr bool kPooled = false;  // every block comes from malloc there
#else
constexpr bool kPooled = true;
#endif

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// A block given back is the next one of its class, cleared unless the
// taker writes it all; a page buffer never shows the last page's pixels.
TEST(BlockPoolTest, AGivenBackBlockIsReusedAndClearedWhenAsked) {
  TrimBlockPool();
  constexpr size_t kBytes = size_t{3} << 20;
  auto* first = static_cast<uint8_t*>(TakeBlock(kBytes, BlockFill::kCleared));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(AllZero(first, kBytes));
  std::memset(first, 0xAB, kBytes);
  GiveBackBlock(first, kBytes);

  // A little smaller: the same class.
  auto* again = static_cast<uint8_t*>(TakeBlock(kBytes - 4096, BlockFill::kCleared));
  ASSERT_NE(again, nullptr);
  if (kPooled) EXPECT_EQ(again, first);
  EXPECT_TRUE(AllZero(again, kBytes - 4096));
  std::memset(again, 0xCD, kBytes - 4096);
  GiveBackBlock(again, kBytes - 4096);
  auto* unset = static_cast<uint8_t*>(TakeBlock(kBytes, BlockFill::kAnyBytes));
  if (kPooled) EXPECT_EQ(unset, first);
  GiveBackBlock(unset, kBytes);

  for (int round = 0; round < 2; ++round) {
    Ref<PageImage> page = PageImage::Make(kKindBgr, 1200, 1000, 0);
    ASSERT_TRUE(page);
    EXPECT_TRUE(AllZero(page->Pixels(), size_t{1200} * 3 * 1000)) << round;
    std::memset(page->Pixels(), 0x55, size_t{1200} * 3 * 1000);
  }
  TrimBlockPool();
  EXPECT_EQ(BlockPoolKeptBytes(), 0u);
}

// Threads giving back far more than the bound: the pool keeps at most its
// bound, and blocks of other classes are never handed out for a class.
TEST(BlockPoolTest, KeepsAtMostItsBoundAcrossThreads) {
  TrimBlockPool();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 40; ++i) {
        const size_t bytes = (size_t{4} + (i + t) % 5 * 3) << 20;
        auto* block = static_cast<uint8_t*>(TakeBlock(bytes, BlockFill::kCleared));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block[0], 0);
        EXPECT_EQ(block[bytes - 1], 0);
        block[0] = block[bytes - 1] = 1;
        GiveBackBlock(block, bytes);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(BlockPoolKeptBytes(), kPoolKeptBytes);
  if (kPooled) EXPECT_GT(BlockPoolKeptBytes(), 0u);
  TrimBlockPool();
  EXPECT_EQ(BlockPoolKeptBytes(), 0u);
}

}  // namespace
}  // namespace zendry
