/*
 * Cuts a side too long for one image into near-equal spans, maps each span onto the pixels of an
 * image that may have another resolution, and copies out the region two such ranges enclose.
 * Ranges are in display order throughout; only the sample lists built for a copy turn them into
 * stored rows and columns.
 */
#include "pdf/pdf_image_tiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zendry {
namespace {

// The source pixel under the centre of each of range.size pixels, in stored
// order; reversed: the side is stored from its far end.
std::vector<int32_t> Samples(const SourceRange& range, int32_t extent, bool reversed) {
  std::vector<int32_t> samples(static_cast<size_t>(range.size));
  const double step = (range.end - range.begin) / range.size;
  for (int32_t i = 0; i < range.size; ++i) {
    // Range 1.5 to 3.0 in two pixels has step 0.75, so the centres 1.875 and 2.625 pick pixels 1
    // and 2.
    const double at = std::floor(range.begin + (i + 0.5) * step);
    const auto s = static_cast<int32_t>(std::clamp(at, 0.0, static_cast<double>(extent - 1)));
    // Mirroring comes after sampling, as the range counts from the displayed edge: with extent 10,
    // displayed pixel 2 is stored pixel 7.
    samples[static_cast<size_t>(i)] = reversed ? extent - 1 - s : s;
  }
  return samples;
}

bool Ascending(const std::vector<int32_t>& samples) {
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i] != samples[i - 1] + 1) return false;
  }
  return true;
}

// One row's pixels from the stored columns; a constant pixel size lets the
// copy of each become a plain load and store.
template <size_t kBytes>
void GatherRow(const uint8_t* from, const int32_t* columns, size_t count, uint8_t* to) {
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(to + i * kBytes, from + static_cast<size_t>(columns[i]) * kBytes, kBytes);
  }
}

using GatherFunction = void (*)(const uint8_t*, const int32_t*, size_t, uint8_t*);

GatherFunction GatherFor(size_t bytes) {
  switch (bytes) {
    case 1: return &GatherRow<1>;
    case 3: return &GatherRow<3>;
    default: return &GatherRow<4>;
  }
}

}  // namespace

int32_t PiecesFor(int64_t size) {
  if (size <= kMaxImageSideInPdf) return 1;
  // Rounds up: 65535 stays one piece, 65536 gives two.
  return static_cast<int32_t>((size + kMaxImageSideInPdf - 1) / kMaxImageSideInPdf);
}

std::vector<PixelSpan> SplitSide(int32_t size, int32_t pieces) {
  std::vector<PixelSpan> spans;
  spans.reserve(static_cast<size_t>(pieces));
  for (int32_t k = 0; k < pieces; ++k) {
    // Each end is computed as the next begin is, so spans meet without gap or overlap: 10 in 3
    // gives 0-3, 3-6, 6-10. The 64-bit product keeps size * k from overflowing.
    spans.push_back({static_cast<int32_t>(int64_t{size} * k / pieces),
                     static_cast<int32_t>(int64_t{size} * (k + 1) / pieces)});
  }
  return spans;
}

SourceRange CoveredRange(const PixelSpan& span, int32_t extent, int32_t size) {
  const int64_t length = int64_t{span.end - span.begin} * size;
  // Rounded up and at least 1, so a sliver of a coarse image still gets a pixel: span 3-6 of
  // extent 10 over size 5 covers 1.5 pixels and gets 2.
  const int64_t pixels = std::max<int64_t>(1, (length + extent - 1) / extent);
  return {static_cast<double>(span.begin) * size / extent,
          static_cast<double>(span.end) * size / extent,
          static_cast<int32_t>(std::min<int64_t>(pixels, kMaxImageSideInPdf))};
}

Ref<PageImage> CopyImageRegion(const PageImage& image, const SourceRange& x, const SourceRange& y,
                               std::string* error) {
  const size_t bytes = static_cast<size_t>(BytesPerPixel(image.Kind()));
  if (bytes == 0) {
    if (error)
      *error = "image kind " + std::to_string(KindNumber(image.Kind())) + " has no pixel layout";
    return nullptr;
  }
  Ref<PageImage> piece = PageImage::Make(image.Kind(), x.size, y.size, 0, error);
  if (!piece) return nullptr;
  const std::vector<int32_t> columns = Samples(x, image.Width(), image.Flags() & kRightToLeft);
  const std::vector<int32_t> rows = Samples(y, image.Height(), image.Flags() & kBottomUp);
  // The columns serve every row, so one test decides whether rows can be copied whole; mirrored or
  // resampled columns go through gather.
  const bool run = Ascending(columns);
  const GatherFunction gather = GatherFor(bytes);
  for (int32_t j = 0; j < y.size; ++j) {
    const uint8_t* from = image.Row(rows[static_cast<size_t>(j)]);
    uint8_t* to = piece->Row(j);
    if (run) {
      std::memcpy(to, from + static_cast<size_t>(columns[0]) * bytes, columns.size() * bytes);
    } else {
      gather(from, columns.data(), columns.size(), to);
    }
  }
  return piece;
}

}  // namespace zendry
