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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

inline uint32_t Popcount16(uint32_t v) {
  v -= (v >> 1) & 0x5555u;
  v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
  v = (v + (v >> 4)) & 0x0F0Fu;
  return (v + (v >> 8)) & 0x1Fu;
}

// Four times a pixel's lightness before it is rounded down, so that
// lightness < t exactly when the sum is below 4t.
template <int bpp>
inline uint32_t LightnessTimes4(const uint8_t* p) {
  if constexpr (bpp == 1) {
    return 4u * p[0];
  } else {
    return p[0] + 2u * p[1] + p[2];
  }
}

// Stores a byte of dark flags and counts them; a zero byte is not stored,
// so the pages of a blank stretch of the mask stay untouched.
inline void PutDark(uint8_t* bits, uint32_t byte, int64_t* d) {
  if (byte == 0) return;
  *bits = static_cast<uint8_t>(byte);
  *d += Popcount16(byte);
}

#if defined(__SSE2__)
// The row passes take 16 pixels at a time with SSE2, which every x86-64
// has.

// Light pixels counted in byte lanes (a compare's all-ones byte subtracted
// adds one), folded into the total before any lane can overflow.
class LightTally {
 public:
  explicit LightTally(int64_t* total) : total_(total) {}

  void Add(__m128i lit) { lanes_ = _mm_sub_epi8(lanes_, lit); }
  // After each block of 16 pixels: at most 4 per lane a block.
  void EndBlock() {
    if (++blocks_ == 63) Fold();
  }
  // Adds what the lanes hold to the total.
  void Fold() {
    const __m128i sums = _mm_sad_epu8(lanes_, _mm_setzero_si128());
    *total_ += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    lanes_ = _mm_setzero_si128();
    blocks_ = 0;
  }

 private:
  __m128i lanes_ = _mm_setzero_si128();
  int blocks_ = 0;
  int64_t* total_;
};

// Each of these returns the dark flags of 16 pixels, pixel i in bit i, and
// tallies the light ones.
inline uint32_t ClassifyGrey16(const uint8_t* p, int light_min, LightTally& light) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i dark_max = _mm_set1_epi8(kDarkThreshold - 1);
  const __m128i lightest = _mm_set1_epi8(static_cast<char>(light_min));
  light.Add(_mm_cmpeq_epi8(_mm_max_epu8(v, lightest), v));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, dark_max), v)));
}

// Bytes where a pixel of `bpp` bytes starts, over 16 pixels: all ones.
template <int bpp>
struct PixelStarts {
  alignas(16) uint8_t bytes[16 * bpp];
  constexpr PixelStarts() : bytes() {
    for (int i = 0; i < 16 * bpp; ++i) bytes[i] = i % bpp == 0 ? 0xFF : 0;
  }
};
template <int bpp>
constexpr PixelStarts<bpp> kPixelStarts{};

// 16 pixels of 3 or 4 bytes. At every byte position j of the pixels:
// dark when p[j] + 2 p[j+1] + p[j+2] is below 4 × kDarkThreshold, light
// when the same sum of the bytes' distances from 255 is at most 4 × (255 -
// light_min); the positions where a pixel starts count. Bytes add with
// saturation: a sum that saturates is 255 or more either way, so neither
// test changes.
template <int bpp>
inline uint32_t ClassifyColour16(const uint8_t* p, int light_min, LightTally& light) {
  const __m128i dark_max = _mm_set1_epi8(4 * kDarkThreshold - 1);
  const __m128i room = _mm_set1_epi8(static_cast<char>(4 * (255 - light_min)));
  const __m128i ones = _mm_set1_epi8(-1);
  uint64_t dark = 0;
  for (int g = 0; g < bpp; ++g) {
    const uint8_t* q = p + 16 * g;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
    const __m128i starts =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kPixelStarts<bpp>.bytes + 16 * g));
    const __m128i sum = _mm_adds_epu8(_mm_adds_epu8(a, b), _mm_adds_epu8(b, c));
    const __m128i is_dark = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(sum, dark_max), sum), starts);
    dark |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(is_dark))} << (16 * g);
    const __m128i ia = _mm_xor_si128(a, ones), ib = _mm_xor_si128(b, ones),
                  ic = _mm_xor_si128(c, ones);
    const __m128i gap = _mm_adds_epu8(_mm_adds_epu8(ia, ib), _mm_adds_epu8(ib, ic));
    light.Add(_mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(gap, room), gap), starts));
  }
  if (dark == 0) return 0;
  uint32_t flags = 0;
  for (int q = 0; q < 4; ++q) {
    // Four pixels' flags: bits 0, 3, 6, 9 or 0, 4, 8, 12 of the chunk.
    const uint32_t x = static_cast<uint32_t>(dark >> (bpp * 4 * q));
    const uint32_t f = bpp == 3 ? (x & 1) | (x >> 2 & 2) | (x >> 4 & 4) | (x >> 6 & 8)
                                : (x & 1) | (x >> 3 & 2) | (x >> 6 & 4) | (x >> 9 & 8);
    flags |= f << (4 * q);
  }
  return flags;
}

template <int bpp>
inline uint32_t Classify16(const uint8_t* p, int light_min, LightTally& light) {
  uint32_t flags;
  if constexpr (bpp == 1) {
    flags = ClassifyGrey16(p, light_min, light);
  } else {
    flags = ClassifyColour16<bpp>(p, light_min, light);
  }
  light.EndBlock();
  return flags;
}
#endif

// Marks the dark pixels of row `p` in `bits` (cleared before) and counts
// the dark and the light ones. Only bytes that hold ink are written.
template <int bpp>
void ClassifyRow(const uint8_t* p, int32_t w, int light_min, uint8_t* bits, int64_t* dark,
                 int64_t* light) {
  const uint32_t dark_below = 4 * kDarkThreshold;
  const uint32_t light_from = 4u * static_cast<uint32_t>(light_min);
  int64_t d = 0, l = 0;
  int32_t x = 0;
#if defined(__SSE2__)
  // The colour sums read two bytes past the 16 pixels.
  constexpr int32_t kReach = bpp == 1 ? 0 : 2;
  LightTally tally(&l);
  for (; int64_t{x + 16} * bpp + kReach <= int64_t{w} * bpp; x += 16) {
    uint32_t r = Classify16<bpp>(p + static_cast<ptrdiff_t>(x) * bpp, light_min, tally);
    if (r == 0) continue;
    // Pixel i is in bit i; the mask wants it most significant.
    r = ((r >> 1) & 0x5555u) | ((r & 0x5555u) << 1);
    r = ((r >> 2) & 0x3333u) | ((r & 0x3333u) << 2);
    r = ((r >> 4) & 0x0F0Fu) | ((r & 0x0F0Fu) << 4);
    PutDark(bits + x / 8, r & 0xFF, &d);
    PutDark(bits + x / 8 + 1, r >> 8, &d);
  }
  tally.Fold();
#endif
  for (; x < w; x += 8) {
    const int32_t n = w - x < 8 ? w - x : 8;
    uint32_t byte = 0;
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t s = LightnessTimes4<bpp>(p + static_cast<ptrdiff_t>(x + k) * bpp);
      byte = byte << 1 | static_cast<uint32_t>(s < dark_below);
      l += s >= light_from;
    }
    PutDark(bits + x / 8, byte << (8 - n), &d);
  }
  *dark += d;
  *light += l;
}

// White where the mask draws: the mask now carries these pixels.
template <int bpp>
void WhitenRow(uint8_t* p, int32_t w, const uint8_t* bits) {
  for (int32_t i = 0, n = (w + 7) / 8; i < n; ++i) {
    for (uint32_t byte = bits[i]; byte != 0;) {
      const int b = std::countl_zero(static_cast<uint8_t>(byte));
      uint8_t* q = p + static_cast<ptrdiff_t>(i * 8 + b) * bpp;
      q[0] = 255;
      if constexpr (bpp > 1) q[1] = q[2] = 255;
      byte &= ~(0x80u >> b);
    }
  }
}

// Both passes over the page for one pixel size.
template <int bpp>
struct RowPasses {
  static void Classify(PageImage& page, int light_min, PackedMask& mask, int64_t* dark,
                       int64_t* light) {
    for (int32_t y = 0; y < page.Height(); ++y) {
      ClassifyRow<bpp>(page.Row(y), page.Width(), light_min, mask.Row(y), dark, light);
    }
  }
  static void Whiten(PageImage& page, const PackedMask& mask) {
    for (int32_t y = 0; y < page.Height(); ++y)
      WhitenRow<bpp>(page.Row(y), page.Width(), mask.Row(y));
  }
};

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
  switch (bpp) {
    case 1: RowPasses<1>::Classify(*page, light_min, mask, &dark, &light); break;
    case 3: RowPasses<3>::Classify(*page, light_min, mask, &dark, &light); break;
    default: RowPasses<4>::Classify(*page, light_min, mask, &dark, &light); break;
  }

  const int64_t n = int64_t{w} * h;
  const bool keep_mask = dark >= static_cast<int64_t>(static_cast<double>(n) * kSparseFraction);
  if (keep_mask) {
    switch (bpp) {
      case 1: RowPasses<1>::Whiten(*page, mask); break;
      case 3: RowPasses<3>::Whiten(*page, mask); break;
      default: RowPasses<4>::Whiten(*page, mask); break;
    }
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
