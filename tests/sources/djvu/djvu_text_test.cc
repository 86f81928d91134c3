// The DjVu reader's hidden text, links, page titles and metadata, against
// documents annotated here with djvused and against the corpus' own text
// as djvutxt prints it.
#include "sources/djvu/djvu_text.h"

#include <gtest/gtest.h>
#include <libdjvu/ddjvuapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sources/djvu/djvu_reader.h"
#include "tests/sources/djvu/djvu_test_support.h"
#include "tests/sources/source_test_util.h"
#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::RunShell;
using test::ToUtf8;

// Succeeds when the shell command exits 0. ImageMagick is tested at /usr/bin/convert, the same
// absolute path the document script calls, so another `convert` on PATH does not count.
bool HaveTools() {
  return RunShell(
             "command -v cjb2 djvm djvused djvutxt >/dev/null 2>&1 && test -x /usr/bin/convert") ==
         0;
}

// A macro rather than a function because GTEST_SKIP returns from the function it is expanded in:
// inside a helper it would leave only the helper, and the test body would go on without the tools.
#define REQUIRE_TOOLS() \
  if (!HaveTools()) GTEST_SKIP() << "djvulibre-bin or ImageMagick is missing"

// Empties the folder before handing it out, so a second call with the same name deletes what the
// first one put there. Annotated() calls this with its own name; tests therefore keep their input
// files in a differently named folder such as "words_src", or djvused would find them gone.
fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::path(test::ProcessTempDir()) / ("djvu_text_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Binary mode keeps every byte as given, which the invalid UTF-8 case needs. The temporary stream
// closes at the end of the statement, so the file is complete before a shell command reads it.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A two-page document of 600×400 bitonal pages at 300 dpi, the second
// turned by 90°; `commands` are djvused's, run on it with -s.
std::string Annotated(const std::string& name, const std::string& commands) {
  const fs::path dir = Scratch(name);
  const std::string d = dir.string() + "/";
  // Rotation is set on p2.djvu alone before djvm joins the two, so page 1 stays upright. The file
  // names p1.djvu and p2.djvu become the component ids in the bundle, which the "#p2.djvu" link in
  // the links test relies on.
  const std::string script =
      "set -e; cd " + Quote(d) +
      "; /usr/bin/convert -size 600x400 xc:white -fill black -draw 'rectangle 20,20 80,80'"
      " -monochrome p.pbm; cjb2 -dpi 300 p.pbm p1.djvu; cp p1.djvu p2.djvu;"
      " djvused p2.djvu -e 'select 1; set-rotation 1' -s; djvm -c doc.djvu p1.djvu p2.djvu;"
      " djvused doc.djvu -f cmds -s";
  WriteFile(dir / "cmds", commands);
  // A failed script yields an empty path instead of a test failure here; callers must check for it
  // before they open the result.
  if (RunShell("(" + script + ") >/dev/null 2>&1") != 0) return {};
  return d + "doc.djvu";
}

// Uses EXPECT because ASSERT macros cannot be used in a function that returns a value. After a
// failed open the reader is still returned and the test carries on with it.
Ref<DjvuReader> OpenReader(const std::string& path) {
  auto reader = MakeRef<DjvuReader>();
  EXPECT_EQ(reader->Open(path), 0) << path << ": " << reader->LastError();
  return reader;
}

// Flattens a page for comparison: one space between words, a newline after each line. Two lines
// give "one two\nthree\n", and a page without lines gives an empty string.
std::string Words(const PageText& text) {
  std::string out;
  for (const PageTextLine& line : text.lines) {
    for (size_t i = 0; i < line.words.size(); ++i) {
      out += (i ? " " : "") + ToUtf8(line.words[i].text);
    }
    out += "\n";
  }
  return out;
}

// Where DjVuLibre itself puts a stored rectangle (bottom-left origin) on
// the page as shown: its own rectangle mapper, turned as the page is.
PageTextBox LibraryMapped(int w, int h, int rotation, int x0, int y0, int x1, int y1) {
  ddjvu_rect_t stored{0, 0, unsigned(w), unsigned(h)};
  // A quarter turn swaps the sides: a stored 600×400 page with rotation 1 is shown as 400×600.
  // Rotations 0 and 2 keep them.
  const bool turned = rotation & 1;
  ddjvu_rect_t shown{0, 0, unsigned(turned ? h : w), unsigned(turned ? w : h)};
  ddjvu_rectmapper_t* mapper = ddjvu_rectmapper_create(&stored, &shown);
  ddjvu_rectmapper_modify(mapper, rotation, 0, 0);
  ddjvu_rect_t r{x0, y0, unsigned(x1 - x0), unsigned(y1 - y0)};
  ddjvu_map_rect(mapper, &r);
  ddjvu_rectmapper_release(mapper);
  const int shown_h = static_cast<int>(shown.h);
  // The mapper's result still counts y from the bottom, while PageTextBox counts from the top, so
  // the edges are flipped and change places. Unrotated, (10,300)-(200,380) becomes x 10, y 300, w
  // 190, h 80, and on a height of 400 gives top 400-300-80 = 20 and bottom 400-300 = 100.
  return {r.x, shown_h - r.y - static_cast<int>(r.h), r.x + static_cast<int>(r.w), shown_h - r.y};
}

// Compares edge by edge, so a failure names the edge that is off.
void ExpectBox(const PageTextBox& got, const PageTextBox& want) {
  EXPECT_EQ(got.x0, want.x0);
  EXPECT_EQ(got.y0, want.y0);
  EXPECT_EQ(got.x1, want.x1);
  EXPECT_EQ(got.y1, want.y1);
}

// Coordinates count from the bottom-left, so the line at y 300 to 380 is the upper one. Three of
// the four words take several bytes per character in UTF-8, which would expose any mix-up of byte
// offsets and character counts.
const char kTwoLines[] =
    "(page 0 0 600 400"
    " (line 10 300 590 380 (word 10 300 200 380 \"Привет\") (word 220 300 400 380 \"λόγος\"))"
    " (line 10 100 590 180 (word 10 100 300 180 \"漢字\") (word 320 100 590 180 \"end\")))";

// Both pages get the same stored text, but page 2 is rotated. The words must come out identical
// while the boxes follow the turn.
TEST(DjvuText, WordsInTheirLinesAndBoxesInEveryScript) {
  REQUIRE_TOOLS();
  const fs::path dir = Scratch("words_src");
  WriteFile(dir / "t.txt", kTwoLines);
  const std::string doc =
      Annotated("words", "select 1\nset-txt " + (dir / "t.txt").string() + "\nselect 2\nset-txt " +
                             (dir / "t.txt").string() + "\n");
  ASSERT_FALSE(doc.empty());
  Ref<DjvuReader> reader = OpenReader(doc);
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    PageText text;
    ASSERT_TRUE(reader->GetPageText(page, &text)) << reader->LastError();
    EXPECT_EQ(Words(text), "Привет λόγος\n漢字 end\n");
    ASSERT_EQ(text.lines.size(), 2u);
    const int rotation = page == 0 ? 0 : 1;
    // The first word of the upper line and the last word of the lower one lie in opposite corners,
    // so a swapped axis or a mirrored turn shows up in at least one of them.
    ExpectBox(text.lines[0].words[0].box, LibraryMapped(600, 400, rotation, 10, 300, 200, 380));
    ExpectBox(text.lines[1].words[1].box, LibraryMapped(600, 400, rotation, 320, 100, 590, 180));
  }
}

TEST(DjvuText, TextHeldWholeIsCutIntoLinesAndWords) {
  REQUIRE_TOOLS();
  const fs::path dir = Scratch("whole_src");
  // The page zone holds the string itself, with no line or word zones below it, so word boxes have
  // to be estimated from character positions. For "two" that is 600 * 4 / 7 = 342 in integer
  // division.
  WriteFile(dir / "t.txt", "(page 0 0 600 400 \"one two\\nthree\")");
  const std::string doc =
      Annotated("whole", "select 1\nset-txt " + (dir / "t.txt").string() + "\n");
  ASSERT_FALSE(doc.empty());
  PageText text;
  ASSERT_TRUE(OpenReader(doc)->GetPageText(0, &text));
  EXPECT_EQ(Words(text), "one two\nthree\n");
  // Lines share the page's height; "two" starts at its fourth character of seven.
  EXPECT_EQ(text.lines[0].words[1].box.x0, 600 * 4 / 7);
  // Two lines split the height of 400 evenly, so the second begins 200 below the top.
  EXPECT_EQ(text.lines[1].words[0].box.y0, 200);
}

TEST(DjvuText, HostileTextLayersGiveWhatIsSound) {
  REQUIRE_TOOLS();
  const fs::path dir = Scratch("hostile_src");
  // One line with 100,000 words, to show that a large but well-formed layer is kept whole.
  std::string many = "(page 0 0 600 400 (line 0 0 600 400";
  for (int i = 0; i < 100000; ++i) many += " (word 0 0 6 4 \"w\")";
  many += "))";
  // Each of the two invalid bytes in "bad_utf8" must turn into one U+FFFD (EF BF BD); its literals
  // are split before the "b" because \xfeb would be read as a single hex escape. "outside" keeps
  // words whose zones miss the page, and "empty_words" has only empty or blank words, which counts
  // as having no text.
  const struct {
    const char* name;
    std::string text;
    std::string words;  // as Words() gives them; empty: no text at all
  } cases[] = {
      {"bad_utf8",
       "(page 0 0 600 400 (word 0 0 10 10 \"a\xff\xfe"
       "b\"))",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\n"},
      {"outside",
       "(page 0 0 600 400 (word 700 500 900 800 \"far\") (word -50 -50 -10 -10 \"neg\"))",
       "far neg\n"},
      {"empty_words",
       "(page 0 0 600 400 (line 0 0 600 40 (word 0 0 10 10 \"\") (word 0 0 9 9 \"  \")))", ""},
      {"many", many, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / c.name, c.text);
    const std::string doc = Annotated(std::string("hostile_") + c.name,
                                      "select 1\nset-txt " + (dir / c.name).string() + "\n");
    ASSERT_FALSE(doc.empty());
    Ref<DjvuReader> reader = OpenReader(doc);
    PageText text;
    const bool has = reader->GetPageText(0, &text);
    // Handled before the general check because its `words` entry is left empty, which would
    // otherwise mean that no text is expected. Only the count is compared.
    if (std::string(c.name) == "many") {
      ASSERT_TRUE(has);
      ASSERT_EQ(text.lines.size(), 1u);
      EXPECT_EQ(text.lines[0].words.size(), 100000u);
      continue;
    }
    ASSERT_EQ(has, !c.words.empty());
    if (!has) continue;
    EXPECT_EQ(Words(text), c.words);
    for (const PageTextLine& line : text.lines) {
      for (const PageTextWord& word : line.words) {
        // The strict comparison demands a box with some area. Even the word stored at
        // (700,500)-(900,800), wholly off the 600×400 page, must end up with a non-empty box
        // inside it.
        EXPECT_TRUE(word.box.x0 >= 0 && word.box.x1 <= 600 && word.box.x0 < word.box.x1);
        EXPECT_TRUE(word.box.y0 >= 0 && word.box.y1 <= 400 && word.box.y0 < word.box.y1);
      }
    }
  }
}

// DjVuLibre's tools refuse such a file, but a file need not come from them.
TEST(DjvuText, NestingBeyondAnyRealTextIsNotFollowed) {
  TextLayer layer;
  layer.text = "shallow deep";
  // Appends a zone and returns its index, which serves as `parent` for the next call. A parent
  // must be added before its children, since the depth is read from it: 1 for a root, otherwise
  // one more than the parent's.
  const auto add = [&](TextZoneKind kind, uint32_t parent, uint32_t begin, uint32_t end) {
    TextZone zone;
    zone.kind = kind;
    zone.x1 = 600;
    zone.y1 = 400;
    zone.text_begin = begin;
    zone.text_end = end;
    zone.parent = parent;
    zone.depth = parent == kNoZone ? 1 : layer.zones[parent].depth + 1;
    layer.zones.push_back(zone);
    return static_cast<uint32_t>(layer.zones.size() - 1);
  };
  const uint32_t page = add(kZonePage, kNoZone, 0, 12);
  add(kZoneWord, page, 0, 7);
  uint32_t parent = page;
  // The regions form a chain below the page at depths 2 to 1001, which puts the word "deep" at
  // depth 1002, while "shallow" sits at depth 2. Only the deep branch may be dropped; the page and
  // its other word must survive.
  for (int i = 0; i < 1000; ++i) parent = add(kZoneRegion, parent, 8, 12);
  add(kZoneWord, parent, 8, 12);
  EXPECT_EQ(Words(TextFromZones(layer, {600, 400, 0})), "shallow\n");
}

TEST(DjvuText, LinksTitlesAndMetadata) {
  REQUIRE_TOOLS();
  const fs::path dir = Scratch("anno_src");
  // Rect and oval give x, y, width and height from the bottom-left, so (10 10 100 50) spans y 10
  // to 60 and is shown at 340 to 390. The polygon is reduced to its bounding box. "#2" names a
  // page by number and "#p2.djvu" by component id; both mean page index 1.
  WriteFile(dir / "a.txt",
            "(maparea \"http://example.org/a?b=1\" \"\" (rect 10 10 100 50))\n"
            "(maparea \"#2\" \"to two\" (oval 200 20 100 50))\n"
            "(maparea \"#p2.djvu\" \"\" (poly 300 300 350 390 400 320))\n"
            "(maparea \"#99\" \"\" (rect 0 0 5 5))\n"
            "(maparea \"http://example.org/line\" \"\" (line 0 0 50 50))\n");
  WriteFile(dir / "m.txt", "title \"Книга\"\nauthor \"A. N. Author\"\nkeywords \"k1, k2\"\n");
  // The title is set while page 1 is selected. The bare `select` then drops that selection, so the
  // metadata goes to the document and not to page 1.
  const std::string doc = Annotated("anno", "select 1\nset-ant " + (dir / "a.txt").string() +
                                                "\nset-page-title Cover\n"
                                                "select\nset-meta " +
                                                (dir / "m.txt").string() + "\n");
  ASSERT_FALSE(doc.empty());
  Ref<DjvuReader> reader = OpenReader(doc);
  std::vector<PageLink> links;
  ASSERT_TRUE(reader->GetPageLinks(0, &links)) << reader->LastError();
  ASSERT_EQ(links.size(), 3u);  // no page 99, and a line is no area
  EXPECT_EQ(links[0].uri, "http://example.org/a?b=1");
  // A link that leaves the document carries a URI and page -1; links within it carry a zero-based
  // page index.
  EXPECT_EQ(links[0].page, -1);
  ExpectBox(links[0].box, {10, 400 - 60, 110, 400 - 10});
  EXPECT_EQ(links[1].page, 1);
  ExpectBox(links[1].box, {200, 400 - 70, 300, 400 - 20});
  EXPECT_EQ(links[2].page, 1);
  ExpectBox(links[2].box, {300, 400 - 390, 400, 400 - 300});
  // A page without links returns false, as opposed to true with an empty list.
  EXPECT_FALSE(reader->GetPageLinks(1, &links));

  EXPECT_EQ(reader->PageTitle(0), u"Cover");
  // A missing title, like the missing subject below, reads as an empty string.
  EXPECT_EQ(reader->PageTitle(1), u"");
  const DocumentMetadata meta = reader->Metadata();
  EXPECT_EQ(meta.title, u"Книга");
  EXPECT_EQ(meta.author, u"A. N. Author");
  EXPECT_EQ(meta.keywords, u"k1, k2");
  EXPECT_EQ(meta.subject, u"");
}

// djvutxt's text and ours, white space aside.
// DjVu marks the ends of lines, paragraphs, regions and columns with
// control characters; they are white space here.
std::string Squeezed(std::string text) {
  for (char& c : text) {
    // The cast matters where char is signed: bytes of 0x80 and above would be negative, compare
    // below 0x20, and wipe out all non-ASCII text.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  std::string out;
  std::istringstream in(text);
  // Extraction by word collapses runs of white space and drops it at both ends, so text made only
  // of separators gives an empty string.
  for (std::string word; in >> word;) out += word + " ";
  return out;
}

TEST(DjvuText, CorpusTextIsDjvutxtText) {
  REQUIRE_TOOLS();
  const std::string corpus = std::string(ZENDRY_CORPUS_DIR) + "/djvu/";
  const char* docs[] = {"djvujs/djvu3spec+.djvu", "djvunet/testE005.djvu", "djvunet/test003C.djvu"};
  int compared = 0;
  for (const char* name : docs) {
    const std::string path = corpus + name;
    if (!fs::exists(path)) continue;
    Ref<DjvuReader> reader = OpenReader(path);
    // At most six pages of each document are compared, to bound the number of djvutxt runs.
    const int pages = std::min(reader->PageCount(), 6);
    for (int page = 0; page < pages; ++page) {
      SCOPED_TRACE(std::string(name) + " page " + std::to_string(page + 1));
      // The same file serves every page, since the shell's `>` truncates it each time. djvutxt
      // counts pages from 1, the reader from 0.
      const fs::path out = fs::path(test::ProcessTempDir()) / "djvutxt.txt";
      ASSERT_EQ(RunShell("djvutxt --page=" + std::to_string(page + 1) + " " + Quote(path) + " > " +
                         Quote(out.string()) + " 2>/dev/null"),
                0);
      std::ifstream in(out);
      const std::string want((std::istreambuf_iterator<char>(in)), {});
      PageText text;
      const bool has = reader->GetPageText(page, &text);
      // When the reader reports no text, djvutxt must have printed nothing but white space.
      EXPECT_EQ(has ? Squeezed(Words(text)) : std::string(), Squeezed(want));
      compared += has;
    }
  }
  // Without this, a corpus that is absent or has no text would pass without a single comparison.
  if (compared == 0) GTEST_SKIP() << "no corpus page with text";
}

}  // namespace
}  // namespace zendry
