// Bilinear enlargement by a whole factor. Every output column has the same
// two source columns and weight in each row, so they are tabled once; each
// output row blends two source rows, and the rows of one source pair are
// consecutive, so the horizontal blend of the pair is made once per output
// row only. Weights are rounded to 256ths: the error stays within half a
// level.
#include "app/background_scale.h"

#include <algorithm>
#include <vector>

namespace zendry {
namespace {

struct Tap {
  int32_t first;   // the source sample left of (or above) the centre, in samples
  int32_t second;  // the one right of (or below) it
  int32_t weight;  // of the second, in 256ths
};

// Output i's centre (i + 0.5) / factor - 0.5 in source samples, clamped to
// the edge samples.
std::vector<Tap> MakeTaps(int32_t source, int32_t factor) {
  std::vector<Tap> taps(static_cast<size_t>(source) * factor);
  for (size_t i = 0; i < taps.size(); ++i) {
    // The centre is (2i + 1 - factor) / (2 factor) samples: its whole part,
    // and its fraction rounded to 256ths.
    const int64_t twice = int64_t{2} * static_cast<int64_t>(i) + 1 - factor;
    int64_t first = 0;
    int32_t weight = 0;
    if (twice >= 0) {
      first = twice / (2 * factor);
      weight = static_cast<int32_t>(((twice - 2 * factor * first) * 256 + factor) / (2 * factor));
    }
    const int32_t second = static_cast<int32_t>(std::min<int64_t>(first + 1, source - 1));
    taps[i] = {static_cast<int32_t>(first), second, weight};
  }
  return taps;
}

}  // namespace

Ref<PageImage> EnlargeBackground(const PageImage& image, int32_t factor, std::string* error) {
  const PageKind kind = image.Kind();
  if (kind != kKindBgr && kind != kKindGrey) {
    if (error) *error = "a background to enlarge must be colour or grey";
    return {};
  }
  if (factor < 1 || image.Width() <= 0 || image.Height() <= 0 || !image.Pixels()) {
    if (error) *error = "nothing to enlarge";
    return {};
  }
  const int64_t width = int64_t{image.Width()} * factor, height = int64_t{image.Height()} * factor;
  if (width > kMaxImageSide || height > kMaxImageSide) {
    if (error) *error = "the enlarged background would be too large";
    return {};
  }
  Ref<PageImage> out = PageImage::Make(kind, static_cast<int32_t>(width),
                                       static_cast<int32_t>(height), image.Flags(), error);
  if (!out) return {};
  const int bpp = BytesPerPixel(kind);
  const std::vector<Tap> across = MakeTaps(image.Width(), factor);
  const std::vector<Tap> down = MakeTaps(image.Height(), factor);
  const size_t row_samples = static_cast<size_t>(width) * bpp;
  // The two source rows blended across, in 256ths.
  std::vector<int32_t> upper(row_samples), lower(row_samples);
  int32_t held = -1;
  auto blend_across = [&](const uint8_t* src, int32_t* dst) {
    for (size_t x = 0; x < across.size(); ++x) {
      const Tap& t = across[x];
      const uint8_t* a = src + static_cast<ptrdiff_t>(t.first) * bpp;
      const uint8_t* b = src + static_cast<ptrdiff_t>(t.second) * bpp;
      for (int c = 0; c < bpp; ++c) dst[x * bpp + c] = a[c] * (256 - t.weight) + b[c] * t.weight;
    }
  };
  for (int32_t y = 0; y < static_cast<int32_t>(height); ++y) {
    const Tap& t = down[y];
    if (t.first != held) {
      blend_across(image.Row(t.first), upper.data());
      blend_across(image.Row(t.second), lower.data());
      held = t.first;
    }
    uint8_t* dst = out->Row(y);
    const int32_t w1 = t.weight, w0 = 256 - t.weight;
    for (size_t i = 0; i < row_samples; ++i) {
      dst[i] = static_cast<uint8_t>((upper[i] * w0 + lower[i] * w1 + 32768) >> 16);
    }
  }
  return out;
}

}  // namespace zendry
