// DC level shift and reversible colour transform, row by row. A row of a
// right-to-left page is read backwards, a bottom-up page from its last row,
// so the planes always hold the picture as seen.
#include "codecs/jpx/detail/jpx_colour.h"

namespace zendry::jpx {
namespace {

void GreyRow(const uint8_t* src, int32_t width, bool backwards, int16_t* out) {
  if (backwards) {
    for (int32_t x = 0; x < width; ++x) out[x] = static_cast<int16_t>(src[width - 1 - x] - 128);
  } else {
    for (int32_t x = 0; x < width; ++x) out[x] = static_cast<int16_t>(src[x] - 128);
  }
}

// The shifts cancel in the differences, and Y's >> 2 of the shifted sum is
// floor division as T.800 G.2.1 wants.
template <int kBytes>
void ColourRow(const uint8_t* src, int32_t width, bool backwards, int16_t* y, int16_t* u,
               int16_t* v) {
  const ptrdiff_t step = backwards ? -kBytes : kBytes;
  const uint8_t* p = backwards ? src + static_cast<ptrdiff_t>(width - 1) * kBytes : src;
  for (int32_t x = 0; x < width; ++x, p += step) {
    const int32_t b = p[0], g = p[1], r = p[2];
    y[x] = static_cast<int16_t>(((r + 2 * g + b) >> 2) - 128);
    u[x] = static_cast<int16_t>(b - g);
    v[x] = static_cast<int16_t>(r - g);
  }
}

}  // namespace

void PrepareComponents(const PageImage& page, JpxImage* image, int32_t y0, int32_t y1) {
  const int32_t width = image->width, height = image->height;
  const bool backwards = (page.Flags() & kRightToLeft) != 0;
  const bool bottom_up = (page.Flags() & kBottomUp) != 0;
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* src = page.Row(bottom_up ? height - 1 - y : y);
    if (image->component_count == 1) {
      GreyRow(src, width, backwards, image->components[0].plane.Row(y));
      continue;
    }
    int16_t* out[3];
    for (int c = 0; c < 3; ++c) out[c] = image->components[c].plane.Row(y);
    if (page.Kind() == kKindBgrx) {
      ColourRow<4>(src, width, backwards, out[0], out[1], out[2]);
    } else {
      ColourRow<3>(src, width, backwards, out[0], out[1], out[2]);
    }
  }
}

}  // namespace zendry::jpx
