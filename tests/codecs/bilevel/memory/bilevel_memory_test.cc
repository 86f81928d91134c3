// Every allocation an encoder makes is failed in turn, one run each: the
// encoder must then report "out of memory" (never crash, terminate or claim
// success), and once no allocation fails it must give the bytes of a run
// with memory to spare.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/bilevel/ccitt_encoder.h"
#include "codecs/bilevel/jbig2_batch.h"
#include "codecs/bilevel/jbig2_generic_region.h"
#include "common/byte_block.h"
#include "common/page_image.h"
#include "tests/support/allocation_sweep.h"

namespace zendry {
namespace {

// A small page with shapes that repeat, shapes that nearly repeat (so the
// exact classifier refines) and lone pixels for the residual.
Ref<PageImage> TextLikePage() {
  Ref<PageImage> image = PageImage::Make(kKindBilevel, 96, 40, 0);
  if (!image) return image;
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 96; ++x) image->Row(y)[x] = 0;
  }
  for (int32_t g = 0; g < 6; ++g) {
    const int32_t x0 = 4 + g * 15, y0 = 6;
    for (int32_t y = 0; y < 9; ++y) {
      for (int32_t x = 0; x < 7; ++x) {
        const bool ring = y == 0 || y == 8 || x == 0 || x == 6;
        image->Row(y0 + y)[x0 + x] = ring || (g % 2 && x == 3 && y == 4);
      }
    }
  }
  image->Row(30)[10] = image->Row(33)[70] = 1;
  return image;
}

using Encode = std::function<bool(const PageImage&, std::vector<uint8_t>*, std::string*)>;

// Appends without allocating once the caller has reserved room: the test's
// own allocations must not be the ones that fail.
void Append(const ByteBlock& block, std::vector<uint8_t>* out) {
  out->insert(out->end(), block.Data(), block.Data() + block.Size());
}

// Two pages of one batch, coded on `threads` threads.
bool BatchOf(bool exact, const PageImage& page, std::vector<uint8_t>* out, std::string* error,
             int threads = 1) {
  Ref<SymbolBatch> batch;
  const bool made = exact ? MakeExactSymbolBatch(kExactMatchThreshold, kExactMatchWeight,
                                                 kExactRefineLimit, &batch, error)
                          : MakeSymbolBatch(0.85, 0.5, &batch, error);
  if (!made || !AddPageImageToBatch(*batch, page, error) ||
      !AddPageImageToBatch(*batch, page, error)) {
    return false;
  }
  Ref<ByteBlock> globals;
  std::vector<Jbig2CodedPage> pages;
  if (!CodeSymbolBatch(*batch, &globals, &pages, error, kExactRefinementTemplate, threads)) {
    return false;
  }
  Append(*globals, out);
  for (const Jbig2CodedPage& p : pages) Append(*p.data, out);
  return true;
}

struct Entry {
  const char* name;
  Encode encode;
};

// gtest names the route instead of dumping the std::function's bytes.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << e.name;
}

class BilevelMemoryTest : public ::testing::TestWithParam<Entry> {};

TEST_P(BilevelMemoryTest, EachFailedAllocationIsReportedAsOutOfMemory) {
  const Ref<PageImage> page = TextLikePage();
  ASSERT_TRUE(page);
  EXPECT_GT(test::SweepAllocationFailures([&](std::vector<uint8_t>* out, std::string* error) {
              return GetParam().encode(*page, out, error);
            }),
            3);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, BilevelMemoryTest,
    ::testing::Values(
        Entry{"G4",
              [](const PageImage& page, std::vector<uint8_t>* out, std::string* error) {
                Ref<ByteBlock> block;
                if (!CcittEncoder::Encode(&page, -1, &block, error)) return false;
                Append(*block, out);
                return true;
              }},
        Entry{"GenericPage",
              [](const PageImage& page, std::vector<uint8_t>* out, std::string* error) {
                Ref<ByteBlock> block;
                if (!EncodeJbig2GenericPage(page, &block, error)) return false;
                Append(*block, out);
                return true;
              }},
        Entry{"LossyBatch", [](const PageImage& page, std::vector<uint8_t>* out,
                               std::string* error) { return BatchOf(false, page, out, error); }},
        Entry{"ExactBatch", [](const PageImage& page, std::vector<uint8_t>* out,
                               std::string* error) { return BatchOf(true, page, out, error); }},
        // The dictionary and both pages at once, each failure on its own thread.
        Entry{"ExactBatchOnThreads",
              [](const PageImage& page, std::vector<uint8_t>* out, std::string* error) {
                return BatchOf(true, page, out, error, 3);
              }}),
    [](const ::testing::TestParamInfo<Entry>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zendry
