// The DjVu reader against documents made here with DjVuLibre's encoders,
// checked with DjVuLibre's own decoders.
#include "sources/djvu/djvu_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "sources/reader_factories.h"
#include "tests/sources/djvu/djvu_test_support.h"
#include "tests/sources/source_test_util.h"
#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;
using test::OutlineEntry;
using test::Quote;
using test::RunShell;

bool HaveTools() {
  return RunShell(
             "command -v cjb2 c44 djvm djvused djvumake djvuextract djvmcvt ddjvu "
             ">/dev/null 2>&1 && test -x /usr/bin/convert") == 0;
}

// This has to be a macro: GTEST_SKIP and ASSERT_FALSE return from the function they stand in, so
// inside a helper they would end only the helper and the test would run on. The tool check comes
// first, so a machine without ImageMagick skips the test before Fixture is asked for a document.
// The last statement has no semicolon because the call supplies it.
#define REQUIRE_TOOLS()                                                        \
  if (!HaveTools()) GTEST_SKIP() << "djvulibre-bin or ImageMagick is missing"; \
  ASSERT_FALSE(Fixture().empty()) << "fixture could not be made"

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// One bundled document of four pages: bitonal text at 200 dpi, a photo at
// 150 dpi, a compound page (JB2 mask, colour, IW44 background) at 300 dpi
// and the bitonal page again turned by 90°. Made once for the program.
const std::string& Fixture() {
  // The lambda runs on the first call only, and its result is kept even when it is the empty
  // string for a failure, so a failed build is not tried again in the same process.
  static const std::string path = [] {
    // ctest runs each test as its own process, several at once: one folder each.
    const fs::path dir = fs::path(test::ProcessTempDir()) / "djvu_fixture";
    // Starts from an empty folder, so a leftover component cannot stand in for one that the script
    // fails to make.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string d = dir.string() + "/";
    const std::string convert = "/usr/bin/convert";
    // The separate steps run under "set -e", so the first failing one ends the script with a
    // nonzero status. In the compound page the background is stored at a third of the page size:
    // 600 / 3 = 200 and 400 / 3 rounded up = 134, hence the 200x134 gradient under a 600x400 mask.
    // The single-page files stay beside doc.djvu, and InfoChunkClaims uses p1.djvu from there.
    const std::string script =
        "set -e; cd " + Quote(d) + "; " + convert +
        " -size 640x480 xc:white -font DejaVu-Sans -pointsize 36 -fill black"
        " -draw \"text 40,80 'Bitonal page'\" -draw 'rectangle 40,200 600,210'"
        " -monochrome p1.pbm; cjb2 -dpi 200 p1.pbm p1.djvu; " +
        convert +
        " -size 300x200 gradient:'#ff0000-#0000ff' -fill '#20c020' -draw 'circle 150,100 150,40'"
        " p2.ppm; c44 -dpi 150 p2.ppm p2.djvu; " +
        convert +
        " -size 600x400 xc:white -font DejaVu-Sans -pointsize 48 -fill black"
        " -draw \"text 30,200 'Compound'\" -monochrome p3m.pbm; cjb2 p3m.pbm p3m.djvu; " +
        convert +
        " -size 200x134 gradient:'#ffff80-#80c0ff' p3b.ppm; c44 p3b.ppm p3b.djvu;"
        " djvuextract p3b.djvu BG44=p3b.iw4 >/dev/null 2>&1;"
        " djvumake p3.djvu INFO=600,400,300 Sjbz=p3m.djvu FGbz=#maroon BG44=p3b.iw4;"
        " cp p1.djvu p4.djvu; djvused p4.djvu -e 'select 1; set-rotation 1' -s;"
        " djvm -c doc.djvu p1.djvu p2.djvu p3.djvu p4.djvu";
    // The empty string is the failure signal that REQUIRE_TOOLS turns into a failed assertion.
    if (RunShell("(" + script + ") >/dev/null 2>&1") != 0) return std::string();
    return d + "doc.djvu";
  }();
  return path;
}

// Uses EXPECT because an ASSERT cannot return from a function that yields a value. After a failed
// Open the caller still gets the reader and carries on, so tests that depend on the pages assert
// the page count next.
Ref<DjvuReader> OpenReader(const std::string& path) {
  auto reader = MakeRef<DjvuReader>();
  EXPECT_EQ(reader->Open(path), 0) << path << ": " << reader->LastError();
  return reader;
}

// The page's INFO chunk starts 8 bytes after the first "INFO" tag: width
// and height big-endian, two version bytes, dpi little-endian.
bool PatchInfo(const fs::path& path, int width, int height, int dpi) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  const size_t at = bytes.find("INFO");
  if (at == std::string::npos) return false;
  // Skips the four tag bytes and the four bytes of chunk length that follow them.
  const size_t p = at + 8;
  if (width >= 0) {
    // High byte first: 40000 is 0x9C40 and becomes 9C 40.
    bytes[p] = static_cast<char>(width >> 8);
    bytes[p + 1] = static_cast<char>(width);
  }
  if (height >= 0) {
    bytes[p + 2] = static_cast<char>(height >> 8);
    bytes[p + 3] = static_cast<char>(height);
  }
  if (dpi >= 0) {
    // Low byte first, unlike the sizes above: 300 is 0x012C and would become 2C 01.
    bytes[p + 6] = static_cast<char>(dpi);
    bytes[p + 7] = static_cast<char>(dpi >> 8);
  }
  // The whole file was read into memory, so it is written back from the start over the old bytes.
  file.seekp(0);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file.good();
}

TEST(DjvuReader, PagesMatchDjvuLibre) {
  REQUIRE_TOOLS();
  const std::string& doc = Fixture();
  Ref<DjvuReader> reader = OpenReader(doc);
  ASSERT_EQ(reader->PageCount(), 4);
  struct Expected {
    int32_t width, height;
    PageKind kind;
    double dpi;
  };
  // Page three mixes a mask with colour, so it is expected as colour although its mask is bitonal.
  // Page four is stored as 640x480 like page one, and a quarter turn makes it 480x640.
  const Expected expected[] = {
      {640, 480, kKindBilevel, 200},
      {300, 200, kKindBgr, 150},
      {600, 400, kKindBgr, 300},
      {480, 640, kKindBilevel, 200},  // turned: sides swapped
  };
  const std::string scratch = test::ScratchDir();
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_EQ(reader->PageWidth(i), expected[i].width);
    EXPECT_EQ(reader->PageHeight(i), expected[i].height);
    EXPECT_EQ(reader->ResolutionX(i), expected[i].dpi);
    EXPECT_EQ(reader->ResolutionY(i), expected[i].dpi);
    Ref<PageImage> image = reader->GetPage(i, 1.0);
    ASSERT_TRUE(image) << reader->LastError();
    EXPECT_EQ(image->Kind(), expected[i].kind);
    // An empty string means no difference, so a failure prints the reason or the number of
    // differing pixels.
    EXPECT_EQ(test::DifferenceFromDdjvu(*image, doc, i, scratch), "");
  }
  // The mask holds ink: a page of all white would pass a broken unpacking.
  Ref<PageImage> first = reader->GetPage(0, 1.0);
  ASSERT_TRUE(first);
  // A row has one byte for each pixel, so nonzero bytes can be counted directly. The bar drawn
  // from 40,200 to 600,210 covers about 561 × 11 = 6171 pixels, a little under the threshold of
  // 6400, so the letters have to be there as well.
  int64_t black = 0;
  for (int32_t y = 0; y < first->Height(); ++y) {
    for (int32_t x = 0; x < first->Width(); ++x) black += first->Row(y)[x] != 0;
  }
  EXPECT_GT(black, 640 * 10);
}

TEST(DjvuReader, RefusesBadCallsWithAReason) {
  REQUIRE_TOOLS();
  auto reader = MakeRef<DjvuReader>();
  // Before any Open the reader must answer as an empty document: no image but a reason, zero
  // pages, zero width and no outline.
  EXPECT_FALSE(reader->GetPage(0, 1.0));
  EXPECT_NE(reader->LastError(), "");
  EXPECT_EQ(reader->PageCount(), 0);
  EXPECT_EQ(reader->PageWidth(0), 0);
  EXPECT_FALSE(reader->Outline());

  ASSERT_EQ(reader->Open(Fixture()), 0);
  // These are the nearest indexes outside the valid range 0 to 3 of the four-page fixture.
  for (int32_t index : {-1, 4}) {
    EXPECT_FALSE(reader->GetPage(index, 1.0));
    EXPECT_NE(reader->LastError(), "");
    EXPECT_EQ(reader->PageWidth(index), 0);
    EXPECT_EQ(reader->ResolutionX(index), 0);
  }
  // The page exists, so only the scale can be the cause here, and the message has to name it.
  EXPECT_FALSE(reader->GetPage(0, 0.5));
  EXPECT_NE(reader->LastError().find("scale"), std::string::npos);

  const std::string scratch = test::ScratchDir();
  WriteFile(scratch + "not.djvu", "this is not a DjVu file at all");
  // The same reader still held the fixture from the Open above. A failed Open must drop it, so the
  // count goes from four to zero instead of showing the old pages.
  for (const std::string& path : {scratch + "missing.djvu", scratch + "not.djvu"}) {
    EXPECT_NE(reader->Open(path), 0) << path;
    EXPECT_NE(reader->LastError(), "") << path;
    EXPECT_EQ(reader->PageCount(), 0);
    EXPECT_FALSE(reader->GetPage(0, 1.0));
  }
  // The reader recovers for the next file.
  ASSERT_EQ(reader->Open(Fixture()), 0) << reader->LastError();
  EXPECT_TRUE(reader->GetPage(1, 1.0)) << reader->LastError();
}

TEST(DjvuReader, FactoryGivesTheReader) {
  REQUIRE_TOOLS();
  // Goes through the DocumentReader interface, so this covers what callers of the factory can
  // reach without knowing the concrete type.
  Ref<DocumentReader> reader = CreateDjvuReader();
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->Open(Fixture()), 0) << reader->LastError();
  EXPECT_EQ(reader->PageCount(), 4);
}

// The INFO chunk can claim at most 65535 × 65535: far past the buffer limit,
// refused before anything is decoded. A missing resolution gives 300 dpi.
TEST(DjvuReader, InfoChunkClaims) {
  REQUIRE_TOOLS();
  const std::string scratch = test::ScratchDir();
  const fs::path single = fs::path(Fixture()).parent_path() / "p1.djvu";
  struct Case {
    const char* name;
    int width, height, dpi;
    bool decodes;
    double expected_dpi;
  };
  // A -1 keeps what p1.djvu has, so the two large cases still report its 200 dpi. Their areas are
  // 65535 × 65535 = 4,294,836,225 and 65535 × 40000 = 2,621,400,000 pixels. Both exceed the
  // largest signed 32-bit value, 2,147,483,647, so a check that multiplied in 32 bits would
  // overflow.
  const Case cases[] = {
      {"giant", 65535, 65535, -1, false, 200},
      {"wide", 65535, 40000, -1, false, 200},
      {"no_dpi", -1, -1, 0, true, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = scratch + c.name + ".djvu";
    // Each case patches its own copy, because the original belongs to the fixture shared by the
    // tests of this process. The copy fails if the target exists, so case names must differ.
    fs::copy_file(single, path);
    ASSERT_TRUE(PatchInfo(path, c.width, c.height, c.dpi));
    // Opening succeeds even for the giant sizes: the claimed width is still reported, and only
    // GetPage refuses.
    Ref<DjvuReader> reader = OpenReader(path.string());
    ASSERT_EQ(reader->PageCount(), 1);
    // The no_dpi case leaves the width alone and has no patched value to compare with.
    if (c.width > 0) {
      EXPECT_EQ(reader->PageWidth(0), c.width);
    }
    EXPECT_EQ(reader->ResolutionX(0), c.expected_dpi);
    const auto start = std::chrono::steady_clock::now();
    Ref<PageImage> image = reader->GetPage(0, 1.0);
    // The time limit backs up the early refusal: working through billions of pixels first would be
    // likely to exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(static_cast<bool>(image), c.decodes) << reader->LastError();
    if (!c.decodes) {
      EXPECT_NE(reader->LastError().find("too large"), std::string::npos);
    }
  }
}

// An indirect document whose second component is gone: that page has no
// image and says why; the others still decode.
TEST(DjvuReader, IndirectWithMissingComponent) {
  REQUIRE_TOOLS();
  const std::string scratch = test::ScratchDir();
  ASSERT_EQ(RunShell("djvmcvt -i " + Quote(Fixture()) + " " + Quote(scratch) +
                     " index.djvu >/dev/null 2>&1"),
            0);
  // remove returns false when there was no such file, so this also proves that the conversion
  // wrote the component under that name.
  ASSERT_TRUE(fs::remove(scratch + "p2.djvu"));
  Ref<DjvuReader> reader = OpenReader(scratch + "index.djvu");
  // The index still lists the lost page, so the count stays at four and the later pages keep their
  // numbers.
  ASSERT_EQ(reader->PageCount(), 4);
  EXPECT_EQ(reader->PageWidth(1), 0);
  EXPECT_FALSE(reader->GetPage(1, 1.0));
  EXPECT_NE(reader->LastError().find("p2.djvu"), std::string::npos) << reader->LastError();
  for (int32_t i : {0, 2, 3}) {
    Ref<PageImage> image = reader->GetPage(i, 1.0);
    ASSERT_TRUE(image) << i << ": " << reader->LastError();
    // Compares with the bundled fixture, which holds the same pages complete, so the oracle does
    // not depend on the damaged copy.
    EXPECT_EQ(test::DifferenceFromDdjvu(*image, Fixture(), i, scratch), "");
  }
}

// Works on a copy because "-s" makes djvused save into the file it opened, and the shared fixture
// must stay without an outline for NoOutlineGivesNone. Returns an empty string when djvused fails,
// which callers assert against.
std::string WithOutline(const std::string& name, const std::string& outline) {
  const fs::path dir = test::ScratchDir();
  const fs::path doc = dir / (name + ".djvu");
  fs::copy_file(Fixture(), doc);
  WriteFile(dir / "outline.txt", outline);
  if (RunShell("djvused " + Quote(doc.string()) + " -e " +
               Quote("set-outline " + (dir / "outline.txt").string()) + " -s") != 0) {
    return {};
  }
  return doc.string();
}

TEST(DjvuReader, OutlineMatchesDjvused) {
  REQUIRE_TOOLS();
  // Targets: page numbers, a page name, a URL, a page that does not exist;
  // titles in Czech, with a character beyond the BMP and with broken UTF-8.
  const std::string doc = WithOutline("outlined",
                                      "(bookmarks\n"
                                      " (\"Chapter one\" \"#1\"\n"
                                      "  (\"Section \\304\\215\" \"#2\")\n"
                                      "  (\"Named\" \"#p3.djvu\" (\"Deep\" \"#4\")))\n"
                                      " (\"Smile \\360\\237\\230\\200\" \"https://example.org/\")\n"
                                      " (\"Broken \\377\\303\" \"#9\")\n"
                                      " (\"Last\" \"#4\"))\n");
  ASSERT_FALSE(doc.empty());
  Ref<DjvuReader> reader = OpenReader(doc);
  Ref<ReaderOutline> outline = reader->Outline();
  ASSERT_TRUE(outline);
  const std::vector<OutlineEntry> walked = test::WalkOutline(*outline);
  std::vector<OutlineEntry> oracle = test::DjvusedOutline(doc, 4);
  // Must be an assertion, since oracle[2] is read right after it.
  ASSERT_EQ(oracle.size(), 4u);
  // djvused prints the broken bytes as they are; we give U+FFFD for each.
  EXPECT_EQ(oracle[2].title, "Broken \xFF\xC3");
  // The two stray bytes FF and C3 become two replacement characters, EF BF BD each. Only this
  // title is adjusted before the trees are compared.
  oracle[2].title = "Broken \xEF\xBF\xBD\xEF\xBF\xBD";
  EXPECT_EQ(walked, oracle);
  // A tree written by hand guards against an error shared by the reader and the oracle. Pages
  // count from zero: "#2" gives 1 and "#p3.djvu" gives 2. The web address and "#9", beyond the
  // four pages, give -1.
  const std::vector<OutlineEntry> expected = {
      {"Chapter one", 0, {{"Section \xC4\x8D", 1, {}}, {"Named", 2, {{"Deep", 3, {}}}}}},
      {"Smile \xF0\x9F\x98\x80", -1, {}},
      {"Broken \xEF\xBF\xBD\xEF\xBF\xBD", -1, {}},
      {"Last", 3, {}},
  };
  EXPECT_EQ(walked, expected);
}

TEST(DjvuReader, OutlineCursor) {
  REQUIRE_TOOLS();
  const std::string doc =
      WithOutline("cursor", "(bookmarks (\"A\" \"#1\" (\"A1\" \"#2\")) (\"B\" \"#3\"))");
  ASSERT_FALSE(doc.empty());
  Ref<ReaderOutline> outline;
  Ref<OutlineItem> a1;
  {
    Ref<DjvuReader> reader = OpenReader(doc);
    outline = reader->Outline();
    ASSERT_TRUE(outline);
  }  // the outline and its items outlive the reader
  EXPECT_EQ(outline->MoveToRoot(), 0);
  EXPECT_FALSE(outline->CurrentItem());  // the root is no entry
  // The moves return zero on success, and the root has neither a parent nor a sibling.
  EXPECT_NE(outline->MoveToParent(), 0);
  EXPECT_NE(outline->MoveToNextSibling(), 0);
  // The result is a flag, not a status: zero here means that the root does have children.
  EXPECT_EQ(outline->HasNoChildren(), 0);
  ASSERT_EQ(outline->MoveToFirstChild(), 0);
  Ref<OutlineItem> a = outline->CurrentItem();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Title(), u"A");
  ASSERT_EQ(outline->MoveToFirstChild(), 0);
  a1 = outline->CurrentItem();
  EXPECT_EQ(a1->Title(), u"A1");
  EXPECT_EQ(a1->PageIndex(), 1);
  EXPECT_NE(outline->HasNoChildren(), 0);
  EXPECT_NE(outline->MoveToFirstChild(), 0);
  // The end of a run keeps the same entry, the same object.
  EXPECT_NE(outline->MoveToNextSibling(), 0);
  // Two failed moves, down and sideways, have left the cursor where it was. BuildChildren relies
  // on getting the same object back to notice the end of a run.
  EXPECT_EQ(outline->CurrentItem(), a1);
  ASSERT_EQ(outline->MoveToParent(), 0);
  EXPECT_EQ(outline->CurrentItem(), a);
  ASSERT_EQ(outline->MoveToNextSibling(), 0);
  Ref<OutlineItem> b = outline->CurrentItem();
  EXPECT_EQ(b->Title(), u"B");
  EXPECT_NE(outline->MoveToNextSibling(), 0);
  EXPECT_EQ(outline->CurrentItem(), b);
  // Identifiers are distinct and find their entries again.
  EXPECT_NE(a->Identifier(), a1->Identifier());
  EXPECT_NE(a->Identifier(), b->Identifier());
  // The lookup must return the same object that the cursor gave, not an equal copy.
  for (const Ref<OutlineItem>& item : {a, a1, b}) {
    EXPECT_EQ(outline->ItemById(item->Identifier()), item);
  }
  EXPECT_FALSE(outline->ItemById(0));
  EXPECT_FALSE(outline->ItemById(-1));
  EXPECT_FALSE(outline->ItemById(1000));
  outline.reset();
  EXPECT_EQ(a1->Title(), u"A1");  // an item holds what it needs
}

// The application decides how deep to keep, and says what it cut.
TEST(DjvuReader, OutlineKeepsItsWholeDepth) {
  REQUIRE_TOOLS();
  std::string text = "(bookmarks ";
  // Opens 300 nested entries, L0 to L299, each inside the one before. The next line closes those
  // 300 and then the bookmarks list.
  for (int i = 0; i < 300; ++i) text += "(\"L" + std::to_string(i) + "\" \"#1\" ";
  text += std::string(300, ')') + ")";
  const std::string doc = WithOutline("deep", text);
  ASSERT_FALSE(doc.empty());
  Ref<DjvuReader> reader = OpenReader(doc);
  Ref<ReaderOutline> outline = reader->Outline();
  ASSERT_TRUE(outline);
  outline->MoveToRoot();
  // Counts successful moves down. The failing move that ends the loop leaves the cursor on the
  // deepest entry, so its title can be checked afterwards.
  int depth = 0;
  while (outline->MoveToFirstChild() == 0) ++depth;
  EXPECT_EQ(depth, 300);
  EXPECT_EQ(outline->CurrentItem()->Title(), u"L299");
}

TEST(DjvuReader, NoOutlineGivesNone) {
  REQUIRE_TOOLS();
  Ref<DjvuReader> reader = OpenReader(Fixture());
  // A document without an outline gives a null reference, not an outline with no entries.
  EXPECT_FALSE(reader->Outline());
}

}  // namespace
}  // namespace zendry
