// JBIG2 reader against jbig2dec's own output and the conformance reference
// bitmaps, plus hand-made streams for resolution, striping, polarity,
// organisation, globals and damage.
#include "sources/jbig2/jbig2_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/sources/pcx/pcx_test_util.h"

namespace zendry::test {
namespace {

const std::filesystem::path kJbig2Corpus = std::filesystem::path(ZENDRY_CORPUS_DIR) / "jbig2";

// Every page of a file of concatenated binary PBMs.
std::vector<Picture> ReadPbms(const std::string& bytes) {
  std::vector<Picture> pages;
  size_t pos = 0;
  auto token = [&]() {
    while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  while (pos < bytes.size()) {
    if (token() != "P4") break;
    Picture p;
    p.width = std::stoi(token());
    p.height = std::stoi(token());
    ++pos;  // the single white space before the bits
    const size_t stride = (static_cast<size_t>(p.width) + 7) / 8;
    if (pos + stride * p.height > bytes.size()) break;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const bool black = (bytes[pos + y * stride + x / 8] >> (7 - x % 8)) & 1;
        p.pixels.push_back(black ? 0x000000 : 0xFFFFFF);
      }
    }
    pos += stride * p.height;
    pages.push_back(std::move(p));
  }
  return pages;
}

// What jbig2dec decodes; no pages when it fails. *troubled tells whether
// it met data it could not decode (it then still writes what it has).
std::vector<Picture> Jbig2dec(const std::string& file, const std::string& globals = "",
                              bool* troubled = nullptr) {
  const std::string out = file + ".jbig2dec.pbm";
  const std::string inputs = globals.empty() ? Quote(file) : Quote(globals) + " " + Quote(file);
  const std::string log = Output("jbig2dec -t pbm -o " + Quote(out) + " " + inputs + " 2>&1");
  if (troubled) *troubled = log.find("FATAL") != std::string::npos;
  return ReadPbms(ReadFile(out));
}

std::vector<Picture> ReadAll(Jbig2Reader* reader) {
  std::vector<Picture> pages;
  for (int i = 0; i < reader->PageCount(); ++i) {
    Ref<PageImage> page = reader->GetPage(i, 1.0);
    if (!page) break;
    EXPECT_EQ(page->Kind(), kKindBilevel);
    pages.push_back(Seen(*page));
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
// beside an embedded stream, as the reader takes it). Where jbig2dec fails,
// or meets data it cannot decode and writes a damaged page, the reader
// fails with a reason, or gives the same pages.
TEST_P(Jbig2CorpusTest, MatchesJbig2dec) {
  const std::filesystem::path path = kJbig2Corpus / GetParam();
  std::filesystem::path globals = path;
  globals.replace_extension(".glob");
  // jbig2dec writes beside its input: work on copies.
  const std::string dir = PrivateScratchDir();
  std::filesystem::copy_file(path, dir + "input.jb2");
  const bool has_globals = std::filesystem::exists(globals);
  if (has_globals) std::filesystem::copy_file(globals, dir + "input.glob");
  bool troubled = false;
  const std::vector<Picture> want =
      Jbig2dec(dir + "input.jb2", has_globals ? dir + "input.glob" : "", &troubled);
  auto reader = MakeRef<Jbig2Reader>();
  const int32_t opened = reader->Open(path.string());
  if (want.empty() || (troubled && opened != 0)) {
    EXPECT_NE(opened, 0) << "jbig2dec fails on this file";
    EXPECT_FALSE(reader->LastError().empty());
    return;
  }
  ASSERT_EQ(opened, 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), static_cast<int32_t>(want.size()));
  for (int i = 0; i < reader->PageCount(); ++i) {
    EXPECT_EQ(reader->PageWidth(i), want[i].width);
    EXPECT_EQ(reader->PageHeight(i), want[i].height);
    EXPECT_GT(reader->ResolutionX(i), 0);
  }
  const std::vector<Picture> seen = ReadAll(reader.get());
  ASSERT_EQ(seen.size(), want.size()) << reader->LastError();
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i] == want[i]) << "page " << i;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Jbig2CorpusTest, ::testing::ValuesIn(CorpusFiles()));

// The conformance streams jbig2dec decodes give their reference bitmaps.
TEST(Jbig2Conformance, ReferenceBitmaps) {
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
  for (const auto& [stream, bitmap] : cases) {
    SCOPED_TRACE(stream);
    const std::string pbm = PrivateScratchDir() + "reference.pbm";
    ASSERT_EQ(RunShell("/usr/bin/convert " + Quote((kJbig2Corpus / bitmap).string()) +
                       " -depth 1 pbm:" + Quote(pbm)),
              0);
    const std::vector<Picture> want = ReadPbms(ReadFile(pbm));
    ASSERT_EQ(want.size(), 1u);
    auto reader = MakeRef<Jbig2Reader>();
    ASSERT_EQ(reader->Open((kJbig2Corpus / stream).string()), 0) << reader->LastError();
    Ref<PageImage> page = reader->GetPage(0, 1.0);
    ASSERT_TRUE(page) << reader->LastError();
    EXPECT_TRUE(Seen(*page) == want[0]);
  }
}

// Pages asked for out of order come out the same as in order.
TEST(Jbig2Reader, PagesInAnyOrder) {
  const std::filesystem::path path = kJbig2Corpus / "itu-t88-2018/codeStreamTest1_TT1.jb2";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file missing: " << path;
  const std::string copy = PrivateScratchDir() + "three.jb2";
  std::filesystem::copy_file(path, copy);
  const std::vector<Picture> want = Jbig2dec(copy);
  ASSERT_EQ(want.size(), 3u);
  auto reader = MakeRef<Jbig2Reader>();
  ASSERT_EQ(reader->Open(path.string()), 0) << reader->LastError();
  for (int i : {2, 0, 1, 1, 2}) {
    Ref<PageImage> page = reader->GetPage(i, 1.0);
    ASSERT_TRUE(page) << reader->LastError();
    EXPECT_TRUE(Seen(*page) == want[i]) << "page " << i;
  }
  EXPECT_FALSE(reader->GetPage(3, 1.0));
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
// without that file it cannot be decoded and says so.
TEST(Jbig2Reader, EmbeddedStreamWithGlobals) {
  const std::filesystem::path stream = kJbig2Corpus / "pdfbox-jbig2/21.jb2";
  const std::filesystem::path globals = kJbig2Corpus / "pdfbox-jbig2/21.glob";
  if (!std::filesystem::exists(stream) || !std::filesystem::exists(globals)) {
    GTEST_SKIP() << "corpus files missing: " << stream;
  }
  const std::string dir = PrivateScratchDir();
  std::filesystem::copy_file(stream, dir + "page.jb2");
  std::filesystem::copy_file(globals, dir + "page.glob");
  const std::vector<Picture> want = Jbig2dec(dir + "page.jb2", dir + "page.glob");
  ASSERT_EQ(want.size(), 1u);
  auto reader = MakeRef<Jbig2Reader>();
  ASSERT_EQ(reader->Open(dir + "page.jb2"), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), 1);
  const std::vector<Picture> seen = ReadAll(reader.get());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0] == want[0]);

  std::filesystem::copy_file(stream, dir + "alone.jb2");
  EXPECT_NE(reader->Open(dir + "alone.jb2"), 0);
  EXPECT_FALSE(reader->LastError().empty());
  EXPECT_EQ(reader->PageCount(), 0);
}

// ---- hand-made streams ----

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

struct Segment {
  uint32_t number;
  uint8_t type;
  uint8_t page;
  std::string data;
};

std::string Header(const Segment& s) {
  return Be32(s.number) + static_cast<char>(s.type) + '\0' + static_cast<char>(s.page) +
         Be32(static_cast<uint32_t>(s.data.size()));
}

enum class Organisation { kSequential, kRandomAccess, kEmbedded };

std::string MakeJbig2(const std::vector<Segment>& segments, Organisation org) {
  std::string out;
  if (org != Organisation::kEmbedded) {
    out = std::string("\x97JB2\r\n\x1A\n", 8);
    out += static_cast<char>(org == Organisation::kSequential ? 1 : 0);
    out += Be32(static_cast<uint32_t>(std::count_if(
        segments.begin(), segments.end(), [](const Segment& s) { return s.type == 48; })));
  }
  if (org == Organisation::kRandomAccess) {
    for (const Segment& s : segments) out += Header(s);
    for (const Segment& s : segments) out += s.data;
  } else {
    for (const Segment& s : segments) out += Header(s) + s.data;
  }
  return out;
}

// T.88 7.4.8: width, height, resolutions in pixels per metre, flags, striping.
Segment PageInfo(uint32_t number, uint8_t page, uint32_t w, uint32_t h, uint32_t xres,
                 uint32_t yres, uint8_t flags = 0, uint16_t striping = 0) {
  return {number, 48, page,
          Be32(w) + Be32(h) + Be32(xres) + Be32(yres) + static_cast<char>(flags) +
              static_cast<char>(striping >> 8) + static_cast<char>(striping & 0xFF)};
}

Segment EndOfPage(uint32_t number, uint8_t page) {
  return {number, 49, page, ""};
}

TEST(Jbig2Handmade, SizesResolutionsAndOrganisations) {
  constexpr uint8_t kBlackDefault = 4;  // page flags bit 2: default pixel value 1
  const std::vector<Segment> segments = {
      PageInfo(0, 1, 17, 5, 7874, 7874),  // 200 dpi
      EndOfPage(1, 1),
      PageInfo(2, 2, 9, 3, 0, 0, kBlackDefault),  // unknown: 300
      EndOfPage(3, 2),
      PageInfo(4, 3, 4, 0xFFFFFFFF, 23622, 0, 0, 0x8000 | 8),  // striped, unknown height
      {5, 50, 3, Be32(6)},                                     // end of stripe at row 6
      EndOfPage(6, 3),
      {7, 51, 0, ""},
  };
  for (Organisation org : {Organisation::kSequential, Organisation::kRandomAccess}) {
    const std::string path = PrivateScratchDir() + "pages.jb2";
    WriteFile(path, MakeJbig2(segments, org));
    auto reader = MakeRef<Jbig2Reader>();
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    ASSERT_EQ(reader->PageCount(), 3);
    EXPECT_EQ(reader->PageWidth(0), 17);
    EXPECT_EQ(reader->PageHeight(0), 5);
    EXPECT_NEAR(reader->ResolutionX(0), 200, 0.01);
    EXPECT_NEAR(reader->ResolutionY(0), 200, 0.01);
    EXPECT_EQ(reader->ResolutionX(1), 300);
    EXPECT_EQ(reader->ResolutionY(1), 300);
    // The height of a striped page comes from decoding (jbig2dec's rule).
    EXPECT_GE(reader->PageHeight(2), 7);
    EXPECT_NEAR(reader->ResolutionY(2), 600, 0.01);  // one known value stands for both
    const std::vector<Picture> pages = ReadAll(reader.get());
    ASSERT_EQ(pages.size(), 3u);
    // The default pixel value: 0 white, 1 black.
    EXPECT_EQ(pages[0].At(16, 4), 0xFFFFFFu);
    EXPECT_EQ(pages[1].At(8, 2), 0x000000u);
    EXPECT_EQ(pages[2].height, reader->PageHeight(2));
    const std::vector<Picture> want = Jbig2dec(path);
    ASSERT_EQ(want.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(pages[i] == want[i]) << "page " << i;
  }
}

// An embedded stream need not end its page: the page is completed at the end.
TEST(Jbig2Handmade, EmbeddedStreamWithoutEndOfPage) {
  const std::string path = PrivateScratchDir() + "bare.jb2";
  WriteFile(path, MakeJbig2({PageInfo(0, 1, 12, 4, 0, 0, 4)}, Organisation::kEmbedded));
  auto reader = MakeRef<Jbig2Reader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), 1);
  Ref<PageImage> page = reader->GetPage(0, 1.0);
  ASSERT_TRUE(page) << reader->LastError();
  EXPECT_EQ(Seen(*page).At(11, 3), 0x000000u);
}

// A page claiming 2^31 pixels a side is refused by the allocation cap, not
// allocated, and the reason is libjbig2dec's.
TEST(Jbig2Handmade, GiantPageIsRefused) {
  const std::string path = PrivateScratchDir() + "giant.jb2";
  WriteFile(path, MakeJbig2({PageInfo(0, 1, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0), EndOfPage(1, 1)},
                            Organisation::kSequential));
  auto reader = MakeRef<Jbig2Reader>();
  EXPECT_NE(reader->Open(path), 0);
  EXPECT_FALSE(reader->LastError().empty());
}

// A fuzzer find: 263 bytes whose text region claims 150 999 040 symbol
// instances on a 296-pixel region kept libjbig2dec busy for over a minute.
// It is refused before decoding.
TEST(Jbig2Reader, ImplausibleTextRegionIsRefused) {
  const std::string path = ZENDRY_PCX_FIXTURE_DIR "/jbig2/fuzz-text-region-instances.jb2";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture missing: " << path;
  auto reader = MakeRef<Jbig2Reader>();
  EXPECT_NE(reader->Open(path), 0);
  EXPECT_NE(reader->LastError().find("text region"), std::string::npos) << reader->LastError();
}

TEST(Jbig2Reader, OpenFailures) {
  const std::string dir = PrivateScratchDir();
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
  const char* files[] = {"pdfbox-jbig2/003.jb2", "power-jbig2-ubc/amb_1.jb2",
                         "itu-t88-2018/codeStreamTest1_TT1.jb2",
                         "power-jbig2-ubc/t89-halftone/200-10-0.jb2"};
  if (!std::filesystem::exists(kJbig2Corpus)) GTEST_SKIP() << "corpus missing: " << kJbig2Corpus;
  const std::string dir = PrivateScratchDir();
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
        Ref<PageImage> page = reader->GetPage(i, 1.0);
        if (!page) {
          EXPECT_FALSE(reader->LastError().empty());
          break;
        }
        EXPECT_EQ(page->Width(), reader->PageWidth(i));
      }
    }
  }
}

}  // namespace
}  // namespace zendry::test
