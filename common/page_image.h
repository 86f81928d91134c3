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

enum PageImageKind : int32_t {
  kKindBgrx = 0,
  kKindBgr = 1,
  kKindGrey = 2,
  kKindBilevel = 3,
};

enum OrientationFlags : int32_t {
  kRightToLeft = 1,
  kBottomUp = 2,
};

// Bytes per pixel of a kind; 0 for kinds the engine does not handle.
int BytesPerPixel(int32_t kind);

// Allocation limits: no side beyond 2^20 pixels, no buffer of 2^31 bytes or more.
constexpr int64_t kMaxImageSide = int64_t{1} << 20;
constexpr int64_t kMaxImageBytes = (int64_t{1} << 31) - 1;

class PageImage final : public RefCounted {
 public:
  PageImage() = default;

  int32_t Kind() const { return kind_; }
  void SetKind(int32_t kind) { kind_ = kind; }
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
  static Ref<PageImage> Make(int32_t kind, int32_t width, int32_t height, int32_t flags,
                             std::string* error = nullptr, BlockFill fill = BlockFill::kCleared);

 private:
  ~PageImage() override = default;

  int32_t kind_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t stride_ = 0;
  int32_t flags_ = 0;
  std::unique_ptr<uint8_t[], BlockReturn> pixels_;
};

}  // namespace zendry
