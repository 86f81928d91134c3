// The text layer through the conversion, from a reader that gives text,
// links, page titles and metadata of its own: what poppler and MuPDF
// extract, where they find each word, the font they load, and text that
// no well-behaved reader would give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/conversion_job.h"
#include "tests/pdf/pdf_test_support.h"
#include "tests/support/pdf_text_tools.h"
#include "tests/support/pdfjs_install.h"

namespace zendry {
namespace {

using test::Quote;
using test::Sh;
using test::Squeezed;
using testing_support::ReadFile;
using testing_support::TempFile;

constexpr int32_t kWidth = 600, kHeight = 400;
constexpr double kDpi = 300;  // 0.24 points a pixel

// White 600×400 pages at 300 dpi, each with the text given for it.
class TextReader final : public DocumentReader {
 public:
  explicit TextReader(std::vector<PageText> pages) : pages_(std::move(pages)) {}
  int32_t Open(const std::string&) override { return 0; }
  int32_t PageCount() override { return static_cast<int32_t>(pages_.size()); }
  int32_t PageWidth(int32_t) override { return kWidth; }
  int32_t PageHeight(int32_t) override { return kHeight; }
  double ResolutionX(int32_t) override { return kDpi; }
  double ResolutionY(int32_t) override { return kDpi; }
  std::string LastError() const override { return {}; }
  Ref<PageImage> GetPage(int32_t, double) override {
    Ref<PageImage> image = PageImage::Make(kKindGrey, kWidth, kHeight, 0);
    std::memset(image->Pixels(), 255, static_cast<size_t>(image->Stride()) * kHeight);
    return image;
  }
  bool GetPageText(int32_t index, PageText* out) override {
    *out = pages_[index];
    return true;
  }

 private:
  std::vector<PageText> pages_;
};

class NullListener final : public JobListener {
 public:
  void Progress(int32_t) override {}
  void Finished(bool) override {}
};

// Converts the pages into `pdf`; false, with a failure added, when the job fails.
bool ConvertText(std::vector<PageText> pages, const std::string& pdf, bool keep_text = true) {
  ConversionJob job;
  job.SetPageSource(MakeRef<PageSource>(MakeRef<TextReader>(std::move(pages))));
  job.SetListener(MakeRef<NullListener>());
  job.SetDestination(pdf);
  job.SetKeepText(keep_text);
  if (!job.Start()) return false;
  job.Wait();
  EXPECT_EQ(job.LastOutcome(), JobOutcome::kDone) << job.LastError();
  return job.LastOutcome() == JobOutcome::kDone;
}

PageTextWord Word(const char16_t* text, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {text, {x0, y0, x1, y1}};
}

bool HaveTools() {
  return test::HaveTools("pdftotext pdffonts mutool qpdf fc-scan");
}

#define REQUIRE_TOOLS() \
  if (!HaveTools()) GTEST_SKIP() << "poppler-utils, mupdf-tools, qpdf or fontconfig missing"

PageText Scripts() {
  PageText text;
  text.lines.push_back({{Word(u"Привет", 10, 20, 200, 100), Word(u"λόγος", 220, 20, 400, 100)}});
  text.lines.push_back(
      {{Word(u"漢字", 10, 220, 300, 300), Word(u"end\U0001D11E", 320, 220, 590, 300)}});
  return text;
}

TEST(ConversionText, EveryScriptExtractsExactlyAtItsBoxes) {
  REQUIRE_TOOLS();
  TempFile pdf("scripts.pdf");
  // A page of one line too: MuPDF drops text whose glyphs' boxes span no
  // area, which empty glyphs on one baseline would.
  PageText one_line;
  one_line.lines.push_back({{Word(u"one", 50, 50, 120, 80), Word(u"line", 130, 50, 200, 80)}});
  ASSERT_TRUE(ConvertText({Scripts(), one_line}, pdf.path()));
  const std::string p = Quote(pdf.path());
  EXPECT_TRUE(test::QpdfClean(pdf.path()));
  EXPECT_EQ(Sh("pdftotext -raw " + p + " - | sed 's/ *$//'"),
            "Привет λόγος\n漢字 end𝄞\n\fone line\n\f");
  EXPECT_EQ(Squeezed(Sh("mutool draw -q -F txt -o - " + p + " 2>/dev/null")),
            "Приветλόγος漢字end𝄞oneline");
  const std::vector<test::WordBox> got = test::PopplerWords(pdf.path());
  ASSERT_EQ(got.size(), 6u);
  const PageText want = Scripts();
  size_t i = 0;
  for (const PageTextLine& line : want.lines) {
    for (const PageTextWord& w : line.words) {
      const double s = 72 / kDpi;
      const test::WordBox& g = got[i++];
      EXPECT_NEAR(g.x0, w.box.x0 * s, 1) << g.text;
      EXPECT_NEAR(g.y0, w.box.y0 * s, 1) << g.text;
      EXPECT_NEAR(g.x1, w.box.x1 * s, 1) << g.text;
      EXPECT_NEAR(g.y1, w.box.y1 * s, 1) << g.text;
    }
  }
  // Our own font, embedded, with a Unicode map; nothing taken from the system.
  const std::string fonts = Sh("pdffonts " + p);
  EXPECT_NE(fonts.find("CID TrueType      Identity-H       yes no  yes"), std::string::npos)
      << fonts;
  EXPECT_EQ(Sh("pdffonts " + p + " | tail -n +3 | wc -l"), "1\n");
  // FreeType (through fontconfig) reads the program we wrote as a TrueType font.
  const std::string dir = pdf.path() + ".font";
  const std::string scanned =
      Sh("mkdir -p " + Quote(dir) + " && cd " + Quote(dir) + " && mutool extract " + p +
         " >/dev/null 2>&1 && fc-scan --format '%{family} %{fontformat}' font-*.ttf; rm -rf " +
         Quote(dir));
  EXPECT_EQ(scanned, "ZendryText TrueType");
  EXPECT_EQ(Sh("mutool draw -q -o /dev/null " + p + " 2>&1 | grep -vi icc"), "");
}

// A viewer's search reads the text pdf.js gives: every word, in order,
// from a page of several scripts and a second page of its own.
TEST(ConversionText, PdfJsFindsEveryWord) {
  std::string why;
  const std::string& prefix = test::PdfJsPrefix(&why);
  if (prefix.empty()) GTEST_SKIP() << "pdf.js: " << why;
  PageText second;
  second.lines.push_back({{Word(u"searchable", 50, 50, 300, 90)}});
  TempFile pdf("pdfjs.pdf");
  ASSERT_TRUE(ConvertText({Scripts(), second}, pdf.path()));
  int status = 0;
  const std::string out = Sh("node " + Quote(ZENDRY_APP_TEST_SOURCE_DIR "/pdfjs_text.mjs") + " " +
                                 Quote(prefix) + " " + Quote(pdf.path()) + " 2>&1",
                             &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  EXPECT_EQ(Squeezed(out), "Приветλόγος漢字end𝄞page1searchablepage2");
}

// Leaving the text out gives exactly the file of the same pages without text.
TEST(ConversionText, TextLeftOutGivesTheFileWithoutText) {
  TempFile kept("kept.pdf"), left("left.pdf"), none("none.pdf");
  ASSERT_TRUE(ConvertText({Scripts(), Scripts()}, kept.path()));
  ASSERT_TRUE(ConvertText({Scripts(), Scripts()}, left.path(), false));
  ASSERT_TRUE(ConvertText({PageText(), PageText()}, none.path()));
  EXPECT_EQ(ReadFile(left.path()), ReadFile(none.path()));
  EXPECT_NE(ReadFile(kept.path()), ReadFile(none.path()));
  EXPECT_EQ(ReadFile(left.path()).find("FontFile2"), std::string::npos);
  // The text shows nothing: both renderers draw the pages as without it.
  if (!test::HaveTools("pdftoppm mutool")) GTEST_SKIP() << "poppler-utils or mupdf-tools missing";
  // Each command renders every page of %1 into files named from %2.
  for (const std::string tool :
       {"pdftoppm -r 36 -png %1 %2", "mutool draw -q -r 36 -o %2-%d.png %1"}) {
    const auto render = [&](const TempFile& pdf) {
      const std::string prefix = pdf.path() + "_page";
      std::string command = tool;
      command.replace(command.find("%1"), 2, Quote(pdf.path()));
      command.replace(command.find("%2"), 2, Quote(prefix));
      return Sh(command + " 2>/dev/null && cat " + Quote(prefix) + "*.png; rm -f " + Quote(prefix) +
                "*.png");
    };
    const std::string with = render(kept), without = render(none);
    EXPECT_GT(with.size(), 100u) << tool;
    EXPECT_TRUE(with == without) << tool;
  }
}

TEST(ConversionText, HostileTextConvertsAndPassesQpdf) {
  REQUIRE_TOOLS();
  PageText many;
  many.lines.emplace_back();
  for (int i = 0; i < 100000; ++i) {
    const int32_t x = i % 600, y = (i / 600) % 400;
    const std::string n = "w" + std::to_string(i);
    many.lines[0].words.push_back({std::u16string(n.begin(), n.end()), {x, y, x + 1, y + 1}});
  }
  // More distinct characters than a TrueType font has glyphs: the ones
  // past the last glyph extract as nothing, the file stays sound.
  PageText glyphs;
  glyphs.lines.emplace_back();
  for (char32_t c = 0x4E00; c < 0x4E00 + 70000; c += 7) {
    std::u16string w;
    for (char32_t k = c; k < c + 7; ++k) {
      if (k < 0x10000) {
        w += static_cast<char16_t>(k >= 0xD800 && k < 0xE000 ? 0x4E00 : k);
      } else {
        w += static_cast<char16_t>(0xD800 + ((k - 0x10000) >> 10));
        w += static_cast<char16_t>(0xDC00 + ((k - 0x10000) & 0x3FF));
      }
    }
    glyphs.lines[0].words.push_back({w, {0, 0, 600, 400}});
  }
  const std::u16string lone_high(1, char16_t{0xD800}), lone_low(1, char16_t{0xDC00});
  PageText odd;
  odd.lines.push_back({{Word(u"", 1, 1, 50, 50), Word(u"x", 100, 1, 150, 50)}});
  odd.lines.push_back({{{u"a" + lone_high + u"b" + lone_low, {1, 60, 50, 90}}}});
  // Control characters show nothing and would split the word for extractors.
  odd.lines.push_back(
      {{Word(u"Z\x7f-Coder\x01", 1, 100, 90, 130), Word(u"\x7f", 100, 100, 120, 130)}});
  // Boxes a reader should have clipped: outside, reversed, of no size.
  odd.lines.push_back({{Word(u"far", 700, 500, 900, 800), Word(u"neg", -50, -50, -10, -10),
                        Word(u"rev", 300, 300, 200, 200), Word(u"dot", 5, 5, 5, 5)}});
  odd.lines.push_back({});
  const struct {
    const char* name;
    PageText text;
    std::string extracted;  // what poppler must find, squeezed; empty: no check
  } cases[] = {
      {"many", many, ""},  // overlapping words: poppler joins some, MuPDF others
      {"glyphs", glyphs, ""},
      {"odd", odd, "xa\uFFFDb\uFFFDZ-Coderfarnegrevdot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile pdf(std::string(c.name) + ".pdf");
    ASSERT_TRUE(ConvertText({c.text}, pdf.path()));
    EXPECT_TRUE(test::QpdfClean(pdf.path()));
    EXPECT_EQ(Sh("mutool draw -q -o /dev/null " + Quote(pdf.path()) + " 2>&1 | grep -vi icc"), "");
    if (!c.extracted.empty()) {
      EXPECT_EQ(Squeezed(Sh("pdftotext -raw " + Quote(pdf.path()) + " - 2>/dev/null")),
                c.extracted);
    }
  }
}

}  // namespace
}  // namespace zendry
