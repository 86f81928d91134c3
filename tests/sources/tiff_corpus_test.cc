// The TIFF reader against real files nobody here made, with libtiff's
// tiffinfo and ImageMagick as oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "app/codec/pnm_file.h"
#include "sources/tiff/tiff_reader.h"
#include "tests/sources/source_test_util.h"
#include "tests/support/scoped_temp_dir.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;
using test::Picture;
using test::Quote;
using test::Seen;

// Root of the corpus tree, taken from a macro that has to expand to a string or path. The tests
// sweep or pick files below it in two ways: against tiffinfo for page counts and sizes, and
// against ImageMagick for pixels. A missing subfolder skips the test instead of failing it.
const fs::path kCorpus = ZENDRY_CORPUS_DIR;

// Sorted because directory iteration has no defined order, so failures come out in the same
// sequence on each run. The iterator throws when `dir` does not exist, so callers check with
// REQUIRE_CORPUS first.
std::vector<fs::path> FilesUnder(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A macro, not a function, because GTEST_SKIP returns from the function it stands in, and that has
// to be the test body. The sweeps use it before CaptureStderr, so a skip never leaves a capture
// open.
#define REQUIRE_CORPUS(sub)                                              \
  if (!fs::is_directory(kCorpus / sub)) {                                \
    GTEST_SKIP() << "corpus folder " << (kCorpus / sub) << " is absent"; \
  }

// Width and height are as stored in the file, before orientation is applied. `transposed` marks
// the orientations that swap the two when the page is shown.
struct InfoPage {
  int32_t width = 0;
  int32_t height = 0;
  bool transposed = false;
};

// The main directory chain as tiffinfo lists it; SubIFDs and EXIF
// directories are not pages.
std::vector<InfoPage> TiffInfoPages(const fs::path& path) {
  std::vector<InfoPage> pages;
  // The sweep captures stderr while this runs, and the child process would inherit it. Dropping
  // tiffinfo's own warnings keeps them from being taken for the reader's.
  std::istringstream lines(test::Output("tiffinfo " + Quote(path.string()) + " 2>/dev/null"));
  std::string line;
  bool in_main = false;
  while (std::getline(lines, line)) {
    // `rfind(text, 0) == 0` is a prefix test. A "===" line starts a new page, and a "---" line
    // closes it, so sizes listed after that cannot overwrite those of the page.
    if (line.rfind("=== TIFF directory", 0) == 0) {
      pages.emplace_back();
      in_main = true;
    } else if (line.rfind("---", 0) == 0) {
      in_main = false;
    } else if (in_main) {
      int w, h;
      if (std::sscanf(line.c_str(), "  Image Width: %d Image Length: %d", &w, &h) == 2) {
        pages.back().width = w;
        pages.back().height = h;
      } else if (line.rfind("  Orientation: row 0 lhs", 0) == 0 ||
                 line.rfind("  Orientation: row 0 rhs", 0) == 0) {
        pages.back().transposed = true;
      }
    }
  }
  return pages;
}

TEST(TiffCorpusTest, EveryPageOfEveryFileDecodesAtTiffinfosSize) {
  REQUIRE_CORPUS("tiff");
  testing::internal::CaptureStderr();
  for (const fs::path& path : FilesUnder(kCorpus / "tiff")) {
    SCOPED_TRACE(path.string());
    const std::vector<InfoPage> info = TiffInfoPages(path);
    auto reader = MakeRef<TiffReader>();
    ASSERT_EQ(reader->Open(path.string()), 0) << reader->LastError();
    // Fatal on a mismatch, because the loop below indexes `info` by the reader's page number.
    ASSERT_EQ(reader->PageCount(), static_cast<int32_t>(info.size()));
    for (int32_t i = 0; i < reader->PageCount(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i));
      const InfoPage& want = info[i];
      // The reader reports sizes as seen: a page stored 200 by 100 with a transposing orientation
      // must come out 100 by 200.
      const int32_t w = want.transposed ? want.height : want.width;
      const int32_t h = want.transposed ? want.width : want.height;
      EXPECT_EQ(reader->PageWidth(i), w);
      EXPECT_EQ(reader->PageHeight(i), h);
      EXPECT_GT(reader->ResolutionX(i), 0);
      EXPECT_GT(reader->ResolutionY(i), 0);
      Ref<PageImage> image = reader->GetPage(i, 1.0);
      ASSERT_TRUE(image) << reader->LastError();
      EXPECT_EQ(image->Width(), w);
      EXPECT_EQ(image->Height(), h);
      // Rows may be padded, so the stride only has a lower bound.
      EXPECT_GE(image->Stride(), w * BytesPerPixel(image->Kind()));
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libtiff reached the terminal";
}

TEST(TiffCorpusTest, BrokenFilesFailCleanlyAndQuickly) {
  REQUIRE_CORPUS("tiff-broken");
  testing::internal::CaptureStderr();
  for (const fs::path& path : FilesUnder(kCorpus / "tiff-broken")) {
    SCOPED_TRACE(path.string());
    const auto start = std::chrono::steady_clock::now();
    auto reader = MakeRef<TiffReader>();
    // Either outcome is accepted for a broken file. A refused file must give an error text and no
    // pages; an opened one must have at least one page, and each page either decodes at its
    // announced size or leaves an error text.
    if (reader->Open(path.string()) != 0) {
      EXPECT_FALSE(reader->LastError().empty());
      EXPECT_EQ(reader->PageCount(), 0);
    } else {
      EXPECT_GE(reader->PageCount(), 1);
      for (int32_t i = 0; i < reader->PageCount(); ++i) {
        Ref<PageImage> image = reader->GetPage(i, 1.0);
        if (image) {
          EXPECT_EQ(image->Width(), reader->PageWidth(i));
          EXPECT_EQ(image->Height(), reader->PageHeight(i));
        } else {
          EXPECT_FALSE(reader->LastError().empty());
        }
      }
    }
    // The limit is per file and covers opening plus decoding all its pages.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libtiff reached the terminal";
}

TEST(TiffCorpusTest, LoopingAndUnreadableChainsKeepTheirGoodPages) {
  REQUIRE_CORPUS("tiff-broken");
  const struct {
    const char* file;
    int32_t pages;  // -1: Open must fail
  } cases[] = {
      {"pillow/multipage_single_frame_loop.tiff", 1},
      {"commons-imaging/bad-offsets-lengths.tiff", 1},
      {"pillow/seek_too_large.tif", -1},
      {"pillow/oom-225817ca0f8c663be7ab4b9e717b02c661e66834.tif", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto reader = MakeRef<TiffReader>();
    const int32_t status = reader->Open((kCorpus / "tiff-broken" / c.file).string());
    if (c.pages < 0) {
      EXPECT_NE(status, 0);
      EXPECT_FALSE(reader->LastError().empty());
    } else {
      EXPECT_EQ(status, 0) << reader->LastError();
      EXPECT_EQ(reader->PageCount(), c.pages);
    }
  }
}

// Decodes the first page only. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value; a failed decode therefore yields an empty picture.
Picture PageOf(const fs::path& path) {
  auto reader = MakeRef<TiffReader>();
  EXPECT_EQ(reader->Open(path.string()), 0) << reader->LastError();
  Ref<PageImage> image = reader->GetPage(0, 1.0);
  EXPECT_TRUE(image) << path << ": " << reader->LastError();
  return image ? Seen(*image) : Picture();
}

// ImageMagick's picture of a file after -auto-orient, read back as PPM.
Picture ImageMagickPicture(const fs::path& path, const std::string& dir) {
  // `dir` has to end in '/', since the name is simply appended. Each call overwrites the same
  // file, so it is read back before returning.
  const std::string ppm = dir + "oracle.ppm";
  // "[0]" picks the first page, to match PageOf. Alpha is dropped and samples are brought to 8
  // bits.
  if (test::RunShell("/usr/bin/convert " + Quote(path.string() + "[0]") +
                     " -auto-orient -alpha off -depth 8 " + Quote("ppm:" + ppm) + " 2>/dev/null") !=
      0) {
    ADD_FAILURE() << "convert failed on " << path;
    return {};
  }
  std::string error;
  Ref<PageImage> image = ReadPnm(ppm, &error);
  EXPECT_TRUE(image) << error;
  return image ? Seen(*image) : Picture();
}

TEST(TiffCorpusTest, EveryOrientationMatchesImageMagicksAutoOrient) {
  const test::ScopedTempDir scratch;
  REQUIRE_CORPUS("tiff");
  const std::string dir = scratch.Path();
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const fs::path path = kCorpus / ("tiff/pillow/g4_orientation_" + std::to_string(o) + ".tif");
    const Picture ours = PageOf(path);
    // Without this, two failed decodes would compare as equally sized empty pictures.
    ASSERT_GT(ours.width, 0);
    EXPECT_EQ(test::MaxChannelDifference(ours, ImageMagickPicture(path, dir)), 0);
  }
}

TEST(TiffCorpusTest, LsbFillOrderFaxDecodesLikeItsMsbTwin) {
  REQUIRE_CORPUS("tiff");
  const Picture msb = PageOf(kCorpus / "tiff/image-tiff/seq-1c-1b-fax3-fillbits-71f6a21a.tiff");
  const Picture lsb = PageOf(kCorpus / "tiff/image-tiff/seq-1c-1b-fax3-lsb-71f6a21a.tiff");
  ASSERT_GT(msb.width, 0);
  EXPECT_EQ(lsb, msb);
}

// ImageMagick decodes the same files its own way; it must see the same
// picture. The layouts here take each of the reader's decoding paths.
// Colour maps and deep samples may differ by one level where the two
// round differently.
TEST(TiffCorpusTest, PixelsAgreeWithImageMagick) {
  const test::ScopedTempDir scratch;
  REQUIRE_CORPUS("tiff");
  // Both limits must hold. A maximum of 255 allows any channel difference but still rejects a size
  // mismatch, which counts as 256; for those rows the mean is the real check.
  const struct {
    const char* file;
    int max_difference;
    double mean_difference;
  } cases[] = {
      {"libtiff-testimages/miniswhite-1c-1b.tiff", 0, 0},
      {"pillow/g4-fillorder-test.tif", 0, 0},
      {"libtiffpic/jim___dg.tif", 0, 0},
      {"libtiff-testimages/rgb-3c-8b.tiff", 0, 0},
      {"libtiff-testimages/palette-1c-4b.tiff", 1, 1},
      {"libtiff-testimages/palette-1c-8b.tiff", 1, 1},
      {"libtiff-testimages/rgb-3c-16b.tiff", 1, 1},
      {"libtiff-testimages/minisblack-1c-16b.tiff", 1, 1},
      {"libtiffpic/flower-rgb-planar-16.tif", 1, 1},
      {"libtiffpic/flower-minisblack-12.tif", 1, 1},
      {"image-tiff/12bit.cropped.rgb.tiff", 1, 1},
      {"image-tiff/minisblack-1c-3b.tiff", 1, 1},
      {"image-tiff/tiled-gray-i1.tif", 0, 0},
      {"libtiffpic/cramps-tile.tif", 0, 0},
      {"pillow/tiff_strip_planar_lzw.tiff", 0, 0},
      {"image-tiff/cmyk-4c-8b.tiff", 255, 2},
      {"libtiffpic/quad-jpeg.tif", 255, 3},
  };
  const std::string dir = scratch.Path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = kCorpus / "tiff" / c.file;
    const Picture ours = PageOf(path);
    const Picture theirs = ImageMagickPicture(path, dir);
    EXPECT_LE(test::MaxChannelDifference(ours, theirs), c.max_difference);
    EXPECT_LE(test::MeanChannelDifference(ours, theirs), c.mean_difference);
  }
}

// ImageMagick reads this one as min-is-black; the file says min-is-white.
TEST(TiffCorpusTest, DeepMinIsWhiteSamplesAreInverted) {
  REQUIRE_CORPUS("tiff");
  const Picture p = PageOf(kCorpus / "tiff/image-tiff/miniswhite-1c-12b.tiff");
  // Fatal because At does no bounds check.
  ASSERT_EQ(p.width, 4);
  // Stored samples 0, 1000, 2000 and 4095 of 4095.
  EXPECT_EQ(p.At(0, 0), 0xFFFFFFu);
  // 1000 of 4095 scales to 62 of 255, and inverted that is 193, or 0xC1.
  EXPECT_EQ(p.At(1, 0), 0xC1C1C1u);
  EXPECT_EQ(p.At(2, 0), 0x828282u);
  EXPECT_EQ(p.At(3, 0), 0x000000u);
}

}  // namespace
}  // namespace zendry
