// Bookmarks of whole conversions by zendry-convert, read back by MuPDF and
// qpdf: every outlined DjVu of the corpus against DjVuLibre's own listing,
// a comic archive with chapter folders, --no-outline, and the warning for
// an outline cut at its depth.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/cli/process_runner.h"
#include "tests/sources/djvu/djvu_test_support.h"
#include "tests/support/pdf_outline_readers.h"
#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;
using test::Bookmark;
using testing::HaveProgram;
using testing::ProcessResult;
using testing::RunProcess;

// The path holds a slash, so FindProgram uses it as it stands and never searches PATH for an
// installed converter.
const std::string kConvert = std::string(ZENDRY_BIN_DIR) + "/zendry-convert";

// One missing tool makes the whole answer false. The last two only build inputs: cjb2 makes a DjVu
// page from a bitmap and bzz compresses a hand-made outline.
bool HaveOracles() {
  for (const char* tool : {"qpdf", "mutool", "djvused", "bsdtar", "bzz", "cjb2"}) {
    if (!HaveProgram(tool)) return false;
  }
  return true;
}

// A macro because GTEST_SKIP returns from the function it stands in. Inside a helper function it
// would leave only the helper, and the test would run on without its tools.
#define REQUIRE_ORACLES() \
  if (!HaveOracles()) GTEST_SKIP() << "qpdf, mutool, DjVuLibre's tools or bsdtar missing"

// Rebuilds djvused's tree in the type the PDF readers fill, so that one == compares titles, pages
// and nesting. Page numbers pass through unchanged, so both sides must count from the same base,
// where 0 is the first page.
std::vector<Bookmark> FromDjvused(const std::vector<test::OutlineEntry>& entries) {
  std::vector<Bookmark> out;
  for (const test::OutlineEntry& e : entries) {
    out.push_back({e.title, e.page, FromDjvused(e.children)});
  }
  return out;
}

// Counts the whole tree, not just its top level: an item "ok" with one child "child" gives 2.
size_t CountItems(const std::vector<Bookmark>& items) {
  size_t n = items.size();
  for (const Bookmark& b : items) n += CountItems(b.children);
  return n;
}

// The outline both readers list; they must agree. Also checks the file.
std::vector<Bookmark> ReadBack(const std::string& pdf) {
  // The checks are EXPECT, since a fatal assertion cannot be used in a function that returns a
  // value. When the readers disagree the test is already marked failed, and the caller still gets
  // MuPDF's list to compare.
  std::vector<Bookmark> mutool, qpdf;
  std::string error;
  EXPECT_TRUE(test::MutoolOutline(pdf, &mutool, &error)) << error;
  EXPECT_TRUE(test::QpdfOutline(pdf, &qpdf, &error)) << error;
  EXPECT_EQ(mutool, qpdf) << pdf;
  // qpdf exits with 0 only when it has neither errors nor warnings, so a file that is merely odd
  // fails here as well.
  const ProcessResult check = RunProcess({"qpdf", "--check", pdf});
  EXPECT_EQ(check.exit_code, 0) << pdf << "\n" << check.out << check.err;
  return mutool;
}

// The common options go before the caller's, which end with input and output. Tests that look at
// the warning on stderr call RunProcess themselves, without -q.
ProcessResult Convert(const std::vector<std::string>& args) {
  std::vector<std::string> command{kConvert, "-q", "-f"};
  command.insert(command.end(), args.begin(), args.end());
  return RunProcess(command);
}

TEST(OutlineCli, EveryOutlinedCorpusDjvuKeepsItsTableOfContents) {
  REQUIRE_ORACLES();
  const fs::path corpus = fs::path(ZENDRY_CORPUS_DIR) / "djvu";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << corpus << " is absent";
  std::vector<std::string> books;
  for (const auto& f : fs::recursive_directory_iterator(corpus)) {
    if (f.path().extension() == ".djvu") books.push_back(f.path().string());
  }
  // Directory iteration has no fixed order. Sorting makes each run visit the books alike, so a
  // fatal failure stops at the same one.
  std::sort(books.begin(), books.end());
  int documents = 0, mismatches = 0;
  size_t items = 0;
  const std::string pdf = test::ProcessTempDir() + "book.pdf";
  for (const std::string& book : books) {
    const int32_t pages = test::DjvusedPageCount(book);
    // A book djvused cannot count pages for is passed over rather than failed, as there is no
    // listing to compare with.
    if (pages <= 0) continue;
    const std::vector<Bookmark> expected = FromDjvused(test::DjvusedOutline(book, pages));
    if (expected.empty()) continue;
    // Masks as G4: the outline is the point here, not the coder.
    const ProcessResult r = Convert({"--bilevel", "g4", book, pdf});
    // Fatal, because every book is written to the same path: after a failed conversion ReadBack
    // could read the PDF of the book before.
    ASSERT_EQ(r.exit_code, 0) << book << "\n" << r.err;
    const std::vector<Bookmark> got = ReadBack(pdf);
    EXPECT_EQ(got, expected) << book;
    ++documents;
    items += CountItems(expected);
    mismatches += got == expected ? 0 : 1;
  }
  std::cout << "[ NOTE     ] " << documents << " outlined documents, " << items
            << " items compared, " << mismatches << " mismatches\n";
  // Without this a corpus folder holding no outlined document would pass with nothing compared.
  EXPECT_GT(documents, 0);
}

// Makes a staging folder of one-pixel BMP pages and packs it with bsdtar.
std::string MakeCbz(const std::string& name, const std::vector<std::string>& pages) {
  // The staging folder lies beside the archive, not in it, so bsdtar does not pack its own output.
  const std::string dir = test::ProcessTempDir() + name + "/";
  static const unsigned char kBmp[58] = {
      'B', 'M', 58, 0, 0, 0, 0, 0, 0,    0,    54,   0, 0, 0,         // file header
      40,  0,   0,  0, 1, 0, 0, 0, 1,    0,    0,    0, 1, 0, 24, 0,  // 1 × 1, 24 bits
      0,   0,   0,  0, 4, 0, 0, 0, 0,    0,    0,    0, 0, 0, 0,  0,
      0,   0,   0,  0, 0, 0, 0, 0, 0x80, 0x80, 0x80, 0};  // one grey pixel, padded
  for (const std::string& page : pages) {
    const fs::path path = fs::path(dir) / page;
    fs::create_directories(path.parent_path());
    // Each page gets the same bytes, so only its place in the PDF tells it from the others. The
    // temporary stream is closed at the end of the statement, which puts the file on disk before
    // bsdtar runs.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kBmp), sizeof kBmp);
  }
  const std::string cbz = test::ProcessTempDir() + name + ".cbz";
  // The UTF-8 locale lets bsdtar handle names outside ASCII. With -C and "." the stored paths
  // start at the staging folder, so no temporary folder turns up as a chapter.
  const ProcessResult r = RunProcess(
      {"env", "LC_ALL=C.UTF-8", "bsdtar", "--format", "zip", "-C", dir, "-cf", cbz, "."});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return cbz;
}

TEST(OutlineCli, ChapterFoldersBecomeBookmarks) {
  REQUIRE_ORACLES();
  const std::string cbz =
      MakeCbz("volume", {"Vol/Ch \"1\" \u010D/001.bmp", "Vol/Ch \"1\" \u010D/sub/001.bmp",
                         "Vol/Ch2/001.bmp", "Vol/Ch2/002.bmp", "Vol/\u65E5\u672C/1.bmp"});
  const std::string pdf = test::ProcessTempDir() + "volume.pdf";
  ProcessResult r = Convert({cbz, pdf});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // "Vol" holds all the pages and gets no bookmark. The five pages count from 0: "sub" opens at 1,
  // "Ch2" takes 2 and 3, and the last folder therefore starts at 4. Quotes and non-ASCII letters
  // in the names test the escaping of titles on the way.
  const std::vector<Bookmark> expected = {
      {"Ch \"1\" \u010D", 0, {{"sub", 1, {}}}},
      {"Ch2", 2, {}},
      {"\u65E5\u672C", 4, {}},
  };
  EXPECT_EQ(ReadBack(pdf), expected);

  // The archive is the one that has just given bookmarks, so an empty outline can only come from
  // the option.
  r = Convert({"--no-outline", cbz, pdf});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadBack(pdf), std::vector<Bookmark>{});

  // One folder: pages only, as before.
  r = Convert({MakeCbz("flat", {"Vol/1.bmp", "Vol/2.bmp"}), pdf});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadBack(pdf), std::vector<Bookmark>{});
}

TEST(OutlineCli, OutlineCutAtItsDepthIsSaidOnce) {
  REQUIRE_ORACLES();
  std::string deep = "top/";
  for (int i = 0; i < 300; ++i) deep += "d/";
  // The cover in the root keeps "top" from being a folder common to all pages, and takes page 0.
  // The other page lies under "top" and 300 folders "d", 301 levels in all, which is more than the
  // 256 kept.
  const std::string cbz = MakeCbz("deep", {"cover.bmp", deep + "1.bmp"});
  const std::string pdf = test::ProcessTempDir() + "deep.pdf";
  const ProcessResult r = RunProcess({kConvert, "-f", cbz, pdf});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Comparing all of stderr, rather than searching it, is what proves that the warning comes once
  // and alone.
  EXPECT_EQ(r.err, "zendry-convert: warning: the outline of " + cbz +
                       " nests deeper than 256 levels; deeper entries were left out\n");
  std::vector<Bookmark> mutool;
  std::string error;
  ASSERT_TRUE(test::MutoolOutline(pdf, &mutool, &error)) << error;
  int depth = 0;
  // Follows the first item of each level down to an empty one. The pointer leads into `mutool`,
  // which must stay unchanged during the walk.
  for (const std::vector<Bookmark>* level = &mutool; !level->empty();
       level = &level->front().children) {
    EXPECT_EQ(level->front().page, 1);
    ++depth;
  }
  EXPECT_EQ(depth, 256);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Appends the low `bytes` bytes of the value, highest first, as DjVu stores its numbers: Put(&nav,
// 1, 3) adds 00 00 01. Higher bits are dropped silently, so the value must fit.
void Put(std::string* out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) *out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A one-page bundled DjVu whose outline nests as deep as its format can
// count (65 535 entries): djvused makes the document with a small outline,
// whose NAVM chunk is then replaced by the chain, compressed by bzz.
std::string DeepestDjvu() {
  const std::string dir = test::ProcessTempDir();
  // Packed PBM holds eight pixels to a byte, so eight rows of eight pixels need exactly 8 bytes.
  std::ofstream(dir + "page.pbm", std::ios::binary) << "P4\n8 8\n" << std::string(8, '\x81');
  std::ofstream(dir + "small.txt") << "(bookmarks (\"a\" \"#1\"))";
  std::string nav;
  constexpr uint32_t kEntries = 65535;
  Put(&nav, kEntries, 2);
  // An entry is a one-byte child count, then title and target, each after a three-byte length: 1 +
  // 3 + 1 + 3 + 2 = 10 bytes. Each entry is the only child of the one before, and the last has
  // none, which ends the chain.
  for (uint32_t i = 0; i < kEntries; ++i) {
    nav += i + 1 < kEntries ? '\x01' : '\x00';  // one child, the next entry
    Put(&nav, 1, 3);
    nav += 'L';
    Put(&nav, 2, 3);
    nav += "#1";
  }
  std::ofstream(dir + "navm", std::ios::binary) << nav;
  const std::string doc = dir + "deepest.djvu";
  // The order matters: cjb2 creates the document and djvused then saves the small outline into it.
  // Any failure gives an empty path, which the test asserts against.
  if (RunProcess({"cjb2", dir + "page.pbm", doc}).exit_code != 0 ||
      RunProcess({"djvused", doc, "-e", "set-outline " + dir + "small.txt", "-s"}).exit_code != 0 ||
      RunProcess({"bzz", "-e", dir + "navm", dir + "navm.bzz"}).exit_code != 0) {
    return {};
  }
  // AT&T FORM:DJVM holding DIRM, NAVM and the page's FORM:DJVU, whose
  // offset DIRM gives.
  const std::string file = ReadAll(doc);
  std::vector<std::pair<std::string, std::string>> chunks;
  // The first chunk follows "AT&T", "FORM", a four-byte size and "DJVM", 16 bytes together. Data
  // of odd length has a padding byte that its size does not count, so a chunk of 5 bytes moves
  // `at` on by 8 + 5 + 1 = 14.
  for (size_t at = 16; at + 8 <= file.size();) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<uint8_t>(file[at + 4 + i]);
    chunks.emplace_back(file.substr(at, 4), file.substr(at + 8, n));
    at += 8 + n + (n & 1);
  }
  if (chunks.size() != 3 || chunks[1].first != "NAVM") return {};
  chunks[1].second = ReadAll(dir + "navm.bzz");
  std::string& dirm = chunks[0].second;
  // Counted from the start of the file: 16 bytes, then header and padded data of both chunks
  // before the page. With 21 bytes of DIRM and 101 of NAVM that is 16 + 8 + 22 + 8 + 102 = 156.
  const size_t page_at = 16 + 8 + dirm.size() + (dirm.size() & 1) + 8 + chunks[1].second.size() +
                         (chunks[1].second.size() & 1);
  std::string offset;
  Put(&offset, static_cast<uint32_t>(page_at), 4);
  // DIRM opens with a flag byte and a two-byte count, so the single page's offset is bytes 3 to 6.
  // Four bytes replace four, which leaves `page_at` right.
  dirm.replace(3, 4, offset);
  std::string body;
  for (const auto& [id, data] : chunks) {
    body += id;
    Put(&body, static_cast<uint32_t>(data.size()), 4);
    body += data;
    if (data.size() & 1) body += '\0';
  }
  std::string out = "AT&TFORM";
  // The size covers "DJVM" and the chunks, but not "AT&T", "FORM" or itself, hence the 4.
  Put(&out, static_cast<uint32_t>(body.size() + 4), 4);
  out += "DJVM" + body;
  std::ofstream(doc, std::ios::binary | std::ios::trunc) << out;
  return doc;
}

// Items whose target is no page, or whose title is empty or not UTF-8,
// stay, without a destination or with replacement characters.
TEST(OutlineCli, UnsoundItemsKeepWhatIsSound) {
  REQUIRE_ORACLES();
  const std::string dir = test::ProcessTempDir();
  std::ofstream(dir + "page.pbm", std::ios::binary) << "P4\n8 8\n" << std::string(8, '\x81');
  std::ofstream(dir + "odd.txt", std::ios::binary)
      << "(bookmarks (\"\" \"#1\") (\"bad \xFF\xFE\" \"#1\") (\"missing\" \"#999\")"
         " (\"named\" \"#nosuch\") (\"url\" \"http://example.org/\")"
         " (\"ok\" \"#1\" (\"child\" \"#1\")))";
  const std::string doc = dir + "odd.djvu";
  ASSERT_EQ(RunProcess({"cjb2", dir + "page.pbm", doc}).exit_code, 0);
  ASSERT_EQ(RunProcess({"djvused", doc, "-e", "set-outline " + dir + "odd.txt", "-s"}).exit_code,
            0);
  const std::string pdf = dir + "odd.pdf";
  const ProcessResult r = Convert({doc, pdf});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Page -1 means no destination: the document has one page, so "#999" and "#nosuch" lead nowhere,
  // and the web address is no page either. Each of the two invalid bytes becomes its own U+FFFD.
  const std::vector<Bookmark> expected = {
      {"", 0, {}},     {"bad \uFFFD\uFFFD", 0, {}},   {"missing", -1, {}}, {"named", -1, {}},
      {"url", -1, {}}, {"ok", 0, {{"child", 0, {}}}},
  };
  EXPECT_EQ(ReadBack(pdf), expected);
}

// DjVuLibre reads such an outline recursively: it must not take the
// conversion down, and what is kept is cut at 256 levels, with a warning.
TEST(OutlineCli, DeepestDjvuOutlineConverts) {
  REQUIRE_ORACLES();
  const std::string doc = DeepestDjvu();
  ASSERT_FALSE(doc.empty());
  const std::string pdf = test::ProcessTempDir() + "deepest.pdf";
  const ProcessResult r = RunProcess({kConvert, "-f", doc, pdf});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("nests deeper than 256 levels"), std::string::npos) << r.err;
  std::vector<Bookmark> mutool;
  std::string error;
  ASSERT_TRUE(test::MutoolOutline(pdf, &mutool, &error)) << error;
  int depth = 0;
  for (const std::vector<Bookmark>* level = &mutool; !level->empty();
       level = &level->front().children) {
    // The expected item borrows the level's own children, so in effect only title and page are
    // tested here, and the loop goes on to the children.
    EXPECT_EQ(level->front(), (Bookmark{"L", 0, level->front().children}));
    ++depth;
  }
  EXPECT_EQ(depth, 256);
  const ProcessResult check = RunProcess({"qpdf", "--check", pdf});
  EXPECT_EQ(check.exit_code, 0) << check.out;
}

}  // namespace
}  // namespace zendry
