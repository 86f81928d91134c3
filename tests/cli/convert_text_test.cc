// The hidden text of DjVu documents through zendry-convert: extraction by
// poppler and MuPDF against djvutxt, word boxes against the DjVu zones,
// every script, document information, --no-text, and hostile text layers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pdf_text_tools.h"
#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;
using test::PopplerWords;
using test::QpdfClean;
using test::Quote;
using test::Sh;
using test::Squeezed;
using test::WordCount;
using Box = test::WordBox;

const std::string kConvert = std::string(ZENDRY_BIN_DIR) + "/zendry-convert";

bool HaveTools() {
  return Sh("for t in cjb2 djvm djvmcvt djvused djvutxt pdftotext pdfinfo pdffonts mutool qpdf;"
            " do command -v $t >/dev/null || echo missing; done; test -x /usr/bin/convert ||"
            " echo missing")
      .empty();
}

#define REQUIRE_TOOLS() \
  if (!HaveTools()) GTEST_SKIP() << "djvulibre-bin, poppler-utils, mupdf-tools or qpdf missing"

fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::path(test::ProcessTempDir()) / ("convert_text_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A 600×400 page at 300 dpi (0.24 points a pixel) with the hidden text
// `sexpr` (djvused's syntax), as one-page document `name`.
std::string PageWithText(const fs::path& dir, const std::string& sexpr,
                         const std::string& extra = "") {
  WriteFile(dir / "t.txt", sexpr);
  const std::string script =
      "set -e; cd " + Quote(dir.string()) +
      "; /usr/bin/convert -size 600x400 xc:white -fill black -draw 'rectangle 20,20 80,80'"
      " -monochrome p.pbm; cjb2 -dpi 300 p.pbm p.djvu; djvused p.djvu -e 'select 1; set-txt t.txt'"
      " -s" +
      extra;
  int status = 0;
  Sh("(" + script + ") >/dev/null 2>&1", &status);
  return status == 0 ? (dir / "p.djvu").string() : std::string();
}

bool Convert(const std::vector<std::string>& args, std::string* err = nullptr) {
  std::string command = Quote(kConvert) + " -q -f";
  for (const std::string& a : args) command += " " + Quote(a);
  int status = 0;
  const std::string out = Sh(command + " 2>&1", &status);
  if (err) *err = out;
  return status == 0;
}

// Words of page `page` (1-based) as djvused prints them, in points from the
// top-left corner of a page `height` pixels high at `dpi`.
std::vector<Box> DjvuWords(const std::string& djvu, int page, int height, double dpi) {
  const std::string sexpr = Sh("djvused " + Quote(djvu) + " -e 'select " + std::to_string(page) +
                               "; print-txt' 2>/dev/null");
  static const std::regex word(
      R"re(\(word (-?\d+) (-?\d+) (-?\d+) (-?\d+) "((?:[^"\\]|\\.)*)\")re");
  std::vector<Box> boxes;
  const double s = 72.0 / dpi;
  for (auto it = std::sregex_iterator(sexpr.begin(), sexpr.end(), word);
       it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    const int x0 = std::stoi(m[1]), y0 = std::stoi(m[2]), x1 = std::stoi(m[3]),
              y1 = std::stoi(m[4]);
    boxes.push_back({x0 * s, (height - y1) * s, x1 * s, (height - y0) * s, m[5]});
  }
  return boxes;
}

// Each extracted word at the box of the DjVu word of the same place in the
// reading order, within one point; the count of words compared.
size_t ExpectBoxesMatch(const std::vector<Box>& got, const std::vector<Box>& want) {
  EXPECT_EQ(got.size(), want.size());
  const size_t n = std::min(got.size(), want.size());
  size_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const Box& g = got[i];
    const Box& w = want[i];
    const bool near = std::fabs(g.x0 - w.x0) <= 1 && std::fabs(g.y0 - w.y0) <= 1 &&
                      std::fabs(g.x1 - w.x1) <= 1 && std::fabs(g.y1 - w.y1) <= 1;
    if (!near && bad++ < 5) {
      ADD_FAILURE() << "word " << i << " \"" << g.text << "\" at " << g.x0 << "," << g.y0 << " "
                    << g.x1 << "," << g.y1 << " instead of " << w.x0 << "," << w.y0 << " " << w.x1
                    << "," << w.y1;
    }
  }
  return n;
}

const char kScripts[] =
    "(page 0 0 600 400"
    " (line 10 300 590 380 (word 10 300 200 380 \"Привет\") (word 220 300 400 380 \"λόγος\"))"
    " (line 10 100 590 180 (word 10 100 300 180 \"漢字\") (word 320 100 590 180 \"end𝄞\")))";

TEST(ConvertText, EveryScriptExtractsExactlyAtItsBoxes) {
  REQUIRE_TOOLS();
  const fs::path dir = Scratch("scripts");
  const std::string djvu = PageWithText(dir, kScripts);
  ASSERT_FALSE(djvu.empty());
  const std::string pdf = (dir / "p.pdf").string();
  ASSERT_TRUE(Convert({djvu, pdf}));
  EXPECT_TRUE(QpdfClean(pdf));
  // Lines as the zones give them, words apart.
  EXPECT_EQ(Sh("pdftotext -raw " + Quote(pdf) + " - | sed 's/ *$//'"),
            "Привет λόγος\n漢字 end𝄞\n\f");
  EXPECT_EQ(Squeezed(Sh("mutool draw -q -F txt -o - " + Quote(pdf) + " 2>/dev/null")),
            "Приветλόγος漢字end𝄞");
  ExpectBoxesMatch(PopplerWords(pdf), DjvuWords(djvu, 1, 400, 300));
  // Our own font, embedded, with a Unicode map; nothing taken from the system.
  const std::string fonts = Sh("pdffonts " + Quote(pdf));
  EXPECT_NE(fonts.find("CID TrueType      Identity-H       yes no  yes"), std::string::npos)
      << fonts;
  EXPECT_EQ(Sh("pdffonts " + Quote(pdf) + " | tail -n +3 | wc -l"), "1\n");
  // FreeType (through fontconfig) reads the program we wrote as a TrueType font.
  const std::string scanned = Sh("cd " + Quote(dir.string()) +
                                 " && mutool extract p.pdf >/dev/null 2>&1 &&"
                                 " fc-scan --format '%{family} %{fontformat}' font-*.ttf");
  EXPECT_EQ(scanned, "ZendryText TrueType");
  // MuPDF loads the font program without a complaint.
  EXPECT_EQ(Sh("mutool draw -q -o /dev/null " + Quote(pdf) + " 2>&1 | grep -vi icc"), "");
}

TEST(ConvertText, MetadataFillsTheInformationAndOptionsOverrideIt) {
  REQUIRE_TOOLS();
  const fs::path dir = Scratch("meta");
  WriteFile(dir / "meta.txt",
            "title \"Книга\"\nauthor \"Ann (B)\"\nsubject \"S\"\nkeywords \"a b\"\n");
  const std::string djvu =
      PageWithText(dir, kScripts, "; djvused p.djvu -e 'set-meta meta.txt' -s");
  ASSERT_FALSE(djvu.empty());
  const std::string pdf = (dir / "p.pdf").string();
  const auto info = [&](const std::string& key) {
    return Sh("pdfinfo " + Quote(pdf) + " | sed -n 's/^" + key + ": *//p'");
  };
  ASSERT_TRUE(Convert({djvu, pdf}));
  EXPECT_EQ(info("Title"), "Книга\n");
  EXPECT_EQ(info("Author"), "Ann (B)\n");
  EXPECT_EQ(info("Subject"), "S\n");
  EXPECT_EQ(info("Keywords"), "a b\n");
  ASSERT_TRUE(
      Convert({"--title", "Über", "--author=Zoë", "--subject", "T", "--keywords", "k", djvu, pdf}));
  EXPECT_EQ(info("Title"), "Über\n");
  EXPECT_EQ(info("Author"), "Zoë\n");
  EXPECT_EQ(info("Subject"), "T\n");
  EXPECT_EQ(info("Keywords"), "k\n");
  EXPECT_TRUE(QpdfClean(pdf));
}

// Page titles become labels; a document whose titles are only its page
// numbers gets none, so its file is that of a document without titles.
TEST(ConvertText, PageTitlesBecomePageLabels) {
  REQUIRE_TOOLS();
  const fs::path dir = Scratch("labels");
  const std::string djvu = PageWithText(dir, kScripts);
  ASSERT_FALSE(djvu.empty());
  const std::string d = Quote(dir.string());
  int status = 0;
  Sh("(set -e; cd " + d +
         "; cp p.djvu a1.djvu; cp p.djvu a2.djvu; cp p.djvu a3.djvu;"
         " djvm -c titled.djvu a1.djvu a2.djvu a3.djvu; cp titled.djvu plain.djvu;"
         " cp titled.djvu numbers.djvu;"
         " djvused titled.djvu -e 'select 1; set-page-title Cover; select 2; set-page-title 2;"
         " select 3; set-page-title \"Глава\"' -s;"
         " djvused numbers.djvu -e 'select 1; set-page-title 1; select 3; set-page-title 3' -s)"
         " >/dev/null 2>&1",
     &status);
  ASSERT_EQ(status, 0);
  const auto pdf = [&](const char* name) { return (dir / (std::string(name) + ".pdf")).string(); };
  for (const char* name : {"titled", "plain", "numbers"}) {
    ASSERT_TRUE(Convert({(dir / (std::string(name) + ".djvu")).string(), pdf(name)})) << name;
    EXPECT_TRUE(QpdfClean(pdf(name)));
  }
  EXPECT_EQ(Sh("qpdf --json --json-key=pagelabels " + Quote(pdf("titled")) +
               " | tr -d ' \\n' | sed 's/.*\"pagelabels\"://'"),
            "[{\"index\":0,\"label\":{\"/P\":\"u:Cover\",\"/St\":1}},"
            "{\"index\":1,\"label\":{\"/S\":\"/D\",\"/St\":2}},"
            "{\"index\":2,\"label\":{\"/P\":\"u:Глава\",\"/St\":1}}]}");
  Sh("cmp -s " + Quote(pdf("plain")) + " " + Quote(pdf("numbers")), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Sh("grep -c -a PageLabels " + Quote(pdf("plain"))), "0\n");
}

// Links to addresses and pages become Link annotations at their areas;
// addresses that would run or open something on the reader's machine are left out.
TEST(ConvertText, LinksBecomeLinkAnnotations) {
  REQUIRE_TOOLS();
  const fs::path dir = Scratch("links");
  const std::string djvu = PageWithText(dir, kScripts);
  ASSERT_FALSE(djvu.empty());
  WriteFile(dir / "ant.txt",
            "(maparea \"http://example.org/a?b=(1)\" \"\" (rect 10 10 100 50))\n"
            "(maparea \"#2\" \"to two\" (rect 200 20 100 50))\n"
            "(maparea \"javascript:alert(1)\" \"\" (rect 0 0 50 50))\n"
            "(maparea \"file:///etc/passwd\" \"\" (rect 0 0 50 50))\n"
            "(maparea \"MAILTO:a@b.c\" \"\" (rect 300 300 20 20))\n");
  int status = 0;
  Sh("(set -e; cd " + Quote(dir.string()) +
         "; cp p.djvu a1.djvu; cp p.djvu a2.djvu; djvm -c links.djvu a1.djvu a2.djvu;"
         " djvused links.djvu -e 'select 1; set-ant ant.txt' -s) >/dev/null 2>&1",
     &status);
  ASSERT_EQ(status, 0);
  const std::string pdf = (dir / "links.pdf").string();
  ASSERT_TRUE(Convert({(dir / "links.djvu").string(), pdf}));
  EXPECT_TRUE(QpdfClean(pdf));
  // mutool numbers array items from 1.
  const auto show = [&](const std::string& path) {
    return Sh("mutool show " + Quote(pdf) + " " + Quote("trailer/Root/Pages/Kids/" + path) +
              " 2>/dev/null | tr -s '\\n ' ' '");
  };
  const std::string second = show("2");
  const std::string second_ref = second.substr(0, second.find(" obj"));
  EXPECT_EQ(std::regex_replace(show("1/Annots"), std::regex(R"(\d+ 0 R)"), "A"), "[ A A A ] ");
  // The DjVu rectangles (x, y from the bottom, width, height) in points.
  EXPECT_NE(show("1/Annots/1")
                .find("/Rect [ 2.4 2.399999 26.4 14.399999 ] /Border [ 0 0 0 ] /A << "
                      "/S /URI /URI (http://example.org/a?b=\\(1\\)) >>"),
            std::string::npos)
      << show("1/Annots/1");
  EXPECT_NE(show("1/Annots/2").find("/Dest [ " + second_ref + " R /XYZ null null null ]"),
            std::string::npos)
      << show("1/Annots/2") << " page two: " << second_ref;
  EXPECT_NE(show("1/Annots/3").find("/URI (MAILTO:a@b.c)"), std::string::npos)
      << show("1/Annots/3");
  EXPECT_EQ(show("2/Annots"), "null ");
}

// --no-text gives exactly the file of the same document without its text.
TEST(ConvertText, NoTextLeavesTheTextOutByteForByte) {
  REQUIRE_TOOLS();
  const fs::path dir = Scratch("no_text");
  const std::string djvu = PageWithText(dir, kScripts);
  ASSERT_FALSE(djvu.empty());
  const std::string bare = (dir / "bare.djvu").string();
  Sh("cp " + Quote(djvu) + " " + Quote(bare) + " && djvused " + Quote(bare) +
     " -e 'select 1; remove-txt' -s");
  const std::string a = (dir / "a.pdf").string(), b = (dir / "b.pdf").string();
  ASSERT_TRUE(Convert({"--no-text", djvu, a}));
  ASSERT_TRUE(Convert({bare, b}));
  int status = 1;
  Sh("cmp -s " + Quote(a) + " " + Quote(b), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Squeezed(Sh("pdftotext " + Quote(a) + " -")), "");
  EXPECT_EQ(Sh("grep -c -a FontFile2 " + Quote(a)), "0\n");
}

TEST(ConvertText, HostileTextLayersConvertAndPassQpdf) {
  REQUIRE_TOOLS();
  std::string many = "(page 0 0 600 400 (line 0 0 600 400";
  for (int i = 0; i < 100000; ++i) {
    const int x = i % 600, y = (i / 600) % 400;
    many += " (word " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + 1) +
            " " + std::to_string(y + 1) + " \"w" + std::to_string(i) + "\")";
  }
  many += "))";
  const struct {
    const char* name;
    std::string sexpr;
    std::string extracted;  // what poppler must find, squeezed; empty: no check
  } cases[] = {
      {"many", many, ""},  // overlapping words: poppler joins some, MuPDF others
      // Clipped to the page by the reader: both end in the page's corners.
      {"outside",
       "(page 0 0 600 400 (word 700 500 900 800 \"far\") (word -50 -50 -10 -10 \"neg\"))",
       "farneg"},
      {"empty",
       "(page 0 0 600 400 (line 0 0 600 400 (word 1 1 50 50 \"\") (word 60 1 90 50 "
       "\"  \") (word 100 1 150 50 \"x\")))",
       "x"},
      {"invalid_utf8", "(page 0 0 600 400 (line 0 0 600 400 (word 1 1 50 50 \"a\\377\\300b\")))",
       "a\uFFFD\uFFFDb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = Scratch(std::string("hostile_") + c.name);
    const std::string djvu = PageWithText(dir, c.sexpr);
    if (djvu.empty()) {
      ADD_FAILURE() << "djvused refused the fixture";
      continue;
    }
    const std::string pdf = (dir / "p.pdf").string();
    std::string err;
    ASSERT_TRUE(Convert({djvu, pdf}, &err)) << err;
    EXPECT_TRUE(QpdfClean(pdf));
    const std::string text = Squeezed(Sh("pdftotext -raw " + Quote(pdf) + " - 2>/dev/null"));
    if (!c.extracted.empty()) {
      EXPECT_EQ(text, c.extracted);
    }
  }
}

// The corpus' own OCR layers: the first pages of each book, extracted by
// poppler (content order) and MuPDF, equal djvutxt's text up to white
// space, and poppler's word boxes lie within a point of DjVu's.
TEST(ConvertText, CorpusTextExtractsAsDjvutxtGivesIt) {
  REQUIRE_TOOLS();
  const fs::path corpus = fs::path(ZENDRY_CORPUS_DIR) / "djvu";
  if (!fs::exists(corpus)) GTEST_SKIP() << "corpus not found at " << corpus;
  const char* books[] = {"djvujs/djvu3spec+.djvu", "djvunet/testE005.djvu",
                         "djvunet/test003C.djvu"};
  constexpr int kPages = 4;
  size_t compared = 0, boxes = 0;
  for (const char* book : books) {
    SCOPED_TRACE(book);
    const std::string source = (corpus / book).string();
    const fs::path dir = Scratch(fs::path(book).stem().string());
    // The first pages as a document of their own, made beside the scratch PDF.
    std::string pages;
    for (int p = 1; p <= kPages; ++p) pages += " p" + std::to_string(p) + ".djvu";
    int status = 0;
    Sh("(cd " + Quote(dir.string()) + " && djvmcvt -i " + Quote(source) +
           " . index.djvu && names=$(djvused index.djvu -e ls | awk '$2==\"P\"{print $NF}' | head "
           "-" +
           std::to_string(kPages) + ") && djvm -c first.djvu $names) >/dev/null 2>&1",
       &status);
    ASSERT_EQ(status, 0);
    const std::string djvu = (dir / "first.djvu").string();
    const std::string pdf = (dir / "first.pdf").string();
    ASSERT_TRUE(Convert({djvu, pdf}));
    EXPECT_TRUE(QpdfClean(pdf));
    const std::string want = Sh("djvutxt " + Quote(djvu));
    ASSERT_FALSE(Squeezed(want).empty());
    EXPECT_EQ(Squeezed(Sh("pdftotext -raw " + Quote(pdf) + " - 2>/dev/null")), Squeezed(want));
    EXPECT_EQ(Squeezed(Sh("mutool draw -q -F txt -o - " + Quote(pdf) + " 2>/dev/null")),
              Squeezed(want));
    compared += WordCount(want);
    // Boxes of the first page, in the first page's pixels.
    const std::string size = Sh("djvused " + Quote(djvu) + " -e 'select 1; size'");
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "width=%d height=%d", &width, &height), 2) << size;
    const std::string dpi_text = Sh("djvudump " + Quote(djvu) + " | grep -m1 -o '[0-9]* dpi'");
    const double dpi = std::atof(dpi_text.c_str());
    ASSERT_GT(dpi, 0);
    const std::string first = (dir / "one.pdf").string();
    Sh("qpdf --empty --pages " + Quote(pdf) + " 1 -- " + Quote(first));
    boxes += ExpectBoxesMatch(PopplerWords(first), DjvuWords(djvu, 1, height, dpi));
  }
  std::printf("[ INFO     ] %zu words compared, %zu word boxes\n", compared, boxes);
}

}  // namespace
}  // namespace zendry
