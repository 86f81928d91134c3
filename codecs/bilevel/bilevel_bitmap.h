// Packed one-bit-per-pixel bitmaps, the working surface of every JBIG2 coder.
//
// Pixel (x, y) is bit 7 - (x mod 8) of byte y * stride + x / 8; 1 is black.
// Rows are packed to whole bytes and nothing more. The bits of a row's last
// byte beyond the width are pad bits: every operation here that produces or
// changes a bitmap leaves them 0, and the blank test and the black-pixel
// search rely on that.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/ref_counted.h"

namespace zendry {

class PageImage;

// JBIG2's numbering of the combination operators (T.88 6.4.5, 7.4.8.14).
enum class CombineOp : int32_t {
  kOr = 0,
  kAnd = 1,
  kXor = 2,
  kXnor = 3,
  kReplace = 4,
};

class BiLevelBitmap final : public RefCounted {
 public:
  // None when a side is not positive, the size passes the image limits or
  // memory cannot be had. The contents are undefined until written.
  static Ref<BiLevelBitmap> Create(int32_t width, int32_t height);
  // As Create, with every byte (pad bits included) cleared to 0.
  static Ref<BiLevelBitmap> CreateCleared(int32_t width, int32_t height);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Bytes per row: (width + 7) / 8.
  int32_t Stride() const { return stride_; }
  // True when the storage exists and holds data.
  bool HasStorage() const { return data_ != nullptr; }

  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  uint8_t* Row(int32_t y) { return data_ + static_cast<ptrdiff_t>(y) * stride_; }
  const uint8_t* Row(int32_t y) const { return data_ + static_cast<ptrdiff_t>(y) * stride_; }

  // Pixel accessors; the caller keeps (x, y) inside the bitmap.
  int GetPixel(int32_t x, int32_t y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void SetPixel(int32_t x, int32_t y, int value) {
    uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
    if (value) {
      Row(y)[x >> 3] |= bit;
    } else {
      Row(y)[x >> 3] &= static_cast<uint8_t>(~bit);
    }
  }

  // Clears every byte, pad bits included.
  void Clear();

 private:
  struct FreeBytes {
    void operator()(uint8_t* bytes) const;
  };
  using Storage = std::unique_ptr<uint8_t[], FreeBytes>;
  BiLevelBitmap(int32_t width, int32_t height, Storage storage);
  ~BiLevelBitmap() override = default;
  static Ref<BiLevelBitmap> Make(int32_t width, int32_t height, bool cleared);

  int32_t width_;
  int32_t height_;
  int32_t stride_;
  Storage storage_;
  uint8_t* data_;
};

// An inclusive box in bitmap coordinates: width is x1 - x0 + 1.
struct BitmapBox {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = -1;
  int32_t y1 = -1;
};

// Converts a kind-3 page image (one byte per pixel, nonzero black) in any of
// the four orientations to a bitmap in display order. None, with a reason in
// *error, for another kind, an orientation above 3, a size that is not
// positive or passes the image limits, missing pixels, or no memory.
Ref<BiLevelBitmap> BitmapFromPageImage(const PageImage& image, std::string* error = nullptr);

// dst(dx + i, dy + j) = op(dst(dx + i, dy + j), src(sx + i, sy + j)) over the
// rectangle clipped to both bitmaps (x first, then y). Pixels outside it,
// pad bits included, never change. Does nothing when either has no storage.
void Blit(BiLevelBitmap& dst, const BiLevelBitmap& src, int32_t sx, int32_t sy, int32_t width,
          int32_t height, int32_t dx, int32_t dy, CombineOp op);

// A new bitmap of the same size and pixels; none without storage or memory.
Ref<BiLevelBitmap> Copy(const BiLevelBitmap& bitmap);

// A new bitmap holding the box's pixels; none when the box is empty or not
// inside the bitmap, or memory runs out.
Ref<BiLevelBitmap> Crop(const BiLevelBitmap& bitmap, const BitmapBox& box);

// A new bitmap with the given margins of white around the source; none when
// a margin is negative, the size overflows or memory runs out.
Ref<BiLevelBitmap> Pad(const BiLevelBitmap& bitmap, int32_t left, int32_t top, int32_t right,
                       int32_t bottom);

// True when no pixel inside the width is set; false without storage.
bool IsBlank(const BiLevelBitmap& bitmap);

// The first set pixel at or after (*x, *y) in row-major order, stored back in
// (*x, *y). False when there is none (the position is then unchanged).
bool FindNextBlack(const BiLevelBitmap& bitmap, int32_t* x, int32_t* y);

}  // namespace zendry
