// The PCX/DCX reader on real files: page count, size, resolution and pixels
// against ImageMagick, where ImageMagick reads them right; damaged files
// fail with a reason or give a partial page.
#include <gtest/gtest.h>

#include <filesystem>

#include "sources/pcx/pcx_reader.h"
#include "tests/sources/pcx/pcx_test_util.h"

namespace zendry::test {
namespace {

const std::filesystem::path kCorpus = ZENDRY_CORPUS_DIR;

enum class Oracle {
  kImageMagick,  // every pixel as ImageMagick decodes it
  kMono,         // ImageMagick's bits, but through the header palette (it inverts 1-bit pages)
  kSameAs,       // the same picture as another file of the set
  kSizeOnly,     // ImageMagick itself stops early on this file
};

struct CorpusCase {
  const char* file;
  int pages;
  Oracle oracle;
  int kind = -1;                // of the first page; -1 not checked
  double dpi_x = 0, dpi_y = 0;  // 0 not checked
  uint32_t zero = 0, one = 0;   // kMono: the colours of bits 0 and 1
  const char* same_as = nullptr;
};

void PrintTo(const CorpusCase& c, std::ostream* os) {
  *os << c.file;
}

constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kRed = 0xFF0000;

class PcxCorpusTest : public ::testing::TestWithParam<CorpusCase> {};

Ref<PageImage> OpenPage(const std::filesystem::path& path, int index, PcxReader* reader) {
  if (reader->Open(path.string()) != 0) return {};
  return reader->GetPage(index, 1.0);
}

TEST_P(PcxCorpusTest, MatchesTheOracle) {
  const CorpusCase c = GetParam();
  const std::filesystem::path path = kCorpus / "pcx-dcx" / c.file;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file missing: " << path;
  auto reader = MakeRef<PcxReader>();
  ASSERT_EQ(reader->Open(path.string()), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), c.pages);
  if (c.dpi_x > 0) {
    EXPECT_EQ(reader->ResolutionX(0), c.dpi_x);
    EXPECT_EQ(reader->ResolutionY(0), c.dpi_y);
  }
  for (int i = 0; i < c.pages; ++i) {
    Ref<PageImage> page = reader->GetPage(i, 1.0);
    ASSERT_TRUE(page) << reader->LastError();
    EXPECT_EQ(page->Width(), reader->PageWidth(i));
    EXPECT_EQ(page->Height(), reader->PageHeight(i));
    if (i == 0 && c.kind >= 0) {
      EXPECT_EQ(page->Kind(), c.kind);
    }
    const Picture seen = Seen(*page);
    switch (c.oracle) {
      case Oracle::kImageMagick: {
        const Picture want = ImageMagickPicture(path.string(), i);
        ASSERT_GT(want.width, 0) << "ImageMagick cannot read " << path;
        EXPECT_EQ(seen, want) << "page " << i << ": worst channel difference "
                              << MaxChannelDifference(seen, want);
        break;
      }
      case Oracle::kMono: {
        Picture want = ImageMagickPicture(path.string(), i);
        ASSERT_GT(want.width, 0);
        for (uint32_t& v : want.pixels) v = v == kBlack ? c.one : c.zero;
        EXPECT_EQ(seen, want);
        break;
      }
      case Oracle::kSameAs: {
        auto other = MakeRef<PcxReader>();
        Ref<PageImage> twin = OpenPage(kCorpus / "pcx-dcx" / c.same_as, i, other.get());
        ASSERT_TRUE(twin) << other->LastError();
        EXPECT_EQ(seen, Seen(*twin));
        break;
      }
      case Oracle::kSizeOnly: {
        const Picture want = ImageMagickPicture(path.string(), i);
        EXPECT_EQ(seen.width, want.width);
        EXPECT_EQ(seen.height, want.height);
        break;
      }
    }
  }
}

const CorpusCase kCases[] = {
    // 1-bit single plane: pil184 is a signature, black ink on white (bits 1
    // are white, as its palette says); the commons-imaging files are
    // version 3, which has no palette: plain black and white; cga_bw's
    // palette is red on black.
    {"pillow/pil184.pcx", 1, Oracle::kMono, kKindBilevel, 298, 298, kBlack, kWhite},
    {"commons-imaging/1plane1bppCompressed.pcx", 1, Oracle::kMono, kKindBilevel, 300, 300, kBlack,
     kWhite},
    {"commons-imaging/1plane1bppUncompressed.pcx", 1, Oracle::kMono, kKindBilevel, 0, 0, kBlack,
     kWhite},
    {"image-rs/cga_bw.pcx", 1, Oracle::kMono, kKindBgr, 640, 200, kRed, kBlack},
    // ImageMagick refuses single-plane 24 bits; read as blue, green, red
    // bytes they hold the picture of the 3-plane file of the set.
    {"commons-imaging/1plane24bppCompressed.pcx", 1, Oracle::kSameAs, kKindBgr, 0, 0, 0, 0,
     "commons-imaging/3plane8bppCompressed.pcx"},
    {"commons-imaging/1plane32bppCompressed.pcx", 1, Oracle::kSameAs, kKindBgr, 0, 0, 0, 0,
     "commons-imaging/3plane8bppCompressed.pcx"},
    {"commons-imaging/1plane2bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"commons-imaging/1plane4bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"commons-imaging/1plane8bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"commons-imaging/1plane8bppUncompressed.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"commons-imaging/2plane1bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"commons-imaging/3plane1bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"commons-imaging/4plane1bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"commons-imaging/3plane8bppCompressed.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"commons-imaging/3plane8bppUncompressed.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"commons-imaging/Oregon Scientific DS6639 - DSC_0307 - small.dcx", 1, Oracle::kImageMagick,
     kKindBgr, 300, 300},
    {"image-rs/24bit.pcx", 1, Oracle::kImageMagick, kKindBgr, 72, 72},
    {"image-rs/256-palette.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"image-rs/gmarbles.pcx", 1, Oracle::kImageMagick, kKindGrey},
    {"image-rs/marbles.pcx", 1, Oracle::kImageMagick, kKindBgr},
    // CGA pages: the header palette as RGB, as ImageMagick reads it.
    {"image-rs/cga_fsd.pcx", 1, Oracle::kImageMagick, kKindBgr, 320, 200},
    {"image-rs/cga_rgbi.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"onyx_image/SW0024.PCX", 1, Oracle::kImageMagick, kKindBgr},
    {"onyx_image/lena10.pcx", 1, Oracle::kImageMagick, kKindBgr, 512, 512},
    {"onyx_image/lena4.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"onyx_image/lena6.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"onyx_image/lena7.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"pillow/hopper.dcx", 1, Oracle::kImageMagick, kKindBgr, 300, 300},  // header says 0
    {"pillow/odd_stride.pcx", 1, Oracle::kImageMagick, kKindBgr},
    {"pillow/p_4_planes.pcx", 1, Oracle::kImageMagick, kKindBgr, 100, 100},
    // Bytes per line 12 for 88 pixels and data that ends early.
    {"pillow/01r_00.pcx", 1, Oracle::kSizeOnly, -1},
};

INSTANTIATE_TEST_SUITE_P(Corpus, PcxCorpusTest, ::testing::ValuesIn(kCases));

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
