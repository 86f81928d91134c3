// Batches through a real PdfWriter: how many globals streams a file gets,
// which image refers to which, the page tree's order, and the images read
// back from the file through jbig2dec.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pdf/image_encoders.h"
#include "pdf/pdf_types.h"
#include "pdf/pdf_writer.h"
#include "symbol_test_support.h"
#include "tests/pdf/pdf_writer_probe.h"

namespace zendry {
namespace {

using namespace symbols_test;

constexpr PdfRect kPage{0, 0, 300, 200};

// A mask of whole copies of a font's glyphs, so symbol coding loses nothing;
// `font` picks a set of shapes, `dots` adds pixels that are never symbols.
Ref<PageImage> Mask(int font, int glyphs, int dots, int w = 300, int h = 200) {
  Ref<PageImage> image = PageImage::Make(kKindBilevel, w, h, 0);
  std::mt19937 rng{uint32_t(font)};
  std::vector<std::vector<uint8_t>> shapes(6);
  for (auto& s : shapes) {
    s.resize(10 * 14);
    // A bar with a run of random length on every row: one component a glyph.
    for (int j = 0; j < 14; ++j) {
      const int run = 2 + int(rng() % 9);
      for (int i = 0; i < 10; ++i) s[size_t(j) * 10 + i] = i < run;
    }
  }
  int x = 4, y = 4;
  for (int g = 0; g < glyphs; ++g) {
    const auto& s = shapes[size_t(g * 7 + font) % shapes.size()];
    for (int j = 0; j < 14; ++j)
      for (int i = 0; i < 10; ++i) image->Row(y + j)[x + i] = s[size_t(j) * 10 + i];
    x += 14;
    if (x + 12 > w) {
      x = 4;
      y += 20;
    }
  }
  for (int d = 0; d < dots; ++d) image->Row(h - 3)[4 + 6 * d] = 1;
  return image;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every N of "<prefix>N 0 R" in the text.
std::vector<int> Refs(const std::string& text, const std::string& prefix) {
  std::vector<int> out;
  for (size_t at = text.find(" 0 R"); at != std::string::npos; at = text.find(" 0 R", at + 1)) {
    size_t b = at;
    while (b > 0 && std::isdigit(static_cast<unsigned char>(text[b - 1]))) --b;
    if (b == at || b < prefix.size() || text.compare(b - prefix.size(), prefix.size(), prefix)) {
      continue;
    }
    out.push_back(std::stoi(text.substr(b, at - b)));
  }
  return out;
}

struct PdfObjects {
  std::map<int, std::string> text;  // number → "N 0 obj" .. "endobj"
  std::string Stream(int n) const {
    const std::string& t = text.at(n);
    const size_t length = t.find("/Length ") + 8;
    const size_t at = t.find("stream\r\n") + 8;
    return t.substr(at, std::stoul(t.substr(length)));
  }
};

PdfObjects ReadObjects(const std::string& pdf) {
  PdfObjects out;
  const std::string head = " 0 obj\r\n";
  for (size_t at = pdf.find(head); at != std::string::npos; at = pdf.find(head, at + 1)) {
    size_t b = at;
    while (b > 0 && std::isdigit(static_cast<unsigned char>(pdf[b - 1]))) --b;
    if (b == at || (b > 0 && pdf[b - 1] != '\n')) continue;
    const size_t end = pdf.find("\r\nendobj", at);
    out.text[std::stoi(pdf.substr(b, at - b))] = pdf.substr(b, end - b);
  }
  return out;
}

// A real coder whose Code always fails, for the batch that cannot be written.
class FailingCoder final : public SymbolBatchCoder {
 public:
  FailingCoder() : inner_(MakeSymbolBatchCoder(0.95, 0.5, false, nullptr)) {}
  int32_t AddPage(const PageImage& image, std::string* e) override {
    return inner_->AddPage(image, e);
  }
  int32_t PageCount() const override { return inner_->PageCount(); }
  int32_t ClassCount() const override { return inner_->ClassCount(); }
  bool Code(Ref<ByteBlock>*, std::vector<Jbig2CodedPage>*, std::string* e) override {
    *e = "coding refused for the test";
    return false;
  }
  void Clear() override { inner_->Clear(); }

 private:
  Ref<SymbolBatchCoder> inner_;
};

Ref<SymbolBatchCoder> MakeFailingCoder(double, double, bool, std::string*) {
  return MakeRef<FailingCoder>();
}

struct BatchCase {
  const char* name;
  int mode, limit;
  // Per page, its masks as (font, glyphs, dots).
  std::vector<std::vector<std::array<int, 3>>> pages;
  int globals;  // globals streams expected in the file
  bool fail = false;
};

// gtest names the case instead of dumping its bytes.
void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.name << " (mode " << c.mode << ", limit " << c.limit << ", " << c.pages.size()
      << " pages, " << c.globals << " globals" << (c.fail ? ", coding fails" : "") << ")";
}

class PdfBatchCases : public ::testing::TestWithParam<BatchCase> {};

TEST_P(PdfBatchCases, WritesEveryPageInOrder) {
  const BatchCase& c = GetParam();
  const std::string path =
      ::testing::TempDir() + "/" + std::to_string(getpid()) + "_symbols_pdf_" + c.name + ".pdf";
  std::vector<std::vector<Ref<PageImage>>> masks;
  bool flushed = false, closed = false;
  {
    PdfWriter writer;
    writer.Settings() = ConversionDefaults();
    writer.Settings().BatchMode = c.mode;
    writer.Settings().BatchSymbolLimit = c.limit;
    if (c.fail) {
      ImageEncoders encoders;
      encoders.symbol_batch = &MakeFailingCoder;
      writer.SetImageEncoders(encoders);
    }
    ASSERT_TRUE(writer.Open(path, nullptr, nullptr, 6, 1));
    for (const auto& page : c.pages) {
      ASSERT_TRUE(writer.BeginPage(kPage, {}));
      masks.emplace_back();
      for (const auto& m : page) {
        masks.back().push_back(Mask(m[0], m[1], m[2]));
        ASSERT_TRUE(writer.PlaceImage(masks.back().back().get(), kPage, 1)) << writer.LastError();
      }
      writer.EndPage();
    }
    flushed = writer.FlushBatch(true);
    if (!flushed) {
      EXPECT_NE(writer.LastError().find("coding refused"), std::string::npos);
    }
    closed = writer.Close();
  }
  const std::string pdf = ReadAll(path);
  std::filesystem::remove(path);
  EXPECT_EQ(flushed, !c.fail);
  EXPECT_EQ(closed, !c.fail);
  if (c.fail) return;

  PdfObjects objects = ReadObjects(pdf);
  std::set<int> globals;
  for (const auto& [n, t] : objects.text) {
    for (int g : Refs(t, "/JBIG2Globals ")) globals.insert(g);
  }
  EXPECT_EQ(int(globals.size()), c.globals);

  // The page tree lists the pages in order; each shows its own masks.
  int pages_object = 0;
  for (const auto& [n, t] : objects.text) {
    if (t.find("/Type /Pages") != std::string::npos) pages_object = n;
  }
  ASSERT_NE(pages_object, 0);
  const std::string& tree = objects.text[pages_object];
  const std::string kids = tree.substr(tree.find("/Kids"));
  std::vector<int> page_objects = Refs(kids.substr(0, kids.find(']')), "");
  ASSERT_EQ(page_objects.size(), c.pages.size());
  int image_number = 0;
  for (size_t p = 0; p < page_objects.size(); ++p) {
    const std::string& page = objects.text[page_objects[p]];
    for (size_t m = 0; m < masks[p].size(); ++m, ++image_number) {
      SCOPED_TRACE("page " + std::to_string(p) + " mask " + std::to_string(m));
      const std::vector<int> im = Refs(page, "/Im" + std::to_string(image_number) + " ");
      ASSERT_EQ(im.size(), 1u);
      const std::string& image = objects.text[im[0]];
      const std::vector<int> g = Refs(image, "/JBIG2Globals ");
      ASSERT_EQ(g.size(), 1u);
      if (!HaveJbig2dec()) continue;
      Ref<PageImage> decoded =
          test::DecodeWithJbig2dec({objects.Stream(g[0]), objects.Stream(im[0])});
      ASSERT_TRUE(decoded);
      Ref<BiLevelBitmap> source = BitmapFromPageImage(*masks[p][m]);
      EXPECT_EQ(CountDifferences(*decoded, *source), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Batches, PdfBatchCases,
    ::testing::Values(
        BatchCase{"one_batch", 1, 600, {{{1, 30, 0}}, {{1, 40, 2}}, {{1, 20, 0}}}, 1},
        BatchCase{"mode_0", 0, 600, {{{1, 30, 0}}, {{2, 30, 0}}, {{3, 10, 1}}}, 3},
        // Each font brings 6 classes: more than 8 ends a batch.
        BatchCase{"low_limit", 1, 8, {{{1, 30, 0}}, {{2, 30, 0}}, {{3, 30, 0}}, {{1, 30, 0}}}, 2},
        BatchCase{"two_images", 1, 600, {{{1, 30, 0}, {2, 12, 3}}, {{1, 5, 0}}}, 1},
        BatchCase{"no_candidates", 1, 600, {{{1, 0, 9}}, {{1, 12, 0}}}, 1},
        // One class: SBSYMCODELEN 0, no IAID bits.
        BatchCase{"single_symbol", 0, 600, {{{1, 1, 0}}, {{2, 3, 0}}}, 2},
        BatchCase{"blank", 0, 600, {{{1, 0, 0}}, {{1, 6, 0}}}, 2},
        BatchCase{"fails", 1, 600, {{{1, 30, 0}}, {{1, 10, 0}}}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The file a writer makes of these pages with its batches coded on `threads`.
std::string WriteWithThreads(const std::vector<std::vector<std::array<int, 3>>>& pages, int mode,
                             int limit, int threads) {
  const std::string path = ::testing::TempDir() + "/" + std::to_string(getpid()) +
                           "_symbols_pdf_threads" + std::to_string(threads) + ".pdf";
  {
    PdfWriter writer;
    writer.Settings() = ConversionDefaults();
    writer.Settings().BatchMode = mode;
    writer.Settings().BatchSymbolLimit = limit;
    writer.Settings().BatchThreads = threads;
    EXPECT_TRUE(writer.Open(path, nullptr, nullptr, 6, 1));
    for (const auto& page : pages) {
      EXPECT_TRUE(writer.BeginPage(kPage, {}));
      for (const auto& m : page) {
        Ref<PageImage> mask = Mask(m[0], m[1], m[2]);
        EXPECT_TRUE(writer.PlaceImage(mask.get(), kPage, 1)) << writer.LastError();
      }
      writer.EndPage();
    }
    EXPECT_TRUE(writer.FlushBatch(true)) << writer.LastError();
    EXPECT_TRUE(writer.Close());
  }
  const std::string pdf = ReadAll(path);
  std::filesystem::remove(path);
  return pdf;
}

// Batches coded on threads, their used candidates and flushed batches freed
// on the coder's own thread, and the next batch started afresh: the file of
// one thread, batch after batch.
TEST(PdfBatchTest, ThreadsWriteTheFileOfOne) {
  const std::vector<std::vector<std::array<int, 3>>> pages = {
      {{1, 30, 0}}, {{2, 30, 2}}, {{3, 30, 0}, {1, 12, 3}},
      {{1, 30, 0}}, {{4, 25, 1}}, {{2, 8, 0}}};
  for (const auto& [mode, limit] : {std::pair{1, 8}, std::pair{0, 600}, std::pair{1, 600}}) {
    SCOPED_TRACE("mode " + std::to_string(mode) + ", limit " + std::to_string(limit));
    const std::string one = WriteWithThreads(pages, mode, limit, 1);
    ASSERT_NE(one.find("JBIG2Globals"), std::string::npos);
    for (const int threads : {2, 4}) {
      EXPECT_TRUE(WriteWithThreads(pages, mode, limit, threads) == one) << threads << " threads";
    }
  }
}

// A forced flush with nothing buffered writes no globals and still hands on
// the pages that wait for nothing.
TEST(PdfBatchTest, ForcedFlushWithNothingBuffered) {
  const std::string path =
      ::testing::TempDir() + "/" + std::to_string(getpid()) + "_symbols_pdf_nothing.pdf";
  {
    PdfWriter writer;
    writer.Settings() = ConversionDefaults();
    ASSERT_TRUE(writer.Open(path, nullptr, nullptr, 6, 1));
    ASSERT_TRUE(writer.BeginPage(kPage, {}));
    writer.EndPage();
    EXPECT_TRUE(writer.FlushBatch(true));
    EXPECT_TRUE((PdfWriterProbe::PendingPages(writer) == 0));
    EXPECT_TRUE(writer.Close());
  }
  const std::string pdf = ReadAll(path);
  std::filesystem::remove(path);
  EXPECT_EQ(pdf.find("JBIG2"), std::string::npos);
  EXPECT_NE(pdf.find("/Count 1"), std::string::npos);
}

}  // namespace
}  // namespace zendry
