/*
 * Reads the pages of a bilevel TIFF through libtiff into images of one byte per pixel, 1 for
 * black. One open handle walks the directories in file order, each page is unpacked row by row,
 * and a single page that cannot be read empties the whole result.
 */
#include "tests/support/bilevel_tiff.h"

#include <tiffio.h>

#include <cstdint>
#include <memory>

namespace zendry::test {
namespace {

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

Ref<PageImage> ReadPage(TIFF* tif) {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  if (bits != 1 || samples != 1 || TIFFIsTiled(tif) || width == 0 || height == 0) return nullptr;
  Ref<PageImage> image =
      PageImage::Make(kKindBilevel, static_cast<int32_t>(width), static_cast<int32_t>(height), 0);
  if (!image) return nullptr;
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
  // The bit value that means black: 0 under min-is-black, 1 otherwise, also when the tag is
  // missing.
  const int black = photometric == PHOTOMETRIC_MINISBLACK ? 0 : 1;
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return nullptr;
    uint8_t* row = image->Row(static_cast<int32_t>(y));
    // Bits are packed from the high end: x = 10 is bit 5 of byte 1.
    for (uint32_t x = 0; x < width; ++x) row[x] = ((line[x >> 3] >> (7 - (x & 7))) & 1) == black;
  }
  return image;
}

}  // namespace

std::vector<Ref<PageImage>> ReadBilevelTiffPages(const std::string& path, float* dpi) {
  // These handlers are global to the process, so libtiff stays silent after this returns.
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  std::vector<Ref<PageImage>> pages;
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) return pages;
  if (dpi) {
    *dpi = 0;
    // Without the tag the 0 set above stays.
    TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, dpi);
  }
  do {
    Ref<PageImage> page = ReadPage(tif.get());
    if (!page) return {};
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(tif.get()));
  return pages;
}

Ref<PageImage> ReadBilevelTiff(const std::string& path) {
  std::vector<Ref<PageImage>> pages = ReadBilevelTiffPages(path);
  return pages.empty() ? nullptr : pages.front();
}

}  // namespace zendry::test
