#include "app/packed_mask.h"

#include <algorithm>

namespace zendry {

bool PackedMask::Allocate(int32_t width, int32_t height, int32_t flags, std::string* error) {
  Reset();
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
    if (error) {
      *error = "cannot make a mask of " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels";
    }
    return false;
  }
  const int64_t stride = (int64_t{width} + 7) / 8 + 1;
  const int64_t bytes = stride * height;
  const size_t size = static_cast<size_t>(bytes);
  bits_ = std::unique_ptr<uint8_t[], BlockReturn>(
      static_cast<uint8_t*>(TakeBlock(size, BlockFill::kCleared)), BlockReturn{size});
  if (!bits_) {
    if (error) *error = "out of memory for a mask of " + std::to_string(bytes) + " bytes";
    return false;
  }
  width_ = width;
  height_ = height;
  flags_ = flags;
  stride_ = static_cast<int32_t>(stride);
  return true;
}

Ref<PageImage> UnpackMask(const PackedMask& mask, std::string* error) {
  if (mask.Empty()) {
    if (error) *error = "no mask";
    return {};
  }
  Ref<PageImage> image =
      PageImage::Make(kKindBilevel, mask.Width(), mask.Height(), mask.Flags(), error);
  if (!image) return {};
  // The image starts clear: only bytes that hold ink are visited, and the
  // pages of blank stretches stay untouched.
  const int32_t bytes = (mask.Width() + 7) / 8;
  for (int32_t y = 0; y < mask.Height(); ++y) {
    const uint8_t* bits = mask.Row(y);
    uint8_t* out = image->Row(y);
    for (int32_t i = 0; i < bytes; ++i) {
      const uint32_t byte = bits[i];
      if (byte == 0) continue;
      uint8_t* p = out + static_cast<ptrdiff_t>(i) * 8;
      const int32_t n = std::min(8, mask.Width() - i * 8);
      for (int32_t b = 0; b < n; ++b) p[b] = static_cast<uint8_t>((byte >> (7 - b)) & 1);
    }
  }
  return image;
}

}  // namespace zendry
