// Bitmap operations work on whole bytes: page bitmaps are full scans of
// millions of pixels. The blit has three paths (both x positions byte
// aligned, equal bit offsets, and the general shifted case); they give the
// same result, which the tests check against a per-pixel reference.
#include "codecs/bilevel/bilevel_bitmap.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs/bilevel/detail/black_mask.h"
#include "common/fail.h"
#include "common/page_image.h"

namespace zendry {
namespace {

// The n leftmost bits, the n rightmost bits, and the bit of position n.
constexpr uint8_t kLeftMask[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
constexpr uint8_t kRightMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

template <CombineOp op>
inline uint8_t Combine(uint8_t d, uint8_t s) {
  if constexpr (op == CombineOp::kOr) return d | s;
  if constexpr (op == CombineOp::kAnd) return d & s;
  if constexpr (op == CombineOp::kXor) return d ^ s;
  if constexpr (op == CombineOp::kXnor) return static_cast<uint8_t>(~(d ^ s));
  if constexpr (op == CombineOp::kReplace) return s;
}

template <CombineOp op>
inline uint64_t CombineWord(uint64_t d, uint64_t s) {
  if constexpr (op == CombineOp::kOr) return d | s;
  if constexpr (op == CombineOp::kAnd) return d & s;
  if constexpr (op == CombineOp::kXor) return d ^ s;
  if constexpr (op == CombineOp::kXnor) return ~(d ^ s);
  if constexpr (op == CombineOp::kReplace) return s;
}

// Combines n whole bytes, eight at a time where it can: the page-sized
// blits of the residual run through here.
template <CombineOp op>
inline void CombineBytes(uint8_t* d, const uint8_t* s, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, d + i, 8);
    std::memcpy(&b, s + i, 8);
    a = CombineWord<op>(a, b);
    std::memcpy(d + i, &a, 8);
  }
  for (; i < n; ++i) d[i] = Combine<op>(d[i], s[i]);
}

// Eight bytes from p, the first most significant, and back.
inline uint64_t LoadBigEndian(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
inline void StoreBigEndian(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Changes only the bits of `mask`.
template <CombineOp op>
inline void Apply(uint8_t* d, uint8_t s, uint8_t mask) {
  *d = static_cast<uint8_t>((*d & ~mask) | (Combine<op>(*d, s) & mask));
}

struct BlitRect {
  int32_t sx, sy, dx, dy, width, height;
};

// Both x positions multiples of 8: whole bytes, then a masked final byte.
template <CombineOp op>
void BlitAligned(BiLevelBitmap& dst, const BiLevelBitmap& src, const BlitRect& r) {
  const int32_t whole = r.width >> 3;
  const uint8_t last_mask = kLeftMask[r.width & 7];
  for (int32_t j = 0; j < r.height; ++j) {
    const uint8_t* s = src.Row(r.sy + j) + (r.sx >> 3);
    uint8_t* d = dst.Row(r.dy + j) + (r.dx >> 3);
    if constexpr (op == CombineOp::kReplace) {
      std::memcpy(d, s, static_cast<size_t>(whole));
    } else {
      CombineBytes<op>(d, s, whole);
    }
    if (last_mask) Apply<op>(d + whole, s[whole], last_mask);
  }
}

// Equal bit offsets: a masked first byte, whole bytes, a masked last byte.
template <CombineOp op>
void BlitSameOffset(BiLevelBitmap& dst, const BiLevelBitmap& src, const BlitRect& r) {
  const int32_t offset = r.dx & 7;
  const int32_t head = 8 - offset;
  uint8_t first_mask = kRightMask[head];
  int32_t rest = r.width - head;
  if (rest < 0) {
    first_mask &= kLeftMask[offset + r.width];
    rest = 0;
  }
  const int32_t whole = rest >> 3;
  const uint8_t last_mask = kLeftMask[rest & 7];
  for (int32_t j = 0; j < r.height; ++j) {
    const uint8_t* s = src.Row(r.sy + j) + (r.sx >> 3);
    uint8_t* d = dst.Row(r.dy + j) + (r.dx >> 3);
    Apply<op>(d, *s, first_mask);
    ++s;
    ++d;
    CombineBytes<op>(d, s, whole);
    if (last_mask) Apply<op>(d + whole, s[whole], last_mask);
  }
}

// Different bit offsets: each destination byte is assembled from two
// neighbouring source bytes. Only the first and last destination bytes can
// need a source byte outside the row, so only they check.
template <CombineOp op>
void BlitShifted(BiLevelBitmap& dst, const BiLevelBitmap& src, const BlitRect& r) {
  const int32_t first = r.dx >> 3;
  const int32_t last = (r.dx + r.width - 1) >> 3;
  // Source bit of destination bit 8 * first.
  const int32_t bit0 = r.sx - (r.dx & 7);
  const int32_t shift = bit0 & 7;  // never 0 here: the offsets differ
  const int32_t src_stride = src.Stride();
  const int32_t head_bits = 8 - (r.dx & 7);
  uint8_t first_mask = kRightMask[head_bits];
  const int32_t end_bits = (r.dx + r.width) & 7;
  const uint8_t last_mask = end_bits ? kLeftMask[end_bits] : 0xFF;
  if (first == last) first_mask &= last_mask;
  for (int32_t j = 0; j < r.height; ++j) {
    const uint8_t* s = src.Row(r.sy + j);
    uint8_t* d = dst.Row(r.dy + j);
    auto fetch_checked = [&](int32_t bit) {
      const int32_t i = bit >> 3;  // floor, also for bit < 0
      const unsigned hi = i >= 0 && i < src_stride ? s[i] : 0;
      const unsigned lo = i + 1 >= 0 && i + 1 < src_stride ? s[i + 1] : 0;
      return static_cast<uint8_t>(((hi << 8) | lo) >> (8 - shift));
    };
    Apply<op>(d + first, fetch_checked(bit0), first_mask);
    if (first == last) continue;
    int32_t bit = bit0 + 8;
    const uint8_t* sp = s + (bit >> 3);
    int32_t k = first + 1;
    // Eight destination bytes take nine source bytes, the ones their bytewise
    // assembly below reads too.
    for (; k + 8 <= last; k += 8, sp += 8) {
      const uint64_t v = LoadBigEndian(sp) << shift | uint64_t{sp[8]} >> (8 - shift);
      StoreBigEndian(d + k, CombineWord<op>(LoadBigEndian(d + k), v));
    }
    for (; k < last; ++k, ++sp) {
      const uint8_t v = static_cast<uint8_t>(((unsigned{sp[0]} << 8) | sp[1]) >> (8 - shift));
      d[k] = Combine<op>(d[k], v);
    }
    bit = bit0 + 8 * (last - first);
    Apply<op>(d + last, fetch_checked(bit), last_mask);
  }
}

template <CombineOp op>
void BlitWith(BiLevelBitmap& dst, const BiLevelBitmap& src, const BlitRect& r) {
  if ((r.dx & 7) == 0 && (r.sx & 7) == 0) {
    BlitAligned<op>(dst, src, r);
  } else if ((r.dx & 7) == (r.sx & 7)) {
    BlitSameOffset<op>(dst, src, r);
  } else {
    BlitShifted<op>(dst, src, r);
  }
}

// Clips one axis in the documented order; false when nothing is left.
// Works in 64 bits so that extreme offsets cannot overflow.
bool ClipAxis(int64_t* s, int64_t* d, int64_t* n, int64_t dst_size, int64_t src_size) {
  if (*d < 0) {
    *s -= *d;
    *n += *d;
    *d = 0;
  }
  if (*s < 0) {
    *d -= *s;
    *n += *s;
    *s = 0;
  }
  if (*d + *n > dst_size) *n = dst_size - *d;
  if (*s + *n > src_size) *n = src_size - *s;
  return *n > 0;
}

// High bit of each nonzero byte of v, all other bits 0.
inline uint64_t NonzeroBytes(uint64_t v) {
  constexpr uint64_t k7F = 0x7F7F7F7F7F7F7F7Full;
  return (((v & k7F) + k7F) | v) & ~k7F;
}

// Packs 8 one-byte pixels (first pixel at the lowest address) into one
// bitmap byte, first pixel in the most significant bit.
inline uint8_t PackEight(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    // Byte i's flag sits at bit 8i + 7; the multiply gathers flag i into
    // bit 56 + (7 - i) with no carries between the partial products.
    const uint64_t flags = NonzeroBytes(v) >> 7;
    return static_cast<uint8_t>((flags * 0x8040201008040201ull) >> 56);
  } else {
    uint8_t b = 0;
    for (int i = 0; i < 8; ++i) b = static_cast<uint8_t>((b << 1) | (p[i] != 0));
    return b;
  }
}

// Packs 8 pixels stored right to left: the pixel at p[7] comes first.
inline uint8_t PackEightReversed(const uint8_t* p) {
  uint8_t b = 0;
  for (int i = 7; i >= 0; --i) b = static_cast<uint8_t>((b << 1) | (p[i] != 0));
  return b;
}

inline uint64_t ReverseBitsInBytes(uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}

inline void StoreLittleEndian(uint8_t* out, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(out, &v, 8);
}

// Packs one row of `width` one-byte pixels into bitmap bytes, the last
// one's pad bits 0. Flag i of a word of 64 becomes bit 7 - i % 8 of byte
// i / 8: the word stored little-endian with each byte's bits reversed. A
// row stored right to left reverses all 64 flags, which with the reversal
// in each byte comes down to swapping the word's bytes.
void PackRow(const uint8_t* src, int32_t width, bool right_to_left, uint8_t* out) {
  int32_t x = 0;
  if (!right_to_left) {
    for (; x + 64 <= width; x += 64) {
      StoreLittleEndian(out + x / 8, ReverseBitsInBytes(detail::BlackMask64(src + x)));
    }
    for (; x + 8 <= width; x += 8) out[x / 8] = PackEight(src + x);
  } else {
    // Display pixel x is stored byte width - 1 - x.
    for (; x + 64 <= width; x += 64) {
      StoreLittleEndian(out + x / 8, __builtin_bswap64(detail::BlackMask64(src + width - x - 64)));
    }
    for (; x + 8 <= width; x += 8) out[x / 8] = PackEightReversed(src + width - x - 8);
  }
  if (x < width) {
    uint8_t b = 0;
    for (int32_t k = 0; x + k < width; ++k) {
      const uint8_t v = right_to_left ? src[width - 1 - (x + k)] : src[x + k];
      b |= (v != 0) << (7 - k);
    }
    out[x / 8] = b;
  }
}

}  // namespace

BiLevelBitmap::BiLevelBitmap(int32_t width, int32_t height, Storage storage)
    : width_(width),
      height_(height),
      stride_((width + 7) / 8),
      storage_(std::move(storage)),
      data_(storage_.get()) {}

void BiLevelBitmap::FreeBytes::operator()(uint8_t* bytes) const {
  std::free(bytes);
}

// Plain heap memory, not the block pool: the pool would keep page-sized
// bitmaps beside the page images it keeps, and a conversion's peak grows
// by what it holds. A bitmap its maker writes whole is not cleared first.
Ref<BiLevelBitmap> BiLevelBitmap::Make(int32_t width, int32_t height, bool cleared) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return {};
  const int64_t bytes = int64_t{(width + 7) / 8} * height;
  if (bytes > kMaxImageBytes) return {};
  const size_t size = static_cast<size_t>(bytes);
  Storage storage(static_cast<uint8_t*>(cleared ? std::calloc(size, 1) : std::malloc(size)));
  if (!storage) return {};
  return Ref<BiLevelBitmap>::Adopt(new (std::nothrow)
                                       BiLevelBitmap(width, height, std::move(storage)));
}

Ref<BiLevelBitmap> BiLevelBitmap::Create(int32_t width, int32_t height) {
  return Make(width, height, false);
}

Ref<BiLevelBitmap> BiLevelBitmap::CreateCleared(int32_t width, int32_t height) {
  return Make(width, height, true);
}

void BiLevelBitmap::Clear() {
  if (data_) std::memset(data_, 0, static_cast<size_t>(stride_) * height_);
}

Ref<BiLevelBitmap> BitmapFromPageImage(const PageImage& image, std::string* error) {
  if (image.Kind() != kKindBilevel) {
    Fail(error, "not a bi-level image");
    return {};
  }
  const int32_t flags = image.Flags();
  if (flags < 0 || flags > 3) {
    Fail(error, "unknown orientation flags");
    return {};
  }
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
    Fail(error, "image size out of range");
    return {};
  }
  if (!image.Pixels() || image.Stride() < width) {
    Fail(error, "image has no pixels");
    return {};
  }
  Ref<BiLevelBitmap> bitmap = BiLevelBitmap::Create(width, height);
  if (!bitmap) {
    Fail(error, "out of memory for the bitmap");
    return {};
  }
  const bool right_to_left = flags & kRightToLeft;
  const bool bottom_up = flags & kBottomUp;
  for (int32_t y = 0; y < height; ++y) {
    PackRow(image.Row(bottom_up ? height - 1 - y : y), width, right_to_left, bitmap->Row(y));
  }
  return bitmap;
}

void Blit(BiLevelBitmap& dst, const BiLevelBitmap& src, int32_t sx, int32_t sy, int32_t width,
          int32_t height, int32_t dx, int32_t dy, CombineOp op) {
  if (!dst.HasStorage() || !src.HasStorage()) return;
  int64_t sx64 = sx, dx64 = dx, w64 = width;
  if (!ClipAxis(&sx64, &dx64, &w64, dst.Width(), src.Width())) return;
  int64_t sy64 = sy, dy64 = dy, h64 = height;
  if (!ClipAxis(&sy64, &dy64, &h64, dst.Height(), src.Height())) return;
  const BlitRect r{static_cast<int32_t>(sx64), static_cast<int32_t>(sy64),
                   static_cast<int32_t>(dx64), static_cast<int32_t>(dy64),
                   static_cast<int32_t>(w64),  static_cast<int32_t>(h64)};
  switch (op) {
    case CombineOp::kOr: BlitWith<CombineOp::kOr>(dst, src, r); break;
    case CombineOp::kAnd: BlitWith<CombineOp::kAnd>(dst, src, r); break;
    case CombineOp::kXor: BlitWith<CombineOp::kXor>(dst, src, r); break;
    case CombineOp::kXnor: BlitWith<CombineOp::kXnor>(dst, src, r); break;
    case CombineOp::kReplace: BlitWith<CombineOp::kReplace>(dst, src, r); break;
  }
}

Ref<BiLevelBitmap> Copy(const BiLevelBitmap& bitmap) {
  if (!bitmap.HasStorage()) return {};
  Ref<BiLevelBitmap> copy = BiLevelBitmap::Create(bitmap.Width(), bitmap.Height());
  if (!copy) return {};
  std::memcpy(copy->Data(), bitmap.Data(), static_cast<size_t>(bitmap.Stride()) * bitmap.Height());
  return copy;
}

Ref<BiLevelBitmap> Crop(const BiLevelBitmap& bitmap, const BitmapBox& box) {
  if (!bitmap.HasStorage() || box.x0 < 0 || box.y0 < 0 || box.x1 < box.x0 || box.y1 < box.y0 ||
      box.x1 >= bitmap.Width() || box.y1 >= bitmap.Height()) {
    return {};
  }
  const int32_t w = box.x1 - box.x0 + 1;
  const int32_t h = box.y1 - box.y0 + 1;
  Ref<BiLevelBitmap> crop = BiLevelBitmap::CreateCleared(w, h);
  if (!crop) return {};
  Blit(*crop, bitmap, box.x0, box.y0, w, h, 0, 0, CombineOp::kReplace);
  return crop;
}

Ref<BiLevelBitmap> Pad(const BiLevelBitmap& bitmap, int32_t left, int32_t top, int32_t right,
                       int32_t bottom) {
  if (!bitmap.HasStorage() || left < 0 || top < 0 || right < 0 || bottom < 0) return {};
  const int64_t w = int64_t{bitmap.Width()} + left + right;
  const int64_t h = int64_t{bitmap.Height()} + top + bottom;
  if (w > kMaxImageSide || h > kMaxImageSide) return {};
  Ref<BiLevelBitmap> padded =
      BiLevelBitmap::CreateCleared(static_cast<int32_t>(w), static_cast<int32_t>(h));
  if (!padded) return {};
  Blit(*padded, bitmap, 0, 0, bitmap.Width(), bitmap.Height(), left, top, CombineOp::kReplace);
  return padded;
}

bool IsBlank(const BiLevelBitmap& bitmap) {
  if (!bitmap.HasStorage()) return false;
  const int32_t whole = bitmap.Width() >> 3;
  const uint8_t last_mask = kLeftMask[bitmap.Width() & 7];
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.Row(y);
    int32_t i = 0;
    for (; i + 8 <= whole; i += 8) {
      uint64_t v;
      std::memcpy(&v, row + i, 8);
      if (v) return false;
    }
    for (; i < whole; ++i) {
      if (row[i]) return false;
    }
    if (last_mask && (row[whole] & last_mask)) return false;
  }
  return true;
}

bool FindNextBlack(const BiLevelBitmap& bitmap, int32_t* x, int32_t* y) {
  if (!bitmap.HasStorage() || *y >= bitmap.Height()) return false;
  int32_t sx = *x < 0 ? 0 : *x;
  int32_t sy = *y < 0 ? 0 : *y;
  if (sx >= bitmap.Width()) {
    sx = 0;
    ++sy;
    if (sy >= bitmap.Height()) return false;
  }
  // Pad bits are 0, so the rows form one run of bytes to scan in order.
  const uint8_t* data = bitmap.Data();
  const size_t stride = static_cast<size_t>(bitmap.Stride());
  const size_t size = stride * static_cast<size_t>(bitmap.Height());
  size_t pos = static_cast<size_t>(sy) * stride + static_cast<size_t>(sx >> 3);
  uint8_t first = data[pos] & kRightMask[8 - (sx & 7)];
  if (!first) {
    ++pos;
    while (pos + 8 <= size) {
      uint64_t v;
      std::memcpy(&v, data + pos, 8);
      if (v) break;
      pos += 8;
    }
    while (pos < size && !data[pos]) ++pos;
    if (pos >= size) return false;
    first = data[pos];
  }
  *y = static_cast<int32_t>(pos / stride);
  *x = static_cast<int32_t>((pos % stride) * 8) + std::countl_zero(first);
  return true;
}

}  // namespace zendry
