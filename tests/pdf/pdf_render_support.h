// Rendering written PDFs with poppler and MuPDF for the tests that compare
// pixels, and a seeded bi-level pattern in which a row or column lost or
// doubled anywhere shows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/page_image.h"
#include "pdf_test_support.h"

namespace zendry::testing_support {

struct GreyRaster {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A binary PGM with maxval 255; empty when it is not one.
inline GreyRaster ReadPgm(const std::string& path) {
  const std::string data = ReadFile(path);
  GreyRaster r;
  int maxval = 0;
  int used = 0;
  if (std::sscanf(data.c_str(), "P5 %d %d %d%n", &r.width, &r.height, &maxval, &used) != 3 ||
      maxval != 255) {
    return {};
  }
  const size_t size = static_cast<size_t>(r.width) * r.height;
  if (data.size() < used + 1 + size) return {};
  r.pixels.assign(data.end() - static_cast<ptrdiff_t>(size), data.end());
  return r;
}

// The page's size in points as poppler reads it (pdfinfo); 0 x 0 when it cannot.
inline std::pair<double, double> PopplerPageSize(const std::string& pdf) {
  const std::string out = RunCommand("pdfinfo '" + pdf + "'");
  const size_t at = out.find("Page size:");
  double w = 0, h = 0;
  if (at == std::string::npos ||
      std::sscanf(out.c_str() + at, "Page size: %lf x %lf", &w, &h) != 2) {
    return {0, 0};
  }
  return {w, h};
}

// Page 1 rendered in grey at `dpi` by "pdftoppm" or "mutool"; empty, with
// the tool's output in *log, when it fails.
inline GreyRaster RenderGrey(const std::string& tool, const std::string& pdf, double dpi,
                             std::string* log) {
  const std::string out = pdf + "." + tool + ".pgm";
  const std::string r = std::to_string(dpi);
  int status = 0;
  if (tool == "mutool") {
    *log =
        RunCommand("mutool draw -q -r " + r + " -c gray -o '" + out + "' '" + pdf + "' 1", &status);
  } else {
    const std::string base = pdf + "." + tool;
    *log =
        RunCommand("pdftoppm -r " + r + " -gray -singlefile '" + pdf + "' '" + base + "'", &status);
  }
  GreyRaster raster = status == 0 ? ReadPgm(out) : GreyRaster();
  std::remove(out.c_str());
  return raster;
}

// The resolution at which poppler draws the page at `dpi` of its true size:
// `dpi` where it honours /UserUnit, `dpi` × unit where it reads the page in
// units (as poppler 22 does).
inline double PopplerDpi(const std::string& pdf, double dpi, double unit, double width_points) {
  const double read = PopplerPageSize(pdf).first;
  return std::fabs(read - width_points) < 0.01 ? dpi : dpi * unit;
}

// Bars across the shorter side, seeded: each 1 to 4 pixels thick, 1 to 3
// apart, covering a random part of the shorter side, like strokes of text.
// A row (or column) lost, doubled or moved anywhere shifts the bars after it.
inline Ref<PageImage> BarPattern(int32_t width, int32_t height, uint32_t seed = 1) {
  Ref<PageImage> mask = PageImage::Make(kKindBilevel, width, height, 0);
  const bool tall = height >= width;
  const int32_t along = tall ? height : width;
  const int32_t across = tall ? width : height;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int32_t at = static_cast<int32_t>(next(3)); at < along;) {
    const int32_t thick = 1 + static_cast<int32_t>(next(4));
    const int32_t from = static_cast<int32_t>(next(static_cast<uint32_t>(across)));
    const int32_t to = from + 1 + static_cast<int32_t>(next(static_cast<uint32_t>(across - from)));
    for (int32_t i = at; i < std::min(along, at + thick); ++i) {
      for (int32_t j = from; j < to; ++j) {
        (tall ? mask->Row(i)[j] : mask->Row(j)[i]) = 1;
      }
    }
    at += thick + 1 + static_cast<int32_t>(next(3));
  }
  return mask;
}

// Empty when the rendering is `mask` exactly (black where set, white
// elsewhere); else the size or the first few pixels off and their count.
inline std::string CompareWithMask(const GreyRaster& got, const PageImage& mask) {
  if (got.width != mask.Width() || got.height != mask.Height()) {
    return "rendered " + std::to_string(got.width) + "x" + std::to_string(got.height) + " for " +
           std::to_string(mask.Width()) + "x" + std::to_string(mask.Height());
  }
  int64_t wrong = 0;
  std::string first;
  for (int y = 0; y < got.height; ++y) {
    for (int x = 0; x < got.width; ++x) {
      const int want = mask.Row(y)[x] ? 0 : 255;
      if (got.At(x, y) == want) continue;
      if (++wrong <= 5) {
        first += " (" + std::to_string(x) + "," + std::to_string(y) +
                 "): " + std::to_string(got.At(x, y)) + ";";
      }
    }
  }
  return wrong == 0 ? std::string() : std::to_string(wrong) + " pixels off:" + first;
}

// A page of `pixels` at `dpi` in points as the conversion sizes it: a hair
// below the exact size, so renderers get the pixel count back.
inline double PagePoints(int64_t pixels, double dpi) {
  return std::floor(static_cast<double>(pixels) / dpi * 72 * 1e6 - 0.5) / 1e6;
}

}  // namespace zendry::testing_support
