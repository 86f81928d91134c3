// Images too large for PDF readers, cut into pieces they can draw.
//
// MuPDF refuses an image of more than 65 536 pixels a side and a JPEG header
// cannot hold more than 65 535, so the writer places a larger image as a grid
// of pieces of at most kMaxImageSideInPdf pixels, each its own image. A piece
// is a region of the source in its display orientation; the region may fall
// between pixels where a colour image is cut along the strips of the finer
// mask it is drawn through, and is then sampled at pixel centres.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry {

inline constexpr int32_t kMaxImageSideInPdf = 65535;

// Pixels [begin, end) along one side.
struct PixelSpan {
  int32_t begin = 0;
  int32_t end = 0;
};

// How many pieces a side of `size` pixels needs (1 up to kMaxImageSideInPdf).
int32_t PiecesFor(int64_t size);
// [0, size) in `pieces` spans whose lengths differ by at most one.
std::vector<PixelSpan> SplitSide(int32_t size, int32_t pieces);

// A region along one side, in source pixels, sampled into `size` pixels.
struct SourceRange {
  double begin = 0;
  double end = 0;
  int32_t size = 0;
};
// The range of a side of `size` pixels that span `span` of a side of
// `extent` pixels covers, sampled at its own resolution (at most the span's
// length when size <= extent). Whole pixels at their own size when the span
// falls on them.
SourceRange CoveredRange(const PixelSpan& span, int32_t extent, int32_t size);

// A new image of the same kind, orientation flags 0, holding the region in
// display order; each pixel is the source pixel under its centre, so a range
// of whole pixels at its own size copies them exactly. None with *error
// when the kind has no pixel layout or the image cannot be made.
Ref<PageImage> CopyImageRegion(const PageImage& image, const SourceRange& x, const SourceRange& y,
                               std::string* error);

}  // namespace zendry
