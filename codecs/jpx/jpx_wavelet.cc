// 5/3 lifting in one sweep per level. Row i takes the low-pass output L[i]
// as soon as it is known: its input row 2i has just been read, and every
// other use of the original row i (by outputs up to i) came before. The
// high-pass rows wait in scratch, since the low-pass outputs still read
// them, and go behind the low-pass rows at the end of the level. Each row
// gets its horizontal step as soon as its column step is final, while it
// is still in cache; the result is exactly columns-then-rows.
//
// Column steps work on whole rows at a time, so the inner loops run along
// memory and vectorise; values stay far inside 16 bits (8-bit input grows
// by at most about 8 times over any number of levels), so sums in int are
// exact and the stores never wrap.
#include "codecs/jpx/detail/jpx_wavelet.h"

#include <algorithm>
#include <cstring>

namespace zendry::jpx {
namespace {

// One row of w samples; nothing to do below 2.
void HorizontalStep(int16_t* s, int32_t w, int16_t* scratch) {
  if (w < 2) return;
  const int32_t nl = (w + 1) / 2, nh = w / 2;
  // Only an even row lacks the sample right of its last odd one.
  const int32_t full = w % 2 ? nh : nh - 1;
  for (int32_t i = 0; i < full; ++i) {
    scratch[i] = static_cast<int16_t>(s[2 * i + 1] - ((s[2 * i] + s[2 * i + 2]) >> 1));
  }
  if (full < nh) scratch[nh - 1] = static_cast<int16_t>(s[w - 1] - s[w - 2]);
  s[0] = static_cast<int16_t>(s[0] + ((scratch[0] + 1) >> 1));
  for (int32_t i = 1; i < nh; ++i) {
    s[i] = static_cast<int16_t>(s[2 * i] + ((scratch[i - 1] + scratch[i] + 2) >> 2));
  }
  if (nl > nh) s[nh] = static_cast<int16_t>(s[2 * nh] + ((scratch[nh - 1] + 1) >> 1));
  std::memcpy(s + nl, scratch, sizeof(int16_t) * nh);
}

// H[i] = odd row - floor((even row + next even row) / 2), the next even
// row mirrored at the end.
void HighRow(const int16_t* even, const int16_t* odd, const int16_t* next, int32_t w,
             int16_t* out) {
  for (int32_t x = 0; x < w; ++x)
    out[x] = static_cast<int16_t>(odd[x] - ((even[x] + next[x]) >> 1));
}

// L[i] = even row + floor((H[i-1] + H[i] + 2) / 4), mirrored at both ends.
void LowRow(const int16_t* even, const int16_t* ha, const int16_t* hb, int32_t w, int16_t* out) {
  for (int32_t x = 0; x < w; ++x) {
    out[x] = static_cast<int16_t>(even[x] + ((ha[x] + hb[x] + 2) >> 2));
  }
}

// One level on the region [0, w) × [0, h) of a plane with `stride`.
// `scratch` holds h / 2 rows of w, `row` one row.
void Level(int16_t* base, ptrdiff_t stride, int32_t w, int32_t h, int16_t* scratch, int16_t* row) {
  auto line = [&](int32_t y) { return base + y * stride; };
  if (h < 2) {
    for (int32_t y = 0; y < h; ++y) HorizontalStep(line(y), w, row);
    return;
  }
  const int32_t nl = (h + 1) / 2, nh = h / 2;
  auto high = [&](int32_t i) { return scratch + static_cast<ptrdiff_t>(i) * w; };
  for (int32_t i = 0; i < nl; ++i) {
    if (i < nh) {
      const int16_t* even = line(2 * i);
      HighRow(even, line(2 * i + 1), 2 * i + 2 < h ? line(2 * i + 2) : even, w, high(i));
    }
    const int16_t* ha = high(i > 0 ? i - 1 : 0);
    const int16_t* hb = i < nh ? high(i) : ha;
    LowRow(line(2 * i), ha, hb, w, line(i));
    HorizontalStep(line(i), w, row);
    // The low-pass output just made was the last to read H[i - 1].
    if (i > 0) HorizontalStep(high(i - 1), w, row);
  }
  if (nh == nl) HorizontalStep(high(nh - 1), w, row);
  for (int32_t i = 0; i < nh; ++i) std::memcpy(line(nl + i), high(i), sizeof(int16_t) * w);
}

}  // namespace

bool ForwardWavelet(ComponentPlane* plane, int levels) {
  int32_t w = plane->width, h = plane->height;
  if (levels <= 0 || w <= 0 || h <= 0) return true;
  const size_t scratch_count = static_cast<size_t>(h / 2 + 1) * static_cast<size_t>(w);
  std::unique_ptr<int16_t[], decltype(&std::free)> scratch(
      static_cast<int16_t*>(std::malloc(scratch_count * sizeof(int16_t))), &std::free);
  if (!scratch) return false;
  int16_t* row = scratch.get() + static_cast<size_t>(h / 2) * w;
  for (int level = 0; level < levels; ++level) {
    Level(plane->samples.get(), plane->width, w, h, scratch.get(), row);
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return true;
}

}  // namespace zendry::jpx
