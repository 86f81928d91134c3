// Every allocation the JPEG 2000 encoder and the JP2 wrapper make is failed
// in turn: each run must end in false with "out of memory", never in a
// crash or a terminate (the code-blocks and the 9/7 planes are coded on
// worker threads), and the run that fails none must give the bytes of a
// run with memory to spare.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/jpx/jp2_file.h"
#include "codecs/jpx/jpx_encoder.h"
#include "common/byte_block.h"
#include "common/page_image.h"
#include "tests/support/allocation_sweep.h"

namespace zendry {
namespace {

TEST(JpxMemory, EachFailedAllocationIsReportedAsOutOfMemory) {
  struct Case {
    const char* name;
    PageKind kind;
    bool irreversible;
    int threads;
    float rate;
  } cases[] = {
      {"grey lossless", kKindGrey, false, 1, 1.0f},
      {"colour on threads", kKindBgr, false, 3, 0.55f},
      {"colour 9/7 on threads", kKindBgrx, true, 3, 0.55f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several code-blocks in the first resolutions.
    const Ref<PageImage> page = test::NoisyPage(c.kind, 75, 70, kRightToLeft);
    ASSERT_TRUE(page);
    JpxEncoder encoder;
    encoder.SetIrreversible(c.irreversible);
    encoder.SetThreads(c.threads);
    EXPECT_GT(test::SweepAllocationFailures([&](std::vector<uint8_t>* out, std::string* error) {
                Ref<ByteBlock> stream, file;
                if (!encoder.Encode(*page, c.rate, &stream, error) ||
                    !WrapInJp2File(*stream, &file, error)) {
                  return false;
                }
                out->insert(out->end(), file->Data(), file->Data() + file->Size());
                return true;
              }),
              10);
  }
}

}  // namespace
}  // namespace zendry
