// The PCX/DCX reader on real files: every file of the corpus against
// ImageMagick, page count, kind and resolution; damaged files fail with a
// reason or give a partial page.
//
// Where we differ from ImageMagick on purpose, the table says so and checks
// the pixels another way:
// - 1-bit single-plane pages: ImageMagick draws bit 1 black whatever the
//   header says. We take the polarity from a version-5 palette that names
//   black for one value (cga_bw: ImageMagick's picture, white text on the
//   black its own words call "always black"; pil184: a black signature on
//   white, ImageMagick's negative) and draw 0 black otherwise (the version-3
//   commons-imaging files, as their own reader shows them).
// - cga_rgbi: its header holds the CGA registers, not RGB; ImageMagick (and
//   image-rs) paint raw register bytes, near black on black. The picture's
//   own text names its colours: light green, light red, yellow, dark blue.
// - Resolution: ImageMagick reports the header's fields as they are (320 ×
//   200 for the CGA pictures, 512 × 512 for the lena files, 72 for a zero
//   field); we report 300 for those (see PcxInfo), as for a file without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <utility>

#include "sources/pcx/pcx_reader.h"
#include "tests/sources/pcx/pcx_test_util.h"
#include "tests/support/scoped_temp_dir.h"

namespace zendry::test {
namespace {

const std::filesystem::path kCorpus = ZENDRY_CORPUS_DIR;
constexpr uint32_t kWhite = 0xFFFFFF;

enum class Oracle {
  kImageMagick,       // every pixel as ImageMagick decodes it
  kNegative,          // ImageMagick's picture with black and white exchanged
  kCgaRegisters,      // ImageMagick's indices, coloured as `colours` says
  kRefused,           // ImageMagick refuses the file: the picture of `same_as`
  kImageMagickFails,  // ImageMagick reports the file damaged: size only
};

// The page size a PCX header's window gives; ImageMagick builds differ on
// whether a damaged file still yields a picture to take the size from.
std::pair<int, int> HeaderSize(const std::filesystem::path& path) {
  const std::string bytes = ReadFile(path.string());
  if (bytes.size() < 12) return {0, 0};
  const auto word = [&](size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
  };
  return {word(8) - word(4) + 1, word(10) - word(6) + 1};
}

struct CorpusCase {
  const char* file;
  int pages;
  Oracle oracle;
  PageKind kind;  // of the first page
  double dpi_x, dpi_y;
  const char* same_as = nullptr;
  uint32_t colours[4] = {};
};

void PrintTo(const CorpusCase& c, std::ostream* os) {
  *os << c.file;
}

Picture Negative(Picture p) {
  for (uint32_t& v : p.pixels) v ^= kWhite;
  return p;
}

// A scratch copy of a 4-colour file whose header palette holds `colours` as
// RGB, so that ImageMagick draws the original's indices in them.
std::string WithRgbPalette(const std::filesystem::path& path, const uint32_t colours[4],
                           const ScopedTempDir& scratch) {
  std::string bytes = ReadFile(path.string());
  for (int i = 0; i < 4; ++i) {
    for (int c = 0; c < 3; ++c) {
      bytes[16 + 3 * i + c] = static_cast<char>(colours[i] >> (16 - 8 * c));
    }
  }
  const std::string copy = scratch.Path() + "rgb.pcx";
  WriteFile(copy, bytes);
  return copy;
}

class PcxCorpusTest : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(PcxCorpusTest, MatchesImageMagick) {
  const ScopedTempDir scratch;
  const CorpusCase c = GetParam();
  const std::filesystem::path path = kCorpus / "pcx-dcx" / c.file;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file missing: " << path;
  auto reader = MakeRef<PcxReader>();
  ASSERT_EQ(reader->Open(path.string()), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), c.pages);
  EXPECT_EQ(reader->ResolutionX(0), c.dpi_x);
  EXPECT_EQ(reader->ResolutionY(0), c.dpi_y);
  const bool clean = ImageMagickReadsCleanly(path.string());
  EXPECT_EQ(clean, c.oracle != Oracle::kRefused && c.oracle != Oracle::kImageMagickFails);
  for (int i = 0; i < c.pages; ++i) {
    Ref<PageImage> page = reader->GetPage(i, 1.0);
    ASSERT_TRUE(page) << reader->LastError();
    EXPECT_EQ(page->Width(), reader->PageWidth(i));
    EXPECT_EQ(page->Height(), reader->PageHeight(i));
    if (i == 0) {
      EXPECT_EQ(page->Kind(), c.kind);
    }
    const Picture seen = Seen(*page);
    const Picture want = ImageMagickPicture(path.string(), i);
    switch (c.oracle) {
      case Oracle::kImageMagick:
        ASSERT_GT(want.width, 0);
        EXPECT_EQ(seen, want) << "page " << i << ": worst channel difference "
                              << MaxChannelDifference(seen, want);
        break;
      case Oracle::kNegative:
        ASSERT_TRUE(std::all_of(want.pixels.begin(), want.pixels.end(),
                                [](uint32_t v) { return v == 0 || v == kWhite; }));
        EXPECT_EQ(seen, Negative(want));
        break;
      case Oracle::kCgaRegisters:
        EXPECT_EQ(seen, ImageMagickPicture(WithRgbPalette(path, c.colours, scratch)));
        break;
      case Oracle::kRefused: {
        auto other = MakeRef<PcxReader>();
        ASSERT_EQ(other->Open((kCorpus / "pcx-dcx" / c.same_as).string()), 0);
        Ref<PageImage> twin = other->GetPage(i, 1.0);
        ASSERT_TRUE(twin) << other->LastError();
        EXPECT_EQ(seen, Seen(*twin));
        break;
      }
      case Oracle::kImageMagickFails: {
        const auto [width, height] =
            want.width > 0 ? std::pair<int, int>(want.width, want.height) : HeaderSize(path);
        EXPECT_EQ(seen.width, width);
        EXPECT_EQ(seen.height, height);
        break;
      }
    }
  }
  if (c.oracle == Oracle::kRefused) {
    GTEST_SKIP() << "ImageMagick refuses " << c.file << "; compared with " << c.same_as;
  }
  if (c.oracle == Oracle::kImageMagickFails) {
    GTEST_SKIP() << "ImageMagick reports " << c.file << " damaged; size compared only";
  }
}

constexpr uint32_t kCgaBlue = 0x0000AA, kCgaLightGreen = 0x55FF55, kCgaLightRed = 0xFF5555,
                   kCgaYellow = 0xFFFF55;

const CorpusCase kCases[] = {
    // 1-bit single plane: black and white, 0 black unless a version-5
    // palette names black for 1 alone (pil184's are black and white, the
    // version-3 commons-imaging files' white and red, cga_bw's red and black).
    {"pillow/pil184.pcx", 1, Oracle::kNegative, kKindBilevel, 298, 298},
    {"commons-imaging/1plane1bppCompressed.pcx", 1, Oracle::kNegative, kKindBilevel, 300, 300},
    {"commons-imaging/1plane1bppUncompressed.pcx", 1, Oracle::kNegative, kKindBilevel, 300, 300},
    {"image-rs/cga_bw.pcx", 1, Oracle::kImageMagick, kKindBilevel, 300, 300},
    // 2-bit single plane: cga_fsd's header holds RGB (black, cyan, magenta,
    // white), cga_rgbi's the CGA registers (dark blue background, bright
    // palette 0); commons-imaging's is a 10 × 10 picture, not CGA.
    {"image-rs/cga_fsd.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"image-rs/cga_rgbi.pcx",
     1,
     Oracle::kCgaRegisters,
     kKindBgr,
     300,
     300,
     nullptr,
     {kCgaBlue, kCgaLightGreen, kCgaLightRed, kCgaYellow}},
    {"commons-imaging/1plane2bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    // Read as blue, green, red bytes, the single-plane 24 and 32 bits hold
    // the picture of the 3-plane file of the set.
    {"commons-imaging/1plane24bppCompressed.pcx", 1, Oracle::kRefused, kKindBgr, 300, 300,
     "commons-imaging/3plane8bppCompressed.pcx"},
    {"commons-imaging/1plane32bppCompressed.pcx", 1, Oracle::kRefused, kKindBgr, 300, 300,
     "commons-imaging/3plane8bppCompressed.pcx"},
    {"commons-imaging/1plane4bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"commons-imaging/1plane8bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"commons-imaging/1plane8bppUncompressed.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"commons-imaging/2plane1bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"commons-imaging/3plane1bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"commons-imaging/4plane1bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"commons-imaging/3plane8bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"commons-imaging/3plane8bppUncompressed.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"commons-imaging/Oregon Scientific DS6639 - DSC_0307 - small.dcx", 1, Oracle::kImageMagick,
     kKindBgr, 300, 300},
    {"image-rs/24bit.pcx", 1, Oracle::kImageMagick, kKindBgr, 72, 72},
    {"image-rs/256-palette.pcx", 1, Oracle::kImageMagick, kKindBgr, 72, 72},
    {"image-rs/gmarbles.pcx", 1, Oracle::kImageMagick, kKindGrey, 300, 300},
    {"image-rs/marbles.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    // Screen sizes (320 × 200) and the picture's own size (512 × 512) in the
    // resolution fields.
    {"onyx_image/SW0024.PCX", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"onyx_image/lena10.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"onyx_image/lena4.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"onyx_image/lena6.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"onyx_image/lena7.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"pillow/hopper.dcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},  // header says 0
    {"pillow/odd_stride.pcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},
    {"pillow/p_4_planes.pcx", 1, Oracle::kImageMagick, kKindBgr, 100, 100},
    // Bytes per line 12 for 88 pixels and data that ends early.
    {"pillow/01r_00.pcx", 1, Oracle::kImageMagickFails, kKindGrey, 300, 300},
};

std::string CaseName(const ::testing::TestParamInfo<CorpusCase>& info) {
  std::string name = std::filesystem::path(info.param.file).stem().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, PcxCorpusTest, ::testing::ValuesIn(kCases), CaseName);

// A file added to the corpus gets a row of its own.
TEST(PcxCorpus, EveryFileHasACase) {
  const std::filesystem::path dir = kCorpus / "pcx-dcx";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus folder missing: " << dir;
  std::set<std::string> listed;
  for (const CorpusCase& c : kCases) listed.insert(c.file);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_TRUE(listed.count(std::filesystem::relative(entry.path(), dir).string()))
        << entry.path();
  }
}

// Every damaged file: Open fails with a reason, or each page decodes
// (partly) or fails with a reason.
TEST(PcxBrokenCorpus, FailCleanly) {
  const std::filesystem::path dir = kCorpus / "pcx-dcx-broken";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus folder missing: " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    auto reader = MakeRef<PcxReader>();
    if (reader->Open(entry.path().string()) != 0) {
      EXPECT_FALSE(reader->LastError().empty()) << entry.path();
      continue;
    }
    for (int i = 0; i < reader->PageCount(); ++i) {
      Ref<PageImage> page = reader->GetPage(i, 1.0);
      if (page) {
        EXPECT_EQ(page->Width(), reader->PageWidth(i));
      } else {
        EXPECT_FALSE(reader->LastError().empty()) << entry.path();
      }
    }
  }
  EXPECT_GT(files, 0);
}

// pcx_overrun: its header claims 56 bytes per line but says 52, and the data
// stops after a few rows: those rows are kept, the rest is white.
TEST(PcxBrokenCorpus, OverrunKeepsItsRows) {
  const std::filesystem::path path = kCorpus / "pcx-dcx-broken/pillow/pcx_overrun.bin";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file missing: " << path;
  auto reader = MakeRef<PcxReader>();
  ASSERT_EQ(reader->Open(path.string()), 0) << reader->LastError();
  Ref<PageImage> page = reader->GetPage(0, 1.0);
  ASSERT_TRUE(page) << reader->LastError();
  const Picture seen = Seen(*page);
  EXPECT_EQ(seen.width, 447);
  EXPECT_EQ(seen.height, 144);
  for (int x = 0; x < seen.width; ++x) EXPECT_EQ(seen.At(x, seen.height - 1), kWhite);
}

}  // namespace
}  // namespace zendry::test
