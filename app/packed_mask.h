// A page's mask at one bit a pixel. The layer split keeps its mask so, an
// eighth of the byte-per-pixel image the PDF writer takes, while the page
// itself is still held; the byte image is made only once the page's pixels
// are gone, so the two never take memory at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/block_pool.h"
#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry {

// Pixel x of row y is bit 7 - x % 8 of byte x / 8 of the row; 1 is black.
// Rows are in the storage order of the page (its orientation flags) and end
// in one spare byte, so eight pixels from any pixel of a row can be read as
// two bytes of it. Bits beyond the width stay 0.
class PackedMask {
 public:
  PackedMask() = default;
  PackedMask(PackedMask&&) = default;
  PackedMask& operator=(PackedMask&&) = default;

  // Replaces the contents by a clear mask of the given size; false, with
  // the reason in *error and the mask empty, when the size is unusable or
  // the memory cannot be had.
  bool Allocate(int32_t width, int32_t height, int32_t flags, std::string* error = nullptr);
  void Reset() { *this = PackedMask(); }
  bool Empty() const { return bits_ == nullptr; }

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t Flags() const { return flags_; }
  int32_t Stride() const { return stride_; }
  uint8_t* Row(int32_t y) { return bits_.get() + static_cast<ptrdiff_t>(y) * stride_; }
  const uint8_t* Row(int32_t y) const { return bits_.get() + static_cast<ptrdiff_t>(y) * stride_; }
  bool Get(int32_t x, int32_t y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void Set(int32_t x, int32_t y) { Row(y)[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7)); }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t flags_ = 0;
  int32_t stride_ = 0;
  std::unique_ptr<uint8_t[], BlockReturn> bits_;
};

// The mask as a kind-3 image of its size and flags (1 where black); none,
// with the reason in *error, when it is empty or memory cannot be had.
Ref<PageImage> UnpackMask(const PackedMask& mask, std::string* error = nullptr);

}  // namespace zendry
