// The TIFF reader at scale: documents of very many pages are read whole, in
// time linear in their pages, with what cannot be read said; large pages
// cost their raster once, and a page that fails costs none of it.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "common/sanitizers.h"
#include "sources/tiff/tiff_reader.h"
#include "tests/sources/source_test_util.h"
#include "tests/sources/tiff_fixture.h"
#include "tests/support/scoped_temp_dir.h"

namespace zendry {
namespace {

// Page i of the tiny documents is one white row of this many pixels, so a
// page read from the wrong directory shows.
int32_t TinyWidth(int32_t i) {
  return 1 + i % 13;
}

// `fields(tif)` sets each page's tags; every page's rows come from `row`.
bool WriteWithLibtiff(const std::string& path, int32_t pages, uint32_t height,
                      const std::function<void(TIFF*, int32_t)>& fields,
                      const std::vector<uint8_t>& row) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  bool ok = true;
  std::vector<uint8_t> scratch(row);
  for (int32_t i = 0; i < pages && ok; ++i) {
    fields(tif, i);
    for (uint32_t y = 0; y < height && ok; ++y) {
      ok = TIFFWriteScanline(tif, scratch.data(), y, 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return ok;
}

void TinyPageFields(TIFF* tif, int32_t i) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(TinyWidth(i)));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
}

// Pages as the conversion asks for them: each offered as a JPEG stream
// first, then decoded, in order.
TEST(TiffScaleTest, PagesInOrderTakeTimeLinearInTheirNumber) {
  const test::ScopedTempDir scratch;
  const std::string path = scratch.Path() + "many.tif";
  constexpr int32_t kPages = 20000;
  ASSERT_TRUE(WriteWithLibtiff(path, kPages, 1, TinyPageFields, {0, 0}));
  auto reader = MakeRef<TiffReader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), kPages);
  EXPECT_EQ(reader->OpenWarning(), "");
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < kPages; ++i) {
    SourceJpeg jpeg;
    EXPECT_FALSE(reader->GetSourceJpeg(i, &jpeg));
    Ref<PageImage> image = reader->GetPage(i, 1.0);
    ASSERT_TRUE(image) << "page " << i << ": " << reader->LastError();
    ASSERT_EQ(image->Width(), TinyWidth(i)) << "page " << i;
  }
  // Seeking each directory from the start took about 10 s here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Jumps, back and forth, and the same page twice.
  for (int32_t i : {kPages - 1, 3, 4, 4, 2, kPages - 2}) {
    Ref<PageImage> image = reader->GetPage(i, 1.0);
    ASSERT_TRUE(image) << "page " << i << ": " << reader->LastError();
    EXPECT_EQ(image->Width(), TinyWidth(i)) << "page " << i;
  }
}

bool WriteTinyPages(const std::string& path, int32_t count) {
  std::vector<uint32_t> widths(count);
  for (int32_t i = 0; i < count; ++i) widths[i] = TinyWidth(i);
  return test::WriteTinyPages(path, widths);
}

TEST(TiffScaleTest, SeventyThousandDirectoriesAreSeventyThousandPages) {
  const test::ScopedTempDir scratch;
  const std::string path = scratch.Path() + "70000.tif";
  ASSERT_TRUE(WriteTinyPages(path, 70000));
  auto reader = MakeRef<TiffReader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  EXPECT_EQ(reader->PageCount(), 70000);
  EXPECT_EQ(reader->OpenWarning(), "");
  for (int32_t i : {65535, 65536, 69999}) {
    Ref<PageImage> image = reader->GetPage(i, 1.0);
    ASSERT_TRUE(image) << "page " << i << ": " << reader->LastError();
    EXPECT_EQ(image->Width(), TinyWidth(i));
  }
}

// Overwrites the file's last four bytes, where the fixture writer puts the
// last directory's link to the next; 0 keeps the first directory's offset.
bool LinkLastDirectoryTo(const std::string& path, uint32_t offset) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (offset == 0) {
    uint8_t first[4];
    file.seekg(4);
    file.read(reinterpret_cast<char*>(first), 4);
    offset = first[0] | first[1] << 8 | first[2] << 16 | uint32_t{first[3]} << 24;
  }
  const uint8_t bytes[4] = {uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16),
                            uint8_t(offset >> 24)};
  file.seekp(-4, std::ios::end);
  file.write(reinterpret_cast<const char*>(bytes), 4);
  return bool(file);
}

TEST(TiffScaleTest, APageLimitOrABrokenChainIsToldAndALoopIsNot) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  constexpr uint32_t kNone = 1;  // leave the chain as written
  const struct {
    const char* name;
    int32_t pages, limit;
    uint32_t link;  // what the last directory links to
    int32_t read;
    const char* warning;  // its opening; "" for none
  } cases[] = {
      {"over-the-limit", 30, 20, kNone, 20, "only the first 20 pages are read: 20 is the most"},
      {"at-the-limit", 20, 20, kNone, 20, ""},
      {"past-the-end", 3, 100, 0x7FFFFFF0, 3, "the document ends after page 3: the next"},
      {"loop-to-the-first", 3, 100, 0, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name + ".tif";
    ASSERT_TRUE(WriteTinyPages(path, c.pages));
    if (c.link != kNone) {
      ASSERT_TRUE(LinkLastDirectoryTo(path, c.link));
    }
    auto reader = MakeRef<TiffReader>(c.limit);
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    EXPECT_EQ(reader->PageCount(), c.read);
    EXPECT_EQ(reader->OpenWarning().rfind(c.warning, 0), 0u) << reader->OpenWarning();
    if (c.warning[0] == '\0') {
      EXPECT_EQ(reader->OpenWarning(), "");
    }
    EXPECT_EQ(reader->OpenWarning().find('\n'), std::string::npos);
    Ref<PageImage> last = reader->GetPage(c.read - 1, 1.0);
    ASSERT_TRUE(last) << reader->LastError();
    EXPECT_EQ(last->Width(), TinyWidth(c.read - 1));
  }
}

// How far the process's resident memory rises above what it is now, at its
// peak, in bytes; -1 where Linux cannot reset its record of the peak.
class MemoryRise {
 public:
  MemoryRise() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    if (clear) base_ = Status("VmRSS:");
  }
  int64_t Bytes() const { return base_ < 0 ? -1 : Status("VmHWM:") - base_; }

 private:
  static int64_t Status(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      long long kib = 0;
      if (line.rfind(field, 0) == 0 &&
          std::sscanf(line.c_str() + field.size(), "%lld", &kib) == 1) {
        return kib * 1024;
      }
    }
    return -1;
  }

  int64_t base_ = -1;
};

void WhiteG4Fields(TIFF* tif, uint32_t width, uint32_t height, uint16_t orientation) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
}

// Strips of 16 rows, LZW-coded.
void StripFields(TIFF* tif, uint32_t width, uint32_t height, uint16_t orientation, uint16_t bits,
                 uint16_t samples, uint16_t photometric) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
}

// AddressSanitizer maps a byte of shadow for every eight it hands out, and
// keeps freed blocks (libtiff's strip buffers) from reuse for a while, so
// under it only the pages that fail can be held to a bound.
#ifdef ZENDRY_UNDER_ASAN
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A page turned by its Orientation is turned as it decodes, not copied
// whole; a page that claims 2 GB of pixels and has none costs nothing.
TEST(TiffScaleTest, PeakMemoryIsOneRasterAtMostAndNoneForAFailedPage) {
  const test::ScopedTempDir scratch;
  if (MemoryRise().Bytes() < 0) GTEST_SKIP() << "peak memory cannot be reset here";
  const std::string dir = scratch.Path();
  constexpr uint32_t kW = 12000, kH = 8000;
  ASSERT_TRUE(WriteWithLibtiff(
      dir + "g4-turned.tif", 1, kH, [&](TIFF* t, int32_t) { WhiteG4Fields(t, kW, kH, 6); },
      std::vector<uint8_t>(kW / 8, 0)));
  // 16-bit grey is read row by row, CMYK through libtiff's RGBA path.
  ASSERT_TRUE(WriteWithLibtiff(
      dir + "grey16-turned.tif", 1, 3000,
      [&](TIFF* t, int32_t) { StripFields(t, 4000, 3000, 8, 16, 1, PHOTOMETRIC_MINISBLACK); },
      std::vector<uint8_t>(8000, 0x80)));
  ASSERT_TRUE(WriteWithLibtiff(
      dir + "cmyk-turned.tif", 1, 3000,
      [&](TIFF* t, int32_t) { StripFields(t, 5000, 3000, 5, 8, 4, PHOTOMETRIC_SEPARATED); },
      std::vector<uint8_t>(20000, 0x20)));
  test::TiffPage header_only;
  header_only.width = header_only.height = 46000;
  header_only.tags.push_back(test::Long(273, 0x7FFFFFF0));
  header_only.tags.push_back(test::Long(279, 46000u * 46000u));
  ASSERT_TRUE(test::WriteTiff(dir + "header-only.tif", {header_only}));
  header_only.bits = 16;  // read through the generic path
  ASSERT_TRUE(test::WriteTiff(dir + "header-only-16.tif", {header_only}));
  const struct {
    const char* name;
    int64_t raster;    // 0: the page fails
    int64_t declared;  // the page's own bytes
  } cases[] = {
      {"g4-turned.tif", int64_t{kW} * kH, int64_t{kW} * kH},
      {"grey16-turned.tif", int64_t{4000} * 3000, int64_t{4000} * 3000},
      {"cmyk-turned.tif", int64_t{5000} * 3000 * 4, int64_t{5000} * 3000 * 4},
      {"header-only.tif", 0, int64_t{46000} * 46000},
      {"header-only-16.tif", 0, int64_t{46000} * 46000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = MakeRef<TiffReader>();
    ASSERT_EQ(reader->Open(dir + c.name), 0) << reader->LastError();
    const MemoryRise rise;
    {
      Ref<PageImage> image = reader->GetPage(0, 1.0);
      EXPECT_EQ(bool(image), c.raster > 0) << reader->LastError();
      if (image) {
        EXPECT_EQ(int64_t{image->Stride()} * image->Height(), c.raster);
      }
    }
    if (kSanitized && c.raster > 0) continue;
    const int64_t shadow = kSanitized ? c.declared / 8 : 0;
    EXPECT_LT(rise.Bytes(), c.raster * 13 / 10 + shadow + (int64_t{32} << 20));
  }
}

}  // namespace
}  // namespace zendry
