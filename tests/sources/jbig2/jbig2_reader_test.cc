// JBIG2 reader against jbig2dec's own output and the conformance reference
// bitmaps, plus hand-made streams for resolution, striping, polarity,
// organisation, globals, damage that costs one page, and long documents.
#include "sources/jbig2/jbig2_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/sources/jbig2/jbig2_fixture.h"
#include "tests/sources/source_test_util.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scoped_temp_dir.h"

namespace zendry::test {
namespace {

const std::filesystem::path kJbig2Corpus = std::filesystem::path(ZENDRY_CORPUS_DIR) / "jbig2";

// A bi-level page as packed rows, first pixel in the high bit, 1 black,
// padding bits clear: pages of a few megapixels stay a few hundred KB.
struct Bits {
  int width = 0;
  int height = 0;
  std::string rows;
  bool operator==(const Bits&) const = default;
  size_t Stride() const { return (static_cast<size_t>(width) + 7) / 8; }
  bool Black(int x, int y) const {
    return (static_cast<uint8_t>(rows[y * Stride() + x / 8]) >> (7 - x % 8)) & 1;
  }
};

void ClearPadding(Bits* b) {
  if (b->width % 8 == 0) return;
  const auto keep = static_cast<uint8_t>(0xFF << (8 - b->width % 8));
  for (int y = 0; y < b->height; ++y) {
    char& last = b->rows[(y + 1) * b->Stride() - 1];
    last = static_cast<char>(static_cast<uint8_t>(last) & keep);
  }
}

Bits Pack(const PageImage& page) {
  Bits b{page.Width(), page.Height(), {}};
  b.rows.assign(b.Stride() * b.height, '\0');
  for (int y = 0; y < b.height; ++y) {
    const uint8_t* row = page.Row(y);
    for (int x = 0; x < b.width; ++x) {
      if (row[x]) b.rows[y * b.Stride() + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
  }
  return b;
}

// Every page of a file of concatenated binary PBMs.
std::vector<Bits> ReadPbms(const std::string& bytes) {
  std::vector<Bits> pages;
  size_t pos = 0;
  auto token = [&]() {
    while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  while (pos < bytes.size()) {
    if (token() != "P4") break;
    Bits b;
    b.width = std::stoi(token());
    b.height = std::stoi(token());
    ++pos;  // the single white space before the bits
    const size_t n = b.Stride() * b.height;
    if (pos + n > bytes.size()) break;
    b.rows = bytes.substr(pos, n);
    ClearPadding(&b);
    pos += n;
    pages.push_back(std::move(b));
  }
  return pages;
}

// What jbig2dec decodes; no pages when it fails. *troubled tells whether
// it met data it could not decode (it then still writes what it has).
std::vector<Bits> Jbig2dec(const std::string& file, const std::string& globals = "",
                           bool* troubled = nullptr) {
  const ScopedTempDir dir;
  const std::string out = dir.Path() + "jbig2dec.pbm";
  const std::string inputs = globals.empty() ? Quote(file) : Quote(globals) + " " + Quote(file);
  const std::string log = Output("jbig2dec -t pbm -o " + Quote(out) + " " + inputs + " 2>&1");
  if (troubled) *troubled = log.find("FATAL") != std::string::npos;
  return ReadPbms(ReadFile(out));
}

std::vector<Bits> ReadAll(Jbig2Reader* reader) {
  std::vector<Bits> pages;
  for (int i = 0; i < reader->PageCount(); ++i) {
    Ref<PageImage> page = reader->GetPage(i, 1.0);
    if (!page) break;
    EXPECT_EQ(page->Kind(), kKindBilevel);
    pages.push_back(Pack(*page));
  }
  return pages;
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(kJbig2Corpus, ec)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".jb2" || ext == ".jbig2") {
      files.push_back(std::filesystem::relative(e.path(), kJbig2Corpus).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Jbig2CorpusTest : public ::testing::TestWithParam<std::string> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Jbig2CorpusTest);

// Page count, sizes and every pixel as jbig2dec gives them (with the .glob
// beside an embedded stream, as the reader takes it). Where jbig2dec meets
// data it cannot decode and writes a damaged page, the reader refuses the
// file, or each page it gives is jbig2dec's and each other one fails with
// a reason.
TEST_P(Jbig2CorpusTest, MatchesJbig2dec) {
  const std::filesystem::path path = kJbig2Corpus / GetParam();
  std::filesystem::path globals = path;
  globals.replace_extension(".glob");
  const bool has_globals = std::filesystem::exists(globals);
  bool troubled = false;
  const std::vector<Bits> want =
      Jbig2dec(path.string(), has_globals ? globals.string() : "", &troubled);
  auto reader = MakeRef<Jbig2Reader>();
  const int32_t opened = reader->Open(path.string());
  if (want.empty() || (troubled && opened != 0)) {
    EXPECT_NE(opened, 0) << "jbig2dec fails on this file";
    EXPECT_FALSE(reader->LastError().empty());
    return;
  }
  ASSERT_EQ(opened, 0) << reader->LastError();
  if (!troubled) {
    ASSERT_EQ(reader->PageCount(), static_cast<int32_t>(want.size()));
  }
  for (int i = 0; i < reader->PageCount(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    EXPECT_GT(reader->ResolutionX(i), 0);
    const int32_t width = reader->PageWidth(i), height = reader->PageHeight(i);
    Ref<PageImage> page = reader->GetPage(i, 1.0);
    if (!page) {
      EXPECT_TRUE(troubled) << reader->LastError();
      EXPECT_FALSE(reader->LastError().empty());
      continue;
    }
    EXPECT_EQ(page->Width(), width);
    EXPECT_EQ(page->Height(), height);
    if (static_cast<size_t>(i) < want.size()) {
      EXPECT_TRUE(Pack(*page) == want[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Jbig2CorpusTest, ::testing::ValuesIn(CorpusFiles()));

// The conformance streams jbig2dec decodes give their reference bitmaps.
TEST(Jbig2Conformance, ReferenceBitmaps) {
  const ScopedTempDir scratch;
  const std::pair<const char*, const char*> cases[] = {
      {"itu-t88-2018/F01_200_TT9.jb2", "itu-t88-2018/F01_200_TT10_TT00.bmp"},
      {"itu-t88-2018/F01_200_TT10.jb2", "itu-t88-2018/F01_200_TT10_TT00.bmp"},
      {"power-jbig2-ubc/042_1.jb2", "power-jbig2-ubc/042.bmp"},
      {"power-jbig2-ubc/042_2.jb2", "power-jbig2-ubc/042.bmp"},
      {"power-jbig2-ubc/042_3.jb2", "power-jbig2-ubc/042.bmp"},
      {"power-jbig2-ubc/042_12.jb2", "power-jbig2-ubc/042.bmp"},
      {"power-jbig2-ubc/042_25.jb2", "power-jbig2-ubc/042.bmp"},
      {"power-jbig2-ubc/amb_1.jb2", "power-jbig2-ubc/amb.bmp"},
      {"power-jbig2-ubc/amb_2.jb2", "power-jbig2-ubc/amb.bmp"},
  };
  if (!std::filesystem::exists(kJbig2Corpus)) GTEST_SKIP() << "corpus missing: " << kJbig2Corpus;
  std::map<std::string, Bits> references;
  for (const auto& [stream, bitmap] : cases) {
    SCOPED_TRACE(stream);
    if (!references.count(bitmap)) {
      const std::string pbm = scratch.Path() + "reference.pbm";
      ASSERT_EQ(RunShell("/usr/bin/convert " + Quote((kJbig2Corpus / bitmap).string()) +
                         " -depth 1 pbm:" + Quote(pbm)),
                0);
      const std::vector<Bits> want = ReadPbms(ReadFile(pbm));
      ASSERT_EQ(want.size(), 1u);
      references[bitmap] = want[0];
    }
    auto reader = MakeRef<Jbig2Reader>();
    ASSERT_EQ(reader->Open((kJbig2Corpus / stream).string()), 0) << reader->LastError();
    Ref<PageImage> page = reader->GetPage(0, 1.0);
    ASSERT_TRUE(page) << reader->LastError();
    EXPECT_TRUE(Pack(*page) == references[bitmap]);
  }
}

// Pages asked for out of order come out the same as in order: each jump
// starts the decoder at that page, with the symbol dictionary all pages
// share decoded once.
TEST(Jbig2Reader, PagesInAnyOrder) {
  const std::filesystem::path path = kJbig2Corpus / "pdfbox-jbig2/20123110003.jb2";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file missing: " << path;
  const std::vector<Bits> want = Jbig2dec(path.string());
  ASSERT_EQ(want.size(), 15u);
  auto reader = MakeRef<Jbig2Reader>();
  ASSERT_EQ(reader->Open(path.string()), 0) << reader->LastError();
  for (int i : {12, 3, 4, 0, 14, 14, 13}) {
    Ref<PageImage> page = reader->GetPage(i, 1.0);
    ASSERT_TRUE(page) << reader->LastError();
    EXPECT_TRUE(Pack(*page) == want[i]) << "page " << i;
  }
  EXPECT_FALSE(reader->GetPage(15, 1.0));
  EXPECT_FALSE(reader->GetPage(0, 2.0));
}

// Resolutions come from the page information segments, in pixels per
// metre: 11812 is 300.02 dpi, in a sequential file and an embedded stream.
TEST(Jbig2Reader, ResolutionFromTheFile) {
  const std::pair<const char*, double> cases[] = {{"pdfbox-jbig2/003.jb2", 11812 * 0.0254},
                                                  {"pdfbox-jbig2/21.jb2", 11811 * 0.0254}};
  for (const auto& [name, dpi] : cases) {
    const std::filesystem::path path = kJbig2Corpus / name;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file missing: " << path;
    auto reader = MakeRef<Jbig2Reader>();
    ASSERT_EQ(reader->Open(path.string()), 0) << reader->LastError();
    EXPECT_DOUBLE_EQ(reader->ResolutionX(0), dpi) << name;
    EXPECT_DOUBLE_EQ(reader->ResolutionY(0), dpi) << name;
  }
}

// An embedded stream takes its shared segments from name.glob beside it;
// without that file its page lacks the symbols it refers to, which the
// reader says (naming the file) instead of decoding a page without them.
TEST(Jbig2Reader, EmbeddedStreamWithGlobals) {
  const ScopedTempDir scratch;
  const std::filesystem::path stream = kJbig2Corpus / "pdfbox-jbig2/21.jb2";
  const std::filesystem::path globals = kJbig2Corpus / "pdfbox-jbig2/21.glob";
  if (!std::filesystem::exists(stream) || !std::filesystem::exists(globals)) {
    GTEST_SKIP() << "corpus files missing: " << stream;
  }
  const std::vector<Bits> want = Jbig2dec(stream.string(), globals.string());
  ASSERT_EQ(want.size(), 1u);
  auto reader = MakeRef<Jbig2Reader>();
  ASSERT_EQ(reader->Open(stream.string()), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), 1);
  const std::vector<Bits> seen = ReadAll(reader.get());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0] == want[0]);

  const std::string alone = scratch.Path() + "alone.jb2";
  std::filesystem::copy_file(stream, alone);
  EXPECT_NE(reader->Open(alone), 0);
  EXPECT_NE(reader->LastError().find("alone.glob"), std::string::npos) << reader->LastError();
  EXPECT_EQ(reader->PageCount(), 0);
}

// A 5 KB symbol dictionary whose symbols are millions of pixels wide keeps
// libjbig2dec busy for as long as it may allocate: Open decodes nothing,
// and the page fails at the decoder's memory limit, which the reason names.
TEST(Jbig2Reader, HostileDictionaryStopsAtTheMemoryLimit) {
  const std::filesystem::path path =
      std::filesystem::path(ZENDRY_CORPUS_DIR) / "hostile/jbig2_symbol_dict_21s.jb2";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file missing: " << path;
  auto reader = MakeRef<Jbig2Reader>();
  ASSERT_EQ(reader->Open(path.string()), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), 1);
  EXPECT_EQ(reader->PageWidth(0), 2544);
  EXPECT_EQ(reader->PageHeight(0), 3330);
  EXPECT_FALSE(reader->GetPage(0, 1.0));
  EXPECT_NE(reader->LastError().find("memory limit"), std::string::npos) << reader->LastError();
}

TEST(Jbig2Handmade, SizesResolutionsAndOrganisations) {
  const ScopedTempDir scratch;
  constexpr uint8_t kBlackDefault = 4;  // page flags bit 2: default pixel value 1
  constexpr uint16_t kStripes8 = 0x8000 | 8;
  const std::vector<Segment> segments = {
      PageInfo(0, 1, 17, 5, 7874, 7874),  // 200 dpi
      EndOfPage(1, 1),
      Region(14, 1, 8, 3, 0, 0, 9),               // after its page's end, still drawn on it
      PageInfo(2, 2, 9, 3, 0, 0, kBlackDefault),  // unknown: 300
      EndOfPage(3, 2),
      PageInfo(4, 3, 4, 0xFFFFFFFF, 23622, 0, 0, kStripes8),  // striped, height open
      {5, 50, 3, Be32(6)},                                    // end of stripe at row 6
      EndOfPage(6, 3),
      // Open height grown by regions in later stripes, as only decoding tells.
      PageInfo(7, 4, 12, 0xFFFFFFFF, 0, 0, 0, kStripes8),
      Region(8, 4, 12, 8, 0, 0, 1),
      {9, 50, 4, Be32(7)},
      Region(10, 4, 12, 8, 0, 8, 2),
      {11, 50, 4, Be32(15)},
      Region(12, 4, 12, 5, 0, 16, 3),
      EndOfPage(13, 4),
  };
  for (Organisation org : {Organisation::kSequential, Organisation::kRandomAccess}) {
    SCOPED_TRACE(org == Organisation::kSequential ? "sequential" : "random access");
    const std::string path = scratch.Path() + "pages.jb2";
    WriteFile(path, MakeJbig2(segments, org));
    const std::vector<Bits> want = Jbig2dec(path);
    ASSERT_EQ(want.size(), 4u);
    auto reader = MakeRef<Jbig2Reader>();
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    ASSERT_EQ(reader->PageCount(), 4);
    EXPECT_EQ(reader->PageWidth(0), 17);
    EXPECT_EQ(reader->PageHeight(0), 5);
    EXPECT_NEAR(reader->ResolutionX(0), 200, 0.01);
    EXPECT_NEAR(reader->ResolutionY(0), 200, 0.01);
    EXPECT_EQ(reader->ResolutionX(1), 300);
    EXPECT_EQ(reader->ResolutionY(1), 300);
    EXPECT_NEAR(reader->ResolutionY(2), 600, 0.01);  // one known value stands for both
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(reader->PageWidth(i), want[i].width) << "page " << i;
      EXPECT_EQ(reader->PageHeight(i), want[i].height) << "page " << i;
    }
    EXPECT_EQ(want[3].height, 21);
    const std::vector<Bits> pages = ReadAll(reader.get());
    ASSERT_EQ(pages.size(), 4u) << reader->LastError();
    // The default pixel value: 0 white, 1 black.
    EXPECT_FALSE(pages[0].Black(16, 4));
    EXPECT_TRUE(pages[1].Black(8, 2));
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(pages[i] == want[i]) << "page " << i;
  }
  // Pages decoded alone are the same; a page of open height asked for
  // before its size learns it.
  const std::string path = scratch.Path() + "alone.jb2";
  WriteFile(path, MakeJbig2(segments, Organisation::kSequential));
  const std::vector<Bits> want = Jbig2dec(path);
  for (int i : {3, 1, 0}) {
    auto reader = MakeRef<Jbig2Reader>();
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    Ref<PageImage> page = reader->GetPage(i, 1.0);
    ASSERT_TRUE(page) << reader->LastError();
    EXPECT_TRUE(Pack(*page) == want[i]) << "page " << i;
    EXPECT_EQ(reader->PageHeight(i), want[i].height);
  }
}

// An embedded stream need not end its page: the page is completed at the end.
TEST(Jbig2Handmade, EmbeddedStreamWithoutEndOfPage) {
  const ScopedTempDir scratch;
  const std::string path = scratch.Path() + "bare.jb2";
  WriteFile(path, MakeJbig2({PageInfo(0, 1, 12, 4, 0, 0, 4)}, Organisation::kEmbedded));
  auto reader = MakeRef<Jbig2Reader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), 1);
  Ref<PageImage> page = reader->GetPage(0, 1.0);
  ASSERT_TRUE(page) << reader->LastError();
  EXPECT_TRUE(Pack(*page).Black(11, 3));
}

// One bad page costs that page alone: the pages around it decode, and it
// fails with its own reason, whether the headers tell or only the decoder
// finds out; it keeps its size for the blank page in its place.
TEST(Jbig2Handmade, BadPageCostsNoOther) {
  const ScopedTempDir scratch;
  const Segment good_before[] = {PageInfo(0, 1, 16, 8, 0, 0), Region(1, 1, 16, 8, 0, 0, 5),
                                 EndOfPage(2, 1)};
  const Segment good_after[] = {PageInfo(20, 3, 16, 8, 0, 0), Region(21, 3, 16, 8, 0, 0, 6),
                                EndOfPage(22, 3)};
  struct Case {
    const char* name;
    std::vector<Segment> bad;  // page 2
    const char* reason;
  };
  const Case cases[] = {
      {"refers to a missing segment",
       {PageInfo(10, 2, 16, 8, 0, 0), {11, 6, 2, std::string(40, '\0'), "\x09"}, EndOfPage(12, 2)},
       "refers to segment 9"},
      {"colour segments", {PageInfo(10, 2, 16, 8, 0, 0, 0x80), EndOfPage(12, 2)}, "colour"},
      {"open height in stripes of no rows",
       {PageInfo(10, 2, 16, 0xFFFFFFFF, 0, 0, 0, 0x8000), EndOfPage(12, 2)},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Segment> segments(std::begin(good_before), std::end(good_before));
    segments.insert(segments.end(), c.bad.begin(), c.bad.end());
    segments.insert(segments.end(), std::begin(good_after), std::end(good_after));
    const std::string path = scratch.Path() + "three.jb2";
    WriteFile(path, MakeJbig2(segments, Organisation::kSequential));
    auto reader = MakeRef<Jbig2Reader>();
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    ASSERT_EQ(reader->PageCount(), 3);
    EXPECT_EQ(reader->PageWidth(1), 16);
    for (int i : {0, 1, 2}) {
      Ref<PageImage> page = reader->GetPage(i, 1.0);
      EXPECT_EQ(!page, i == 1) << "page " << i << ": " << reader->LastError();
      if (!page) {
        EXPECT_FALSE(reader->LastError().empty());
        EXPECT_NE(reader->LastError().find(c.reason), std::string::npos) << reader->LastError();
      }
    }
  }
  // Data that ends inside a page's segments: the page is refused, not
  // decoded without what was cut off.
  std::vector<Segment> cut(std::begin(good_before), std::end(good_before));
  cut.push_back(PageInfo(10, 2, 16, 8, 0, 0));
  cut.push_back(Region(11, 2, 16, 8, 0, 0, 7));
  std::string bytes = MakeJbig2(cut, Organisation::kSequential);
  bytes.resize(bytes.size() - 10);
  const std::string path = scratch.Path() + "cut.jb2";
  WriteFile(path, bytes);
  auto reader = MakeRef<Jbig2Reader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), 2);
  EXPECT_TRUE(reader->GetPage(0, 1.0));
  EXPECT_FALSE(reader->GetPage(1, 1.0));
  EXPECT_NE(reader->LastError().find("ends inside segment 11"), std::string::npos)
      << reader->LastError();
}

// libjbig2dec keeps every page it has decoded until its context ends, so a
// long document once ran into the decoder's memory cap and lost its last
// pages in silence. Every page of 100 A4 pages at 300 dpi (109 MB as
// libjbig2dec holds them, beyond this document's cap) decodes, each the
// same as when decoded alone.
TEST(Jbig2Handmade, LongDocumentKeepsEveryPage) {
  const ScopedTempDir scratch;
  constexpr int kPages = 100;
  std::vector<Segment> segments;
  uint32_t n = 0;
  for (int p = 1; p <= kPages; ++p) {
    const auto page = static_cast<uint8_t>(p % 255 + 1);  // associations are one byte here
    segments.push_back(PageInfo(n++, page, 2480, 3508, 11811, 11811));
    segments.push_back(
        Region(n++, page, 64, 16, static_cast<uint32_t>(p * 4), 100, static_cast<uint32_t>(p)));
    segments.push_back(EndOfPage(n++, page));
  }
  const std::string path = scratch.Path() + "long.jb2";
  WriteFile(path, MakeJbig2(segments, Organisation::kSequential));
  auto reader = MakeRef<Jbig2Reader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), kPages);
  std::vector<Bits> pages;
  for (int i = 0; i < kPages; ++i) {
    Ref<PageImage> page = reader->GetPage(i, 1.0);
    ASSERT_TRUE(page) << "page " << i << ": " << reader->LastError();
    if (i == 0 || i == 70 || i == kPages - 1) pages.push_back(Pack(*page));
  }
  int k = 0;
  for (int i : {0, 70, kPages - 1}) {
    auto alone = MakeRef<Jbig2Reader>();
    ASSERT_EQ(alone->Open(path), 0);
    Ref<PageImage> page = alone->GetPage(i, 1.0);
    ASSERT_TRUE(page) << alone->LastError();
    EXPECT_TRUE(Pack(*page) == pages[k++]) << "page " << i;
  }
}

// A page claiming 2^31 pixels a side is refused from its page information,
// before anything is allocated.
TEST(Jbig2Handmade, GiantPageIsRefused) {
  const ScopedTempDir scratch;
  const std::string path = scratch.Path() + "giant.jb2";
  WriteFile(path, MakeJbig2({PageInfo(0, 1, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0), EndOfPage(1, 1)},
                            Organisation::kSequential));
  auto reader = MakeRef<Jbig2Reader>();
  EXPECT_NE(reader->Open(path), 0);
  EXPECT_NE(reader->LastError().find("beyond the limit"), std::string::npos) << reader->LastError();
}

// A fuzzer find: 263 bytes whose text region claims 150 999 040 symbol
// instances on a 296-pixel region kept libjbig2dec busy for over a minute.
// It is refused before decoding.
// Every input a fuzzer found (tests/data/jbig2/) opens and decodes or fails
// with a reason; those that showed a fault are refused, saying why.
TEST(Jbig2Reader, FuzzFindsReplay) {
  const std::map<std::string, std::string> refused = {
      // 150 999 040 symbol instances on 296 pixels: minutes inside libjbig2dec.
      {"fuzz-text-region-instances.jb2", "text region"},
      // A region after an end of page that no page opened.
      {"fuzz-end-of-page-first.jb2", "holds no page"},
  };
  std::error_code ec;
  int replayed = 0;
  for (const auto& e : std::filesystem::directory_iterator(ZENDRY_JBIG2_FIXTURE_DIR, ec)) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    ++replayed;
    auto reader = MakeRef<Jbig2Reader>();
    const bool opened = reader->Open(e.path().string()) == 0;
    const auto known = refused.find(name);
    if (known != refused.end()) {
      EXPECT_FALSE(opened);
      EXPECT_NE(reader->LastError().find(known->second), std::string::npos) << reader->LastError();
    }
    if (!opened) {
      EXPECT_FALSE(reader->LastError().empty());
      continue;
    }
    for (int i = 0; i < reader->PageCount(); ++i) {
      if (!reader->GetPage(i, 1.0)) {
        EXPECT_FALSE(reader->LastError().empty());
      }
    }
  }
  EXPECT_GE(replayed, static_cast<int>(refused.size()));
}

TEST(Jbig2Reader, OpenFailures) {
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  auto reader = MakeRef<Jbig2Reader>();
  EXPECT_NE(reader->Open(dir + "missing.jb2"), 0);
  EXPECT_FALSE(reader->LastError().empty());
  WriteFile(dir + "empty.jb2", "");
  EXPECT_NE(reader->Open(dir + "empty.jb2"), 0);
  WriteFile(dir + "header.jb2", std::string("\x97JB2\r\n\x1A\n\x01", 9));
  EXPECT_NE(reader->Open(dir + "header.jb2"), 0);
  EXPECT_FALSE(reader->LastError().empty());
  EXPECT_FALSE(reader->GetPage(0, 1.0));
}

// Truncated and corrupted copies of real files: each opens and decodes, or
// fails with a reason; never a crash or a leak (the sanitizer build checks).
TEST(Jbig2Damage, TruncatedAndFlippedFiles) {
  const ScopedTempDir scratch;
  const char* files[] = {"pdfbox-jbig2/003.jb2", "power-jbig2-ubc/amb_1.jb2",
                         "itu-t88-2018/codeStreamTest1_TT1.jb2",
                         "power-jbig2-ubc/t89-halftone/200-10-0.jb2"};
  if (!std::filesystem::exists(kJbig2Corpus)) GTEST_SKIP() << "corpus missing: " << kJbig2Corpus;
  const std::string dir = scratch.Path();
  for (const char* name : files) {
    const std::string bytes = ReadFile((kJbig2Corpus / name).string());
    ASSERT_FALSE(bytes.empty()) << name;
    std::vector<std::string> variants;
    for (size_t cut : {size_t{9}, size_t{13}, size_t{30}, bytes.size() / 3, bytes.size() / 2,
                       bytes.size() - 3}) {
      variants.push_back(bytes.substr(0, cut));
    }
    for (size_t at : {size_t{14}, size_t{20}, size_t{40}, bytes.size() / 2}) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ 0xA5);
      variants.push_back(flipped);
    }
    for (size_t v = 0; v < variants.size(); ++v) {
      SCOPED_TRACE(std::string(name) + " variant " + std::to_string(v));
      WriteFile(dir + "damaged.jb2", variants[v]);
      auto reader = MakeRef<Jbig2Reader>();
      if (reader->Open(dir + "damaged.jb2") != 0) {
        EXPECT_FALSE(reader->LastError().empty());
        continue;
      }
      for (int i = 0; i < reader->PageCount(); ++i) {
        const int32_t width = reader->PageWidth(i), height = reader->PageHeight(i);
        Ref<PageImage> page = reader->GetPage(i, 1.0);
        if (!page) {
          EXPECT_FALSE(reader->LastError().empty());
          continue;
        }
        EXPECT_EQ(page->Width(), width);
        EXPECT_EQ(page->Height(), height);
      }
    }
  }
}

}  // namespace
}  // namespace zendry::test
