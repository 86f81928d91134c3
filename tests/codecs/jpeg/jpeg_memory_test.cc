// Every allocation the JPEG encoder makes is failed in turn: each run must
// end in false with "out of memory", and the run that fails none must give
// the bytes of a run with memory to spare.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_encoder.h"
#include "common/byte_block.h"
#include "common/page_image.h"
#include "tests/support/allocation_sweep.h"

namespace zendry {
namespace {

TEST(JpegMemory, EachFailedAllocationIsReportedAsOutOfMemory) {
  struct Case {
    const char* name;
    PageKind kind;
    int32_t flags;
  } cases[] = {
      {"colour", kKindBgrx, 0},
      {"colour mirrored", kKindBgr, kRightToLeft | kBottomUp},
      {"grey", kKindGrey, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two MCU rows and a partial MCU column.
    const Ref<PageImage> page = test::NoisyPage(c.kind, 37, 21, c.flags);
    ASSERT_TRUE(page);
    EXPECT_GT(test::SweepAllocationFailures([&](std::vector<uint8_t>* out, std::string* error) {
                Ref<ByteBlock> block;
                if (!JpegEncoder::Encode(*page, 0.55f, &block, error)) return false;
                out->insert(out->end(), block->Data(), block->Data() + block->Size());
                return true;
              }),
              2);
  }
}

}  // namespace
}  // namespace zendry
