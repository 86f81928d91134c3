// The layer split classifies every pixel once: the darkest go to a bi-level
// mask (cheap to code as JBIG2), the rest stay in the colour background.
// A layer that holds (nearly) nothing worth coding is dropped.
//
// Two choices keep content from being lost:
// - dark pixels are whitened in the background only once the mask that
//   carries them is known to be kept; a page with too few of them for a mask
//   keeps them in its background, untouched;
// - the background is dropped only when a kept mask carries its dark pixels
//   (or the page has none), so a sparse page never comes out blank.
#include "app/page_layers.h"

#include <bit>
#include <cstring>

namespace zendry {
namespace {

constexpr int kDarkThreshold = 2;
constexpr double kSparseFraction = 0.0005;

// The pixels of `image` can be walked safely: known kind, positive size,
// pixels present and rows at least as long as their pixels.
bool Walkable(const PageImage& image, int bpp) {
  return bpp > 0 && image.Width() > 0 && image.Height() > 0 && image.Pixels() != nullptr &&
         int64_t{image.Stride()} >= int64_t{image.Width()} * bpp;
}

bool IsWhite(const uint8_t* p, int bpp) {
  return bpp == 1 ? p[0] == 255 : (p[0] == 255 && p[1] == 255 && p[2] == 255);
}

// Column of the first non-white pixel in [0, limit), or limit.
int32_t FirstInk(const uint8_t* row, int32_t limit, int bpp) {
  for (int32_t x = 0; x < limit; ++x) {
    if (!IsWhite(row + static_cast<ptrdiff_t>(x) * bpp, bpp)) return x;
  }
  return limit;
}

// Column of the last non-white pixel in (limit, width), or limit.
int32_t LastInk(const uint8_t* row, int32_t width, int32_t limit, int bpp) {
  for (int32_t x = width - 1; x > limit; --x) {
    if (!IsWhite(row + static_cast<ptrdiff_t>(x) * bpp, bpp)) return x;
  }
  return limit;
}

// Marks the dark pixels of row `p` in `bits` (cleared before) and counts
// the dark and the light ones. Only bytes that hold ink are written, so the
// pages of a blank stretch of the mask stay untouched.
void ClassifyRow(const uint8_t* p, int32_t w, int bpp, int light_min, uint8_t* bits, int64_t* dark,
                 int64_t* light) {
  int64_t d = 0, l = 0;
  uint32_t byte = 0;
  for (int32_t x = 0; x < w; ++x, p += bpp) {
    const int v = bpp == 1 ? p[0] : (p[0] + 2 * p[1] + p[2]) / 4;
    byte = byte << 1 | static_cast<uint32_t>(v < kDarkThreshold);
    l += v >= light_min;
    if ((x & 7) == 7) {
      if (byte) bits[x >> 3] = static_cast<uint8_t>(byte), d += std::popcount(byte);
      byte = 0;
    }
  }
  if (w & 7) {
    byte <<= 8 - (w & 7);
    if (byte) bits[w >> 3] = static_cast<uint8_t>(byte), d += std::popcount(byte);
  }
  *dark += d;
  *light += l;
}

// White where the mask draws: the mask now carries these pixels.
void WhitenRow(uint8_t* p, int32_t w, int bpp, const uint8_t* bits) {
  const size_t colour_bytes = bpp == 1 ? 1 : 3;
  for (int32_t i = 0, n = (w + 7) / 8; i < n; ++i) {
    const uint32_t byte = bits[i];
    if (byte == 0) continue;
    for (int b = 0; b < 8; ++b) {
      if (byte & (0x80u >> b)) {
        std::memset(p + static_cast<ptrdiff_t>(i * 8 + b) * bpp, 255, colour_bytes);
      }
    }
  }
}

}  // namespace

PageLayers SplitLayers(Ref<PageImage> page) {
  PageLayers layers;
  if (!page) return layers;
  const PageKind kind = page->Kind();
  if (kind == kKindBilevel) {
    layers.mask_page = std::move(page);
    return layers;
  }
  if (kind != kKindBgrx && kind != kKindBgr && kind != kKindGrey) {
    layers.error = "unsupported image kind " + std::to_string(KindNumber(kind));
    return layers;
  }

  const int bpp = BytesPerPixel(kind);
  if (!Walkable(*page, bpp)) {
    layers.error = "the page image is malformed";
    return layers;
  }

  const int32_t w = page->Width();
  const int32_t h = page->Height();
  PackedMask mask;
  if (!mask.Allocate(w, h, page->Flags(), &layers.error)) {
    // Without a mask the background must keep every pixel as it is.
    layers.background = std::move(page);
    return layers;
  }

  // K = 1 counts 254 as light, the others only 255.
  const int light_min = kind == kKindBgr ? 254 : 255;
  int64_t dark = 0;
  int64_t light = 0;
  for (int32_t y = 0; y < h; ++y) {
    ClassifyRow(page->Row(y), w, bpp, light_min, mask.Row(y), &dark, &light);
  }

  const int64_t n = int64_t{w} * h;
  const bool keep_mask = dark >= static_cast<int64_t>(static_cast<double>(n) * kSparseFraction);
  if (keep_mask) {
    for (int32_t y = 0; y < h; ++y) WhitenRow(page->Row(y), w, bpp, mask.Row(y));
    layers.mask = std::move(mask);
  }

  const bool nearly_all_classified =
      kind == kKindBgrx
          ? dark + light == n
          : dark + light > static_cast<int64_t>((1 - kSparseFraction) * static_cast<double>(n));
  if (!((keep_mask || dark == 0) && nearly_all_classified)) layers.background = std::move(page);
  return layers;
}

CropResult CropWhiteMargins(PageImage* image, PixelBox* box) {
  const PageKind kind = image->Kind();
  const int32_t w = image->Width();
  const int32_t h = image->Height();
  *box = PixelBox{0, 0, w, h};
  if (kind != kKindBgrx && kind != kKindBgr && kind != kKindGrey) return CropResult::kDeclined;
  const int bpp = BytesPerPixel(kind);
  if (!Walkable(*image, bpp)) return CropResult::kDeclined;

  int32_t top = 0;
  while (top < h && FirstInk(image->Row(top), w, bpp) == w) ++top;
  if (top == h) return CropResult::kAllWhite;
  int32_t bottom = h - 1;
  while (FirstInk(image->Row(bottom), w, bpp) == w) --bottom;

  // Row by row, each row searched only where it can still widen the box.
  int32_t left = w;
  int32_t right = -1;
  for (int32_t y = top; y <= bottom; ++y) {
    const uint8_t* row = image->Row(y);
    left = FirstInk(row, left, bpp);
    right = LastInk(row, w, right, bpp);
  }

  // Nothing to cut: the background is placed as it is.
  if (top == 0 && bottom == h - 1 && left == 0 && right == w - 1) return CropResult::kDeclined;

  // Each row moves to an address no later than its own, and rows are moved
  // in order, so no row is overwritten before it has moved.
  const int32_t cw = right - left + 1;
  const int32_t ch = bottom - top + 1;
  const size_t row_bytes = static_cast<size_t>(cw) * bpp;
  uint8_t* pixels = image->Pixels();
  for (int32_t i = 0; i < ch; ++i) {
    std::memmove(pixels + i * row_bytes, image->Row(top + i) + static_cast<ptrdiff_t>(left) * bpp,
                 row_bytes);
  }
  image->SetWidth(cw);
  image->SetHeight(ch);
  image->SetStride(static_cast<int32_t>(row_bytes));

  // The box was found in storage order; the rectangle is in picture order.
  if (image->Flags() & kRightToLeft) {
    const int32_t old_left = left;
    left = w - 1 - right;
    right = w - 1 - old_left;
  }
  if (image->Flags() & kBottomUp) {
    const int32_t old_top = top;
    top = h - 1 - bottom;
    bottom = h - 1 - old_top;
  }
  *box = PixelBox{left, top, right + 1, bottom + 1};
  return CropResult::kCropped;
}

}  // namespace zendry
