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

}  // namespace

Ref<PageImage> CreateMaskImage(int32_t flags, int32_t width, int32_t height, std::string* error) {
  // PageImage::Make zero-fills: every pixel starts white.
  return PageImage::Make(kKindBilevel, width, height, flags, error);
}

PageLayers SplitLayers(const Ref<PageImage>& page) {
  PageLayers layers;
  if (!page) return layers;
  const int32_t kind = page->Kind();
  if (kind == kKindBilevel) {
    layers.mask = page;
    return layers;
  }
  if (kind != kKindBgrx && kind != kKindBgr && kind != kKindGrey) {
    layers.error = "unsupported image kind " + std::to_string(kind);
    return layers;
  }

  const int bpp = BytesPerPixel(kind);
  if (!Walkable(*page, bpp)) {
    layers.error = "the page image is malformed";
    return layers;
  }
  layers.background = page;

  const int32_t w = page->Width();
  const int32_t h = page->Height();
  std::string reason;
  Ref<PageImage> mask = CreateMaskImage(page->Flags(), w, h, &reason);
  if (!mask) {
    // Without a mask the background must keep every pixel as it is.
    layers.error = reason;
    return layers;
  }

  // K = 1 counts 254 as light, the others only 255.
  const int light_min = kind == kKindBgr ? 254 : 255;
  int64_t dark = 0;
  int64_t light = 0;
  uint8_t* mask_pixels = mask->Pixels();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = page->Row(y);
    uint8_t* m = mask_pixels + static_cast<ptrdiff_t>(y) * w;
    for (int32_t x = 0; x < w; ++x, p += bpp) {
      const int l = bpp == 1 ? p[0] : (p[0] + 2 * p[1] + p[2]) / 4;
      if (l < kDarkThreshold) {
        m[x] = 1;
        ++dark;
      } else if (l >= light_min) {
        ++light;
      }
    }
  }

  const int64_t n = int64_t{w} * h;
  const bool keep_mask = dark >= static_cast<int64_t>(static_cast<double>(n) * kSparseFraction);
  if (keep_mask) {
    layers.mask = mask;
    // The mask now draws these pixels; white keeps them out of the background.
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* p = page->Row(y);
      const uint8_t* m = mask_pixels + static_cast<ptrdiff_t>(y) * w;
      for (int32_t x = 0; x < w; ++x, p += bpp) {
        if (m[x]) std::memset(p, 255, bpp == 1 ? 1 : 3);
      }
    }
  }

  if (keep_mask || dark == 0) {
    const bool nearly_all_classified =
        kind == kKindBgrx
            ? dark + light == n
            : dark + light >
                  static_cast<int64_t>((1 - kSparseFraction) * static_cast<double>(h) * w);
    if (nearly_all_classified) layers.background.reset();
  }
  return layers;
}

CropResult CropWhiteMargins(const PageImage& image, PixelBox* box, Ref<PageImage>* cropped) {
  const int32_t kind = image.Kind();
  const int32_t w = image.Width();
  const int32_t h = image.Height();
  *box = PixelBox{0, 0, w, h};
  if (kind != kKindBgrx && kind != kKindBgr && kind != kKindGrey) return CropResult::kDeclined;
  const int bpp = BytesPerPixel(kind);
  if (!Walkable(image, bpp)) return CropResult::kDeclined;

  int32_t top = 0;
  while (top < h && FirstInk(image.Row(top), w, bpp) == w) ++top;
  if (top == h) {
    cropped->reset();
    return CropResult::kAllWhite;
  }
  int32_t bottom = h - 1;
  while (FirstInk(image.Row(bottom), w, bpp) == w) --bottom;

  // Row by row, each row searched only where it can still widen the box.
  int32_t left = w;
  int32_t right = -1;
  for (int32_t y = top; y <= bottom; ++y) {
    const uint8_t* row = image.Row(y);
    left = FirstInk(row, left, bpp);
    right = LastInk(row, w, right, bpp);
  }

  // Nothing to cut: the background is placed as it is, without a copy.
  if (top == 0 && bottom == h - 1 && left == 0 && right == w - 1) return CropResult::kDeclined;

  const int32_t cw = right - left + 1;
  const int32_t ch = bottom - top + 1;
  Ref<PageImage> copy = PageImage::Make(kind, cw, ch, image.Flags());
  if (!copy) return CropResult::kDeclined;
  const size_t row_bytes = static_cast<size_t>(cw) * bpp;
  for (int32_t i = 0; i < ch; ++i) {
    std::memcpy(copy->Row(i), image.Row(top + i) + static_cast<ptrdiff_t>(left) * bpp, row_bytes);
  }

  // The box was found in storage order; the rectangle is in picture order.
  if (image.Flags() & kRightToLeft) {
    const int32_t old_left = left;
    left = w - 1 - right;
    right = w - 1 - old_left;
  }
  if (image.Flags() & kBottomUp) {
    const int32_t old_top = top;
    top = h - 1 - bottom;
    bottom = h - 1 - old_top;
  }
  *box = PixelBox{left, top, right + 1, bottom + 1};
  *cropped = std::move(copy);
  return CropResult::kCropped;
}

}  // namespace zendry
