// A batch coded on several threads: the bytes of one thread whatever the
// count, pages jbig2dec decodes to their sources, and a page that cannot be
// coded failing the whole batch with its reason and nothing handed out.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/bilevel/jbig2_batch.h"
#include "codecs/bilevel/symbol_renderer.h"
#include "symbol_test_support.h"

namespace zendry {
namespace {

using namespace symbols_test;

struct Coded {
  Ref<ByteBlock> globals;
  std::vector<Jbig2CodedPage> pages;
};

Coded CodeOn(const SymbolBatch& batch, int threads) {
  Coded out;
  std::string error;
  EXPECT_TRUE(
      CodeSymbolBatch(batch, &out.globals, &out.pages, &error, kExactRefinementTemplate, threads))
      << threads << " threads: " << error;
  return out;
}

// Text-like pages of one font, then a blank page and one of dots alone
// (no text region, a residual alone), so that tasks differ in length.
std::vector<Ref<BiLevelBitmap>> BatchPages(std::mt19937& rng) {
  const std::vector<Ref<BiLevelBitmap>> font = SyntheticFont(rng);
  std::vector<Ref<BiLevelBitmap>> pages;
  for (int p = 0; p < 7; ++p) pages.push_back(SyntheticPage(rng, font, 260 + p * 17, 180));
  pages.push_back(BiLevelBitmap::CreateCleared(40, 30));
  Ref<BiLevelBitmap> dots = BiLevelBitmap::CreateCleared(40, 30);
  dots->SetPixel(5, 5, 1);
  dots->SetPixel(30, 20, 1);
  pages.push_back(dots);
  return pages;
}

TEST(Jbig2BatchThreadsTest, AnyThreadCountCodesTheBytesOfOne) {
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact" : "lossy");
    std::mt19937 rng(exact ? 11 : 5);
    const std::vector<Ref<BiLevelBitmap>> sources = BatchPages(rng);
    Ref<SymbolBatch> batch = exact ? ExactBatch() : LossyBatch(0.9, 0.5);
    ASSERT_TRUE(batch);
    for (const Ref<BiLevelBitmap>& page : sources) ASSERT_TRUE(AddPageToBatch(*batch, *page));

    const Coded one = CodeOn(*batch, 1);
    ASSERT_EQ(one.pages.size(), sources.size());
    // More threads than streams too: the extra ones find no task.
    for (const int threads : {2, 4, 32}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const Coded many = CodeOn(*batch, threads);
      ASSERT_EQ(many.pages.size(), one.pages.size());
      EXPECT_EQ(StreamOf(*many.globals), StreamOf(*one.globals));
      for (size_t i = 0; i < many.pages.size(); ++i) {
        EXPECT_EQ(StreamOf(*many.pages[i].data), StreamOf(*one.pages[i].data)) << "page " << i;
        EXPECT_EQ(many.pages[i].width, one.pages[i].width);
        EXPECT_EQ(many.pages[i].height, one.pages[i].height);
      }
    }

    if (!HaveJbig2dec()) continue;
    const Coded four = CodeOn(*batch, 4);
    for (size_t i = 0; i < four.pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i));
      Ref<PageImage> decoded = DecodeWithJbig2dec(*four.globals, *four.pages[i].data);
      ASSERT_TRUE(decoded) << "jbig2dec refused the streams";
      // The exact route gives the source back; the lossy one what our renderer draws.
      Ref<BiLevelBitmap> expected =
          exact ? sources[i] : RenderPageSymbols(*batch->Pages()[i], *batch->Classifier());
      ASSERT_TRUE(expected);
      EXPECT_EQ(CountDifferences(*decoded, *expected), 0);
    }
  }
}

// A page whose text region names a class the dictionary lacks.
Ref<PageSymbols> UncodablePage(int32_t class_index) {
  Ref<PageSymbols> page = MakeRef<PageSymbols>(50, 40);
  SymbolInstance instance;
  instance.class_index = class_index;
  instance.x = instance.x0 = 4;
  instance.y = instance.y0 = 4;
  page->instances.push_back(instance);
  return page;
}

TEST(Jbig2BatchThreadsTest, AFailingPageFailsTheBatchWithTheFirstReason) {
  std::mt19937 rng(3);
  Ref<SymbolBatch> batch = ExactBatch();
  ASSERT_TRUE(batch);
  for (const Ref<BiLevelBitmap>& page : BatchPages(rng)) ASSERT_TRUE(AddPageToBatch(*batch, *page));
  const int32_t classes = batch->ClassCount();
  // Two pages fail, at positions 3 and 6; serial coding meets position 3 first.
  std::vector<Ref<PageSymbols>>& pages = batch->Pages();
  pages.insert(pages.begin() + 3, UncodablePage(classes + 100));
  pages.insert(pages.begin() + 6, UncodablePage(classes + 200));
  const std::string first = "symbol class " + std::to_string(classes + 100);

  for (const int threads : {1, 2, 4, 16}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // Repeated, so that the threads meet the failures in different orders.
    for (int run = 0; run < 20; ++run) {
      Ref<ByteBlock> globals = FixedByteBlock::Create(4);
      const ByteBlock* before = globals.get();
      std::vector<Jbig2CodedPage> coded(1);
      std::string error;
      ASSERT_FALSE(
          CodeSymbolBatch(*batch, &globals, &coded, &error, kExactRefinementTemplate, threads));
      EXPECT_EQ(error.rfind(first, 0), 0u) << error;
      EXPECT_EQ(globals.get(), before);
      EXPECT_EQ(coded.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace zendry
