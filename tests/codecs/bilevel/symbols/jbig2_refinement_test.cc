// Refinement coding: refinement region segments through our test decoder
// and jbig2dec for both templates with typical prediction on and off, the
// exact classifier's choice per instance (as it is, refined with its offset,
// or a new symbol) with whole pages through jbig2dec back to exactly their
// pixels, and our test decoder held to jbig2dec on the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/bilevel/jbig2_batch.h"
#include "codecs/bilevel/jbig2_generic_region.h"
#include "codecs/bilevel/jbig2_refinement_region.h"
#include "codecs/bilevel/jbig2_segments.h"
#include "jbig2_test_decoder.h"
#include "symbol_test_support.h"

namespace zendry {
namespace {

using namespace symbols_test;

// A ring with a bar: one 8-connected shape with a hole, 14 × 18.
Ref<BiLevelBitmap> Glyph() {
  Ref<BiLevelBitmap> g = BiLevelBitmap::CreateCleared(14, 18);
  for (int y = 0; y < 18; ++y) {
    for (int x = 0; x < 14; ++x) {
      const bool ring = x < 3 || x > 10 || y < 3 || y > 14;
      const bool bar = y >= 8 && y <= 9;
      g->SetPixel(x, y, ring || bar);
    }
  }
  return g;
}

// The glyph with one more pixel inside its upper hole.
Ref<BiLevelBitmap> OnePixelMore() {
  Ref<BiLevelBitmap> g = Glyph();
  g->SetPixel(3, 3, 1);
  return g;
}

// The glyph one pixel right and down, with a short stroke left of it and a
// dot above: its best reference offset is (1, 1).
Ref<BiLevelBitmap> ShiftedWithStrokes() {
  Ref<BiLevelBitmap> base = Glyph();
  Ref<BiLevelBitmap> g = BiLevelBitmap::CreateCleared(15, 19);
  Blit(*g, *base, 0, 0, 14, 18, 1, 1, CombineOp::kOr);
  for (int y = 6; y < 12; ++y) g->SetPixel(0, y, 1);
  g->SetPixel(6, 0, 1);
  return g;
}

// The glyph with both holes filled: too far from it to refine.
Ref<BiLevelBitmap> Filled() {
  Ref<BiLevelBitmap> g = BiLevelBitmap::CreateCleared(14, 18);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 14; ++x) g->SetPixel(x, y, 1);
  return g;
}

Ref<BiLevelBitmap> PageWith(const BiLevelBitmap& a, const BiLevelBitmap& b, int w = 64,
                            int h = 40) {
  Ref<BiLevelBitmap> page = BiLevelBitmap::CreateCleared(w, h);
  Blit(*page, a, 0, 0, a.Width(), a.Height(), 4, 6, CombineOp::kOr);
  Blit(*page, b, 0, 0, b.Width(), b.Height(), 34, 9, CombineOp::kOr);
  return page;
}

int64_t Differences(const PageImage& decoded, const BiLevelBitmap& page) {
  return CountDifferences(decoded, page);
}

struct RegionCase {
  const char* name;
  std::function<Ref<BiLevelBitmap>()> target;
};

// A page holding the reference, then an immediate refinement region that
// turns it into the target (the page itself is the reference).
TEST(RefinementRegionTest, DecodesForBothTemplatesAndTypicalPrediction) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  const Ref<BiLevelBitmap> glyph = Glyph();
  const Ref<BiLevelBitmap> reference = PageWith(*glyph, *glyph);
  const RegionCase cases[] = {
      {"equal", [&] { return PageWith(*glyph, *glyph); }},
      {"one pixel", [&] { return PageWith(*glyph, *OnePixelMore()); }},
      {"shifted", [&] { return PageWith(*glyph, *ShiftedWithStrokes()); }},
      {"far", [&] { return PageWith(*Filled(), *ShiftedWithStrokes()); }},
  };
  for (const RegionCase& c : cases) {
    const Ref<BiLevelBitmap> target = c.target();
    for (int tpl = 0; tpl < 2; ++tpl) {
      for (int tpgron = 0; tpgron < 2; ++tpgron) {
        SCOPED_TRACE(std::string(c.name) + " template " + std::to_string(tpl) + " TPGRON " +
                     std::to_string(tpgron));
        Ref<ByteStream> stream = MakeRef<ByteStream>();
        std::string error;
        ASSERT_TRUE(WritePageInformation(stream.get(), 64, 40));
        ASSERT_TRUE(WriteGenericRegion(stream.get(), *reference, &error)) << error;
        ASSERT_TRUE(
            WriteRefinementRegion(stream.get(), 3, *target, *reference, tpl, tpgron != 0, &error))
            << error;
        Ref<ByteBlock> block = stream->DetachBlock();
        // Our own decoder reads every case; jbig2dec all but template 1
        // with TPGRON, whose SLTP context it takes from another pixel.
        Jbig2TestDecoder ours;
        std::string why;
        ASSERT_TRUE(
            ours.Decode(std::vector<uint8_t>(block->Data(), block->Data() + block->Size()), &why))
            << why;
        int64_t wrong = 0;
        for (int y = 0; y < target->Height(); ++y)
          for (int x = 0; x < target->Width(); ++x)
            wrong += ours.Page().Get(x, y) != target->GetPixel(x, y);
        EXPECT_EQ(wrong, 0) << "our decoder";
        if (tpl == 1 && tpgron) continue;
        Ref<PageImage> decoded = DecodePageWithJbig2dec(*block);
        ASSERT_TRUE(decoded) << "jbig2dec refused the stream";
        EXPECT_EQ(Differences(*decoded, *target), 0) << "jbig2dec";
      }
    }
  }
}

TEST(RefinementRegionTest, RefusesWhatItCannotCode) {
  Ref<ByteStream> stream = MakeRef<ByteStream>();
  const Ref<BiLevelBitmap> glyph = Glyph();
  const Ref<BiLevelBitmap> wider = BiLevelBitmap::CreateCleared(15, 18);
  std::string error;
  EXPECT_FALSE(WriteRefinementRegion(stream.get(), 3, *glyph, *wider, 0, false, &error));
  EXPECT_NE(error.find("size"), std::string::npos) << error;
  EXPECT_FALSE(WriteRefinementRegion(stream.get(), 3, *glyph, *glyph, 2, false, &error));
  EXPECT_NE(error.find("template"), std::string::npos) << error;
  EXPECT_FALSE(WriteRefinementRegion(nullptr, 3, *glyph, *glyph, 0, false, &error));
  EXPECT_EQ(RefinementContextCount(0), 8192u);
  EXPECT_EQ(RefinementContextCount(1), 1024u);
  EXPECT_EQ(RefinementContextCount(2), 0u);
}

enum class Coded { kAsIs, kRefined, kNewSymbol };

struct InstanceCase {
  const char* name;
  std::function<Ref<BiLevelBitmap>()> second;  // the first instance is the glyph
  double refine_limit;
  Coded expect;
  int dx, dy;  // the reference's offset when refined
};

// A page of the glyph and a second shape: the exact classifier's choice for
// the second, the text region's flags, and jbig2dec's page, with each
// refinement template.
TEST(ExactTextRegionTest, EachInstanceAsItIsRefinedOrNew) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  const InstanceCase cases[] = {
      {"equal", Glyph, kExactRefineLimit, Coded::kAsIs, 0, 0},
      {"one pixel", OnePixelMore, kExactRefineLimit, Coded::kRefined, 0, 0},
      {"shifted by one in x and y", ShiftedWithStrokes, kExactRefineLimit, Coded::kRefined, 1, 1},
      {"much larger difference", Filled, kExactRefineLimit, Coded::kNewSymbol, 0, 0},
      // Where any difference costs more than a symbol, a new one is made.
      {"one pixel over a tiny limit", OnePixelMore, 0.001, Coded::kNewSymbol, 0, 0},
  };
  for (const InstanceCase& c : cases) {
    for (int tpl = 0; tpl < 2; ++tpl) {
      SCOPED_TRACE(std::string(c.name) + " template " + std::to_string(tpl));
      Ref<SymbolBatch> batch = ExactBatch(c.refine_limit);
      ASSERT_TRUE(batch);
      const Ref<BiLevelBitmap> page = PageWith(*Glyph(), *c.second());
      ASSERT_TRUE(AddPageToBatch(*batch, *page));
      ASSERT_EQ(batch->Pages()[0]->instances.size(), 2u);
      const SymbolInstance& second = batch->Pages()[0]->instances[1];
      int32_t parent = -1, dx = 0, dy = 0;
      const bool refined = batch->Classifier()->Refinement(second.class_index, &parent, &dx, &dy);
      switch (c.expect) {
        case Coded::kAsIs:
          EXPECT_EQ(second.class_index, 0);
          EXPECT_FALSE(refined);
          break;
        case Coded::kRefined:
          ASSERT_TRUE(refined);
          EXPECT_EQ(parent, 0);
          EXPECT_EQ(dx, c.dx);
          EXPECT_EQ(dy, c.dy);
          break;
        case Coded::kNewSymbol:
          EXPECT_EQ(second.class_index, 1);
          EXPECT_FALSE(refined);
          break;
      }
      Ref<ByteBlock> globals;
      std::vector<Jbig2CodedPage> pages;
      std::string error;
      ASSERT_TRUE(CodeSymbolBatch(*batch, &globals, &pages, &error, tpl)) << error;
      // The dictionary holds only what is not refined.
      const std::vector<ParsedSegment> dict = ParseSegments(*globals);
      ASSERT_EQ(dict.size(), 1u);
      EXPECT_EQ(ReadU32(dict[0].data, 10), c.expect == Coded::kNewSymbol ? 2u : 1u);
      for (const ParsedSegment& s : ParseSegments(*pages[0].data)) {
        if (s.type != kImmediateTextRegionType) continue;
        const uint16_t flags = uint16_t((s.data[17] << 8) | s.data[18]);
        EXPECT_TRUE(flags & 2);             // SBREFINE
        EXPECT_EQ((flags >> 15) & 1, tpl);  // SBRTEMPLATE
      }
      Ref<PageImage> decoded = DecodeWithJbig2dec(*globals, *pages[0].data);
      ASSERT_TRUE(decoded) << "jbig2dec refused the streams";
      EXPECT_EQ(Differences(*decoded, *page), 0);
    }
  }
}

// Rows wider than a 64-pixel word, refined at an offset: a ladder 140 wide
// and the same one pixel right and down with a stroke and a dot, so that
// the windows cross word edges on both sides of the reference.
TEST(ExactTextRegionTest, WideShapeRefinedAtAnOffset) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  Ref<BiLevelBitmap> ladder = BiLevelBitmap::CreateCleared(140, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 140; ++x) ladder->SetPixel(x, y, y < 2 || y > 9 || x % 7 < 2);
  Ref<BiLevelBitmap> variant = BiLevelBitmap::CreateCleared(141, 13);
  Blit(*variant, *ladder, 0, 0, 140, 12, 1, 1, CombineOp::kOr);
  for (int y = 4; y < 9; ++y) variant->SetPixel(0, y, 1);
  variant->SetPixel(100, 0, 1);
  Ref<BiLevelBitmap> page = BiLevelBitmap::CreateCleared(200, 40);
  Blit(*page, *ladder, 0, 0, 140, 12, 3, 2, CombineOp::kOr);
  Blit(*page, *variant, 0, 0, 141, 13, 50, 22, CombineOp::kOr);
  for (int tpl = 0; tpl < 2; ++tpl) {
    SCOPED_TRACE("template " + std::to_string(tpl));
    Ref<SymbolBatch> batch = ExactBatch();
    ASSERT_TRUE(AddPageToBatch(*batch, *page));
    ASSERT_EQ(batch->Pages()[0]->instances.size(), 2u);
    int32_t parent = -1, dx = 0, dy = 0;
    ASSERT_TRUE(batch->Classifier()->Refinement(batch->Pages()[0]->instances[1].class_index,
                                                &parent, &dx, &dy));
    EXPECT_EQ(dx, 1);
    EXPECT_EQ(dy, 1);
    Ref<ByteBlock> globals;
    std::vector<Jbig2CodedPage> pages;
    ASSERT_TRUE(CodeSymbolBatch(*batch, &globals, &pages, nullptr, tpl));
    Ref<PageImage> decoded = DecodeWithJbig2dec(*globals, *pages[0].data);
    ASSERT_TRUE(decoded) << "jbig2dec refused the streams";
    EXPECT_EQ(Differences(*decoded, *page), 0);
  }
}

// A second copy of a refined shape makes it a symbol: both copies are then
// shown as it is, and nothing is refined.
TEST(ExactTextRegionTest, RepeatedRefinedShapeBecomesASymbol) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  Ref<SymbolBatch> batch = ExactBatch();
  const Ref<BiLevelBitmap> glyph = Glyph(), variant = OnePixelMore();
  Ref<BiLevelBitmap> page = PageWith(*glyph, *variant, 96);
  Blit(*page, *variant, 0, 0, variant->Width(), variant->Height(), 70, 12, CombineOp::kOr);
  ASSERT_TRUE(AddPageToBatch(*batch, *page));
  const std::vector<SymbolInstance>& instances = batch->Pages()[0]->instances;
  ASSERT_EQ(instances.size(), 3u);
  EXPECT_EQ(instances[1].class_index, 1);
  EXPECT_EQ(instances[2].class_index, 1);
  int32_t parent = 0, dx = 0, dy = 0;
  EXPECT_FALSE(batch->Classifier()->Refinement(1, &parent, &dx, &dy));
  Ref<ByteBlock> globals;
  std::vector<Jbig2CodedPage> pages;
  ASSERT_TRUE(CodeSymbolBatch(*batch, &globals, &pages));
  EXPECT_EQ(ReadU32(ParseSegments(*globals)[0].data, 10), 2u);
  Ref<PageImage> decoded = DecodeWithJbig2dec(*globals, *pages[0].data);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(Differences(*decoded, *page), 0);
}

// Our refined page streams read by our own decoder as by jbig2dec.
TEST(Jbig2TestDecoderTest, ReadsOurExactBatches) {
  Ref<SymbolBatch> batch = ExactBatch();
  Ref<BiLevelBitmap> page = PageWith(*Glyph(), *ShiftedWithStrokes(), 96);
  Blit(*page, *OnePixelMore(), 0, 0, 14, 18, 66, 12, CombineOp::kOr);
  ASSERT_TRUE(AddPageToBatch(*batch, *page));
  for (int tpl = 0; tpl < 2; ++tpl) {
    Ref<ByteBlock> globals;
    std::vector<Jbig2CodedPage> pages;
    ASSERT_TRUE(CodeSymbolBatch(*batch, &globals, &pages, nullptr, tpl));
    std::vector<uint8_t> stream(globals->Data(), globals->Data() + globals->Size());
    stream.insert(stream.end(), pages[0].data->Data(),
                  pages[0].data->Data() + pages[0].data->Size());
    Jbig2TestDecoder decoder;
    std::string why;
    ASSERT_TRUE(decoder.Decode(stream, &why)) << why;
    EXPECT_TRUE(decoder.SawRefinement());
    const TestBitmap& got = decoder.Page();
    ASSERT_EQ(got.w, page->Width());
    ASSERT_EQ(got.h, page->Height());
    int64_t wrong = 0;
    for (int y = 0; y < got.h; ++y)
      for (int x = 0; x < got.w; ++x) wrong += got.Get(x, y) != page->GetPixel(x, y);
    EXPECT_EQ(wrong, 0) << "template " << tpl;
  }
}

// The corpus's single-page JBIG2 streams that use refinement (refined text
// instances, refinement aggregates, refinement regions): our decoder and
// jbig2dec give the same page. A stream either refuses is named, not failed.
TEST(Jbig2TestDecoderTest, CorpusRefinementStreamsMatchJbig2dec) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  const std::filesystem::path dir = std::filesystem::path(ZENDRY_CORPUS_DIR) / "jbig2";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  int compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".jb2" && ext != ".jbig2") continue;
    const std::string path = entry.path().string();
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    Jbig2TestDecoder ours;
    std::string why;
    const bool read = ours.Decode(data, &why);
    if (!ours.SawRefinement()) continue;
    SCOPED_TRACE(path);
    Ref<FixedByteBlock> block = FixedByteBlock::Create(data.size());
    ASSERT_TRUE(block);
    std::copy(data.begin(), data.end(), block->MutableData());
    Ref<PageImage> theirs = DecodePageWithJbig2dec(*block, false);
    if (!read || !theirs) {
      std::cout << "[ NOTE     ] " << path << ": "
                << (!read ? "our decoder: " + why : std::string("jbig2dec refuses it")) << "\n";
      continue;
    }
    ASSERT_EQ(theirs->Width(), ours.Page().w);
    ASSERT_EQ(theirs->Height(), ours.Page().h);
    int64_t wrong = 0;
    for (int y = 0; y < ours.Page().h; ++y)
      for (int x = 0; x < ours.Page().w; ++x)
        wrong += (theirs->Row(y)[x] != 0) != (ours.Page().Get(x, y) != 0);
    EXPECT_EQ(wrong, 0);
    ++compared;
  }
  EXPECT_GE(compared, 8);
}

}  // namespace
}  // namespace zendry
