// The symbol dictionary and text regions: the coded values read back with an
// independent decoder, the layout rules, and whole batches through jbig2dec
// back to exactly what our renderer draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/bilevel/jbig2_batch.h"
#include "codecs/bilevel/jbig2_integer_encoder.h"
#include "codecs/bilevel/jbig2_symbol_dictionary.h"
#include "codecs/bilevel/jbig2_text_region.h"
#include "codecs/bilevel/symbol_renderer.h"
#include "symbol_test_support.h"

namespace zendry {
namespace {

using namespace symbols_test;

Ref<BiLevelBitmap> RandomGlyph(std::mt19937& rng, int w, int h) {
  Ref<BiLevelBitmap> b = BiLevelBitmap::CreateCleared(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixel(x, y, rng() % 2);
  b->SetPixel(0, 0, 1);
  return b;
}

Ref<ConnectedComponent> Component(Ref<BiLevelBitmap> b, int x0, int y0) {
  return Ref<ConnectedComponent>::Adopt(
      new ConnectedComponent(b, x0, y0, x0 + b->Width() - 1, y0 + b->Height() - 1));
}

// A batch whose classes are these shapes, one class each (a match threshold of 1 keeps
// random shapes apart), with no page.
Ref<SymbolBatch> BatchOfClasses(const std::vector<Ref<BiLevelBitmap>>& shapes) {
  Ref<SymbolBatch> batch = MakeRef<SymbolBatch>();
  batch->Setup(MakeRef<SymbolClassifier>(1.0, 0.0), 9999, 9999);
  std::vector<Ref<ConnectedComponent>> components;
  for (size_t i = 0; i < shapes.size(); ++i) components.push_back(Component(shapes[i], 0, 0));
  std::vector<SymbolInstance> ignored;
  batch->Classifier()->Classify(components, &ignored);
  return batch;
}

// A page of these (class, x, y) placements.
Ref<PageSymbols> PageOf(const SymbolBatch& c, int w, int h,
                        const std::vector<std::array<int, 3>>& placed) {
  Ref<PageSymbols> page = MakeRef<PageSymbols>(w, h);
  for (const auto& p : placed) {
    SymbolInstance instance;
    instance.class_index = p[0];
    instance.x = instance.x0 = p[1];
    instance.y = instance.y0 = p[2];
    instance.bitmap = c.ClassBitmap(p[0]);
    page->instances.push_back(instance);
  }
  return page;
}

std::vector<uint8_t> Pixels(const BiLevelBitmap& b) {
  std::vector<uint8_t> p;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) p.push_back(uint8_t(b.GetPixel(x, y)));
  return p;
}

TEST(SymbolDictionaryTest, OrdersByHeightThenWidthAndCodesTheSteps) {
  std::mt19937 rng(7);
  Ref<SymbolBatch> c =
      BatchOfClasses({RandomGlyph(rng, 8, 10), RandomGlyph(rng, 5, 10), RandomGlyph(rng, 7, 12)});
  ASSERT_EQ(c->ClassCount(), 3);
  SymbolDictionary d;
  ASSERT_TRUE(d.BuildSymbolDictionary(*c));
  ASSERT_EQ(d.Size(), 3);
  EXPECT_EQ(d.Entries()[0].class_index, 1);
  EXPECT_EQ(d.Entries()[1].class_index, 0);
  EXPECT_EQ(d.Entries()[2].class_index, 2);
  EXPECT_EQ(d.IdOf(0), 1);
  EXPECT_EQ(d.IdOf(1), 0);
  EXPECT_EQ(d.IdOf(2), 2);

  Ref<ByteBlock> globals;
  ASSERT_TRUE(d.WriteSymbolDictionary(&globals));
  ASSERT_TRUE(globals);
  std::vector<ParsedSegment> segments = ParseSegments(*globals);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].number, 0u);
  EXPECT_EQ(segments[0].type, 0);
  EXPECT_EQ(segments[0].page, 0u);
  EXPECT_EQ(globals->Data()[4] & 0x80, 0);  // no deferred non-retain
  const std::vector<uint8_t>& data = segments[0].data;
  const std::vector<uint8_t> head = {0, 0, 0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 10), head);
  EXPECT_EQ(data[data.size() - 2], 0xFF);
  EXPECT_EQ(data[data.size() - 1], 0xAC);

  DecodedDictionary decoded = DecodeDictionary(data);
  EXPECT_EQ(decoded.exported, 3u);
  EXPECT_EQ(decoded.fresh, 3u);
  const std::vector<std::string> expect = {"IADH 10", "IADW 5", "IADW 3", "OOB",   "IADH 2",
                                           "IADW 7",  "OOB",    "IAEX 0", "IAEX 3"};
  EXPECT_EQ(decoded.values, expect);
  ASSERT_EQ(decoded.symbols.size(), 3u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(decoded.symbols[p].pixels, Pixels(*c->ClassBitmap(d.Entries()[p].class_index))) << p;
  }
}

TEST(SymbolDictionaryTest, EmptyDictionaryStillClosesAndExports) {
  Ref<SymbolBatch> c = BatchOfClasses({});
  SymbolDictionary d;
  ASSERT_TRUE(d.BuildSymbolDictionary(*c));
  Ref<ByteBlock> globals;
  ASSERT_TRUE(d.WriteSymbolDictionary(&globals));
  ASSERT_TRUE(globals);
  std::vector<ParsedSegment> segments = ParseSegments(*globals);
  ASSERT_EQ(segments.size(), 1u);
  DecodedDictionary decoded = DecodeDictionary(segments[0].data);
  EXPECT_EQ(decoded.exported, 0u);
  EXPECT_EQ(decoded.fresh, 0u);
  EXPECT_EQ(decoded.values, (std::vector<std::string>{"OOB", "IAEX 0", "IAEX 0"}));
  // Writing before building is refused.
  std::string error;
  Ref<ByteBlock> none;
  EXPECT_FALSE(SymbolDictionary().WriteSymbolDictionary(&none, &error));
  EXPECT_FALSE(error.empty());
}

TEST(TextRegionTest, SymbolCodeLength) {
  const std::pair<int, int> cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {600, 10}};
  for (auto [n, len] : cases) EXPECT_EQ(SymbolCodeLength(n), len) << n;
}

TEST(TextRegionTest, FlagBytes) {
  const uint16_t flags = TextRegionFlags(2, -1);
  EXPECT_EQ((flags >> 2) & 3, 2);
  EXPECT_EQ((flags >> 4) & 3, 1);
  EXPECT_EQ((flags >> 10) & 0x1F, 0x1F);
  EXPECT_EQ(flags & ~((3 << 2) | (3 << 4) | (0x1F << 10)), 0);
  EXPECT_EQ(TextRegionFlags(3, 15), (3 << 2) | (1 << 4) | (15 << 10));
}

struct TextCase {
  const char* name;
  std::vector<std::array<int, 3>> placed;  // class, x, y
  int log_strips;
  int ds_offset;
  std::vector<int64_t> iadt;  // empty: not checked
  size_t lines;
};

// gtest names the case instead of dumping its bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name << " (" << c.placed.size() << " placed, LOGSBSTRIPS " << c.log_strips
      << ", SBDSOFFSET " << c.ds_offset << ", " << c.lines << " lines)";
}

// Classes: 0 is 6 × 10, 1 is 4 × 4, 2 is 5 × 10, 3 is 3 × 2.
class TextRegionCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextRegionCases, LayoutAndCodedPlacements) {
  const TextCase& c = GetParam();
  std::mt19937 rng(11);
  Ref<SymbolBatch> batch = BatchOfClasses({RandomGlyph(rng, 6, 10), RandomGlyph(rng, 4, 4),
                                           RandomGlyph(rng, 5, 10), RandomGlyph(rng, 3, 2)});
  ASSERT_EQ(batch->ClassCount(), 4);
  SymbolDictionary d;
  ASSERT_TRUE(d.BuildSymbolDictionary(*batch));
  Ref<PageSymbols> page = PageOf(*batch, 200, 120, c.placed);
  TextRegionLayout layout;
  ASSERT_TRUE(LayoutTextRegion(d, *page, &layout));
  EXPECT_EQ(layout.log_strips, c.log_strips);
  EXPECT_EQ(layout.strips, 1 << c.log_strips);
  EXPECT_EQ(layout.ds_offset, c.ds_offset);
  EXPECT_EQ(layout.lines.size(), c.lines);

  Ref<ByteStream> stream = MakeRef<ByteStream>();
  ASSERT_TRUE(WriteTextRegion(stream.get(), d, *page));
  std::vector<ParsedSegment> segments = ParseSegments(stream->Data(), stream->Length());
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].number, 3u);
  EXPECT_EQ(segments[0].type, 6);
  EXPECT_EQ(segments[0].referred, std::vector<uint32_t>{0});
  std::vector<int> widths;
  for (const DictionaryEntry& e : d.Entries()) widths.push_back(e.width);
  DecodedText text = DecodeTextRegion(segments[0].data, widths);
  EXPECT_EQ(text.flags, TextRegionFlags(c.log_strips, c.ds_offset));
  if (!c.iadt.empty()) {
    EXPECT_EQ(text.iadt, c.iadt);
  }
  ASSERT_EQ(text.placed.size(), c.placed.size());
  // Every placement comes back, in strip order rather than page order.
  std::multiset<std::tuple<int64_t, int64_t, uint32_t>> want, got;
  for (const auto& p : c.placed) want.insert({p[1], p[2], uint32_t(d.IdOf(p[0]))});
  for (const auto& p : text.placed) got.insert({p.x, p.y, p.id});
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextRegionCases,
    ::testing::Values(
        // One line: P = 0, so two-row strips; gaps of 3 give SBDSOFFSET 6 / 1.
        TextCase{"one_line", {{0, 10, 40}, {0, 18, 40}, {2, 26, 41}}, 1, 6, {}, 1},
        // Tops 37 and 47 over three records: P = 3, strips of 4; the first
        // IADT is -(37 / 4) = -9, so STRIPT 36, then DT 0 and DT 2.
        TextCase{"first_strip", {{0, 10, 37}, {0, 30, 37}, {2, 50, 47}}, 2, 7, {-9, 0, 2}, 2},
        // Wide gaps on one line and overlapping neighbours on the other: the
        // mean spacing is 11, so the second line codes IADS -14 (sign 1).
        TextCase{"overlap", {{0, 10, 20}, {0, 40, 20}, {0, 10, 60}, {0, 12, 60}}, 3, 11, {}, 2},
        // A short symbol reaching below the band joins it and grows the box;
        // the line of a flatter one nested in that box is merged into it.
        TextCase{"nested", {{0, 10, 20}, {1, 30, 28}, {3, 50, 30}, {2, 70, 60}}, 3, 15, {}, 2},
        // A symbol above the page's top edge.
        TextCase{"negative", {{0, -3, -2}, {2, 20, 50}, {1, 40, 80}}, 3, 0, {}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextRegionTest, RefusesPagesItCannotCode) {
  std::mt19937 rng(3);
  Ref<SymbolBatch> batch = BatchOfClasses({RandomGlyph(rng, 5, 5)});
  SymbolDictionary d;
  ASSERT_TRUE(d.BuildSymbolDictionary(*batch));
  Ref<ByteStream> stream = MakeRef<ByteStream>();
  std::string error;
  EXPECT_FALSE(WriteTextRegion(stream.get(), d, *PageOf(*batch, 20, 20, {}), &error));
  EXPECT_FALSE(WriteTextRegion(stream.get(), d, *PageOf(*batch, 20, 20, {{4, 0, 0}}), &error));
  EXPECT_FALSE(error.empty());
}

// Codes a batch and checks every page through jbig2dec against our renderer;
// the total of pixels where the render differs from the source pages.
void ExpectBatchDecodes(SymbolBatch& batch, const std::vector<Ref<BiLevelBitmap>>& sources,
                        const std::string& name, int64_t* source_differences = nullptr) {
  Ref<ByteBlock> globals;
  std::vector<Jbig2CodedPage> pages;
  std::string error;
  ASSERT_TRUE(CodeSymbolBatch(batch, &globals, &pages, &error)) << error;
  ASSERT_EQ(pages.size(), batch.Pages().size());
  int64_t differences = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(name + " page " + std::to_string(i));
    Ref<BiLevelBitmap> render = RenderPageSymbols(*batch.Pages()[i], *batch.Classifier());
    ASSERT_TRUE(render);
    Ref<PageImage> decoded = DecodeWithJbig2dec(*globals, *pages[i].data);
    ASSERT_TRUE(decoded) << "jbig2dec refused the streams";
    EXPECT_EQ(CountDifferences(*decoded, *render), 0);
    if (i < sources.size()) {
      for (int y = 0; y < render->Height(); ++y)
        for (int x = 0; x < render->Width(); ++x)
          differences += render->GetPixel(x, y) != sources[i]->GetPixel(x, y);
    }
  }
  if (source_differences) *source_differences = differences;
}

TEST(Jbig2BatchOracleTest, SyntheticBatchDecodesToOurRender) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  std::mt19937 rng(99);
  const std::vector<Ref<BiLevelBitmap>> font = SyntheticFont(rng);
  Ref<SymbolBatch> batch = LossyBatch(0.95, 0.5);
  ASSERT_TRUE(batch);
  std::vector<Ref<BiLevelBitmap>> sources;
  for (int p = 0; p < 3; ++p) {
    sources.push_back(SyntheticPage(rng, font, 301 + p * 13, 203));
    ASSERT_TRUE(AddPageToBatch(*batch, *sources.back()));
  }
  // A blank page and one with only dots share the batch.
  sources.push_back(BiLevelBitmap::CreateCleared(50, 40));
  ASSERT_TRUE(AddPageToBatch(*batch, *sources.back()));
  Ref<BiLevelBitmap> dots = BiLevelBitmap::CreateCleared(50, 40);
  dots->SetPixel(3, 3, 1);
  dots->SetPixel(30, 20, 1);
  sources.push_back(dots);
  ASSERT_TRUE(AddPageToBatch(*batch, *dots));
  EXPECT_LT(batch->ClassCount(), 200);
  ExpectBatchDecodes(*batch, sources, "synthetic");

  Ref<ByteBlock> globals;
  std::vector<Jbig2CodedPage> pages;
  ASSERT_TRUE(CodeSymbolBatch(*batch, &globals, &pages));
  EXPECT_EQ(ParseSegments(*pages[3].data).size(), 1u);  // page information only
  std::vector<ParsedSegment> dot_segments = ParseSegments(*pages[4].data);
  ASSERT_EQ(dot_segments.size(), 2u);
  EXPECT_EQ(dot_segments[1].type, 38);  // the residual alone

  // Cleared, the batch refuses to code and starts its classes again at 0.
  batch->Clear();
  EXPECT_EQ(batch->ClassCount(), 0);
  std::string error;
  EXPECT_FALSE(CodeSymbolBatch(*batch, &globals, &pages, &error));
  EXPECT_FALSE(error.empty());
}

// The exact route on the same kind of pages: every page decodes to exactly
// its source, with refined instances among them.
TEST(Jbig2BatchOracleTest, SyntheticBatchDecodesExactly) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  std::mt19937 rng(7);
  const std::vector<Ref<BiLevelBitmap>> font = SyntheticFont(rng);
  Ref<SymbolBatch> batch = ExactBatch();
  ASSERT_TRUE(batch);
  std::vector<Ref<BiLevelBitmap>> sources;
  for (int p = 0; p < 3; ++p) {
    sources.push_back(SyntheticPage(rng, font, 301 + p * 13, 203));
    ASSERT_TRUE(AddPageToBatch(*batch, *sources.back()));
  }
  int refined = 0;
  for (const SymbolInstance& instance : batch->Pages()[0]->instances) {
    int32_t parent = 0, dx = 0, dy = 0;
    refined += batch->Classifier()->Refinement(instance.class_index, &parent, &dx, &dy);
  }
  EXPECT_GT(refined, 0);
  int64_t differences = -1;
  ExpectBatchDecodes(*batch, sources, "synthetic-exact", &differences);
  EXPECT_EQ(differences, 0);
}

std::vector<std::string> CorpusScans() {
  std::vector<std::string> out;
  const std::filesystem::path dir = std::filesystem::path(ZENDRY_CORPUS_DIR) / "scans";
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".tif") out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Codes the 300-dpi bi-level scans of the corpus as one batch.
void ExpectScansDecode(Ref<SymbolBatch> batch, bool exact) {
  std::vector<Ref<BiLevelBitmap>> sources;
  int64_t pixels = 0;
  for (const std::string& path : CorpusScans()) {
    float dpi = 0;
    std::vector<Ref<PageImage>> images = ReadBilevelTiff(path, &dpi);
    if (images.empty() || dpi != 300) continue;
    for (const Ref<PageImage>& image : images) {
      std::string error;
      ASSERT_TRUE(AddPageImageToBatch(*batch, *image, &error)) << path << ": " << error;
      sources.push_back(BitmapFromPageImage(*image));
      pixels += int64_t{image->Width()} * image->Height();
    }
  }
  ASSERT_GE(sources.size(), 4u) << "no 300-dpi bi-level scans found";
  int64_t differences = -1;
  ExpectBatchDecodes(*batch, sources, "scan", &differences);
  // Symbol substitution is lossy, but only slightly; refinement is exact.
  if (exact) {
    EXPECT_EQ(differences, 0);
  } else {
    EXPECT_LT(differences, pixels / 500);
  }
}

// The 300-dpi bi-level scans of the corpus as one batch of each symbol
// route: the lossy one only slightly off its source, the exact one exact.
TEST(Jbig2BatchOracleTest, CorpusScansDecodeToOurRender) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  if (!std::filesystem::is_directory(std::string(ZENDRY_CORPUS_DIR) + "/scans")) {
    GTEST_SKIP() << "corpus not found at " << ZENDRY_CORPUS_DIR;
  }
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "jbig2-exact" : "jbig2");
    ExpectScansDecode(exact ? ExactBatch() : LossyBatch(0.95, 0.5), exact);
  }
}

// Several DjVu book pages rendered bitonal, one exact batch.
TEST(Jbig2BatchOracleTest, BookPagesDecodeExactly) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  const std::string book = std::string(ZENDRY_CORPUS_DIR) + "/djvu/djvujs/malliavin.djvu";
  if (!std::filesystem::exists(book) || std::system("command -v ddjvu >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs ddjvu and " << book;
  }
  Ref<SymbolBatch> batch = ExactBatch();
  std::vector<Ref<BiLevelBitmap>> sources;
  const std::string pbm = ::testing::TempDir() + "/" + std::to_string(getpid()) + "_book.pbm";
  for (int n = 1; n <= 20; ++n) {
    const std::string command = "ddjvu -format=pbm -mode=black -page=" + std::to_string(n) + " '" +
                                book + "' '" + pbm + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string error;
    Ref<PageImage> image = ReadPnm(pbm, &error);
    ASSERT_TRUE(image) << error;
    ASSERT_TRUE(AddPageImageToBatch(*batch, *image, &error)) << error;
    sources.push_back(BitmapFromPageImage(*image));
  }
  std::remove(pbm.c_str());
  int64_t differences = -1;
  ExpectBatchDecodes(*batch, sources, "book", &differences);
  EXPECT_EQ(differences, 0);
}

// Several pages in one font, made with ImageMagick and the DejaVu fonts: the
// pages share most of their classes.
TEST(Jbig2BatchOracleTest, MultiPageTiffInOneFontSharesItsClasses) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  if (!std::filesystem::exists(font) || std::system("command -v convert >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "convert or the DejaVu fonts are missing";
  }
  // Other test processes may run this at the same time: the name carries ours.
  const std::string tif =
      ::testing::TempDir() + "/" + std::to_string(getpid()) + "_symbols_font_pages.tif";
  std::string command = "convert -density 300";
  const char* lines[] = {"Pack my box with five dozen liquor jugs, said the quiet judge.",
                         "The quick brown fox jumps over the lazy dog; sphinx of black quartz.",
                         "How vexingly quick daft zebras jump! Jackdaws love my big sphinx.",
                         "Waltz, bad nymph, for quick jigs vex. 0123456789 (a+b) = c."};
  for (int p = 0; p < 3; ++p) {
    command += " \\( -size 1700x900 xc:white -font " + std::string(font) + " -pointsize 11";
    for (int l = 0; l < 8; ++l) {
      command += " -annotate +" + std::to_string(80 + 7 * p) + "+" + std::to_string(120 + l * 95) +
                 " '" + lines[(l + p) % 4] + "'";
    }
    command += " \\)";
  }
  command += " -threshold 50% -monochrome -compress Group4 '" + tif + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<Ref<PageImage>> images = ReadBilevelTiff(tif);
  std::remove(tif.c_str());
  ASSERT_EQ(images.size(), 3u);
  Ref<SymbolBatch> batch = LossyBatch(0.95, 0.5);
  std::vector<Ref<BiLevelBitmap>> sources;
  std::vector<int32_t> classes;
  size_t instances = 0;
  for (const Ref<PageImage>& image : images) {
    ASSERT_TRUE(AddPageImageToBatch(*batch, *image));
    sources.push_back(BitmapFromPageImage(*image));
    classes.push_back(batch->ClassCount());
    instances += batch->Pages().back()->instances.size();
  }
  EXPECT_GT(instances, 600u);
  // Later pages bring far fewer new classes than the first.
  EXPECT_LT(classes[2] - classes[1], classes[0] / 2);
  int64_t differences = 0;
  ExpectBatchDecodes(*batch, sources, "font", &differences);
  EXPECT_LT(differences, int64_t{1700} * 900 * 3 / 1000);

  // The exact route shares the font as well, and loses nothing.
  Ref<SymbolBatch> exact = ExactBatch();
  for (const Ref<PageImage>& image : images) ASSERT_TRUE(AddPageImageToBatch(*exact, *image));
  EXPECT_LT(exact->ClassCount(), classes[2] * 2);
  differences = -1;
  ExpectBatchDecodes(*exact, sources, "font-exact", &differences);
  EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace zendry
