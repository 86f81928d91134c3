// The raster that travels through a conversion: reader pages, backgrounds,
// masks and cropped copies.
//
// Kinds: 0 four bytes per pixel (blue, green, red, ignored); 1 three bytes
// (blue, green, red); 2 one grey byte (0 black); 3 one byte, nonzero black.
// Orientation flags: bit 0, each stored row runs right to left; bit 1, rows
// are stored bottom-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/block_pool.h"
#include "common/ref_counted.h"

namespace zendry {

enum class PageKind : int32_t {
  kBgrx = 0,
  kBgr = 1,
  kGrey = 2,
  kBilevel = 3,
};

// The kind's number (0 to 3), for messages and for code that still counts in numbers.
constexpr int32_t KindNumber(PageKind kind) {
  return static_cast<int32_t>(kind);
}

// Code that still counts kinds in numbers compares them as numbers.
constexpr bool operator==(PageKind kind, int32_t number) {
  return KindNumber(kind) == number;
}

// The kinds under their first names, so code written for them keeps building.
inline constexpr PageKind kKindBgrx = PageKind::kBgrx;
inline constexpr PageKind kKindBgr = PageKind::kBgr;
inline constexpr PageKind kKindGrey = PageKind::kGrey;
inline constexpr PageKind kKindBilevel = PageKind::kBilevel;

enum OrientationFlags : int32_t {
  kRightToLeft = 1,
  kBottomUp = 2,
};

// Bytes per pixel of a kind; 0 for kinds the engine does not handle.
int BytesPerPixel(PageKind kind);

// Allocation limits: no side beyond 2^20 pixels, no buffer of 2^31 bytes or more.
constexpr int64_t kMaxImageSide = int64_t{1} << 20;
constexpr int64_t kMaxImageBytes = (int64_t{1} << 31) - 1;

class PageImage final : public RefCounted {
 public:
  PageImage() = default;

  PageKind Kind() const { return kind_; }
  void SetKind(PageKind kind) { kind_ = kind; }
  int32_t Width() const { return width_; }
  void SetWidth(int32_t width) { width_ = width; }
  int32_t Height() const { return height_; }
  void SetHeight(int32_t height) { height_ = height; }
  int32_t Stride() const { return stride_; }
  void SetStride(int32_t stride) { stride_ = stride; }
  int32_t Flags() const { return flags_; }
  void SetFlags(int32_t flags) { flags_ = flags; }

  // Allocates stride × height bytes (zero-filled unless `fill` says the
  // caller writes them all), replacing any earlier pixels; large buffers
  // come from the block pool and go back to it. Refuses, with a reason in
  // *error, sizes that are negative, a side above kMaxImageSide, a stride
  // below width × bytes per pixel, a buffer above kMaxImageBytes, or memory
  // that cannot be had.
  bool Allocate(std::string* error = nullptr, BlockFill fill = BlockFill::kCleared);

  uint8_t* Pixels() { return pixels_.get(); }
  const uint8_t* Pixels() const { return pixels_.get(); }
  uint8_t* Row(int32_t y) { return pixels_.get() + static_cast<ptrdiff_t>(y) * stride_; }
  const uint8_t* Row(int32_t y) const {
    return pixels_.get() + static_cast<ptrdiff_t>(y) * stride_;
  }

  // Create, set kind, flags, width, height and stride (width × bytes per
  // pixel) and allocate. None on failure, with the reason in *error.
  static Ref<PageImage> Make(PageKind kind, int32_t width, int32_t height, int32_t flags,
                             std::string* error = nullptr, BlockFill fill = BlockFill::kCleared);

 private:
  ~PageImage() override = default;

  PageKind kind_ = PageKind::kBgrx;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t stride_ = 0;
  int32_t flags_ = 0;
  std::unique_ptr<uint8_t[], BlockReturn> pixels_;
};

}  // namespace zendry
