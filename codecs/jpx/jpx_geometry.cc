// Resolutions, subbands and code-blocks of the prepared image (T.800 B.5,
// B.7), and how many decomposition levels an image can take.
#include <algorithm>

#include "codecs/jpx/detail/jpx_image.h"

namespace zendry::jpx {
namespace {

constexpr int32_t kBlockSide = 64;

int32_t CeilShift(int32_t v, int shift) {
  return static_cast<int32_t>((static_cast<int64_t>(v) + (int64_t{1} << shift) - 1) >> shift);
}

// Guard bits 2 plus the exponent (range plus the subband's gain, T.800
// E.1.1) minus one.
int MaxBitplanes(int range_bits, Orientation o) {
  const int gain = o == kLL ? 0 : (o == kHH ? 2 : 1);
  return 2 + range_bits + gain - 1;
}

void BuildSubband(JpxSubband* band, Orientation o, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                  int range_bits) {
  band->orientation = o;
  band->x0 = x0;
  band->y0 = y0;
  band->x1 = x1;
  band->y1 = y1;
  band->max_bitplanes = MaxBitplanes(range_bits, o);
  band->blocks_across = (x1 - x0 + kBlockSide - 1) / kBlockSide;
  band->blocks_down = (y1 - y0 + kBlockSide - 1) / kBlockSide;
  band->blocks.resize(static_cast<size_t>(band->blocks_across) * band->blocks_down);
  JpxCodeBlock* b = band->blocks.data();
  for (int32_t by = 0; by < band->blocks_down; ++by) {
    for (int32_t bx = 0; bx < band->blocks_across; ++bx, ++b) {
      b->x0 = x0 + bx * kBlockSide;
      b->y0 = y0 + by * kBlockSide;
      b->x1 = std::min(b->x0 + kBlockSide, x1);
      b->y1 = std::min(b->y0 + kBlockSide, y1);
    }
  }
}

}  // namespace

bool ComponentPlane::Allocate(int32_t w, int32_t h) {
  width = w;
  height = h;
  samples.reset(static_cast<int16_t*>(
      std::malloc(static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(int16_t))));
  return samples != nullptr;
}

int DecompositionLevels(int32_t width, int32_t height, int wanted) {
  // The region split at level d (from 1) has sides ceil(side / 2^(d-1));
  // it needs two samples a side, so 2^(d-1) < side.
  const int32_t side = std::min(width, height);
  int levels = 0;
  while (levels < wanted && levels < 31 && (int64_t{1} << levels) < side) ++levels;
  return levels;
}

void BuildGeometry(JpxImage* image) {
  const int levels = image->levels;
  for (int c = 0; c < image->component_count; ++c) {
    JpxComponent& comp = image->components[c];
    comp.resolutions.resize(levels + 1);
    for (int r = 0; r <= levels; ++r) {
      JpxResolution& res = comp.resolutions[r];
      res.index = r;
      const int32_t w = CeilShift(image->width, levels - r);
      const int32_t h = CeilShift(image->height, levels - r);
      if (r == 0) {
        res.subband_count = 1;
        BuildSubband(&res.subbands[0], kLL, 0, 0, w, h, comp.range_bits);
        continue;
      }
      const int32_t a = CeilShift(w, 1), b = CeilShift(h, 1);
      res.subband_count = 3;
      BuildSubband(&res.subbands[0], kHL, a, 0, w, b, comp.range_bits);
      BuildSubband(&res.subbands[1], kLH, 0, b, a, h, comp.range_bits);
      BuildSubband(&res.subbands[2], kHH, a, b, w, h, comp.range_bits);
    }
  }
}

}  // namespace zendry::jpx
