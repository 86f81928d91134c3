#include "app/packed_mask.h"

#include <bit>
#include <cstring>

namespace zendry {
namespace {

// Each mask byte's eight pixels as bytes of 0 or 1, first pixel first.
struct ExpandedBytes {
  uint64_t bytes[256];
  constexpr ExpandedBytes() : bytes() {
    for (int v = 0; v < 256; ++v) {
      uint64_t word = 0;
      for (int b = 0; b < 8; ++b) {
        const uint64_t pixel = (v >> (7 - b)) & 1;
        word |= pixel << (std::endian::native == std::endian::little ? 8 * b : 56 - 8 * b);
      }
      bytes[v] = word;
    }
  }
};
constexpr ExpandedBytes kExpanded{};

}  // namespace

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
  // pages of blank stretches stay untouched. A whole byte's eight pixels
  // are stored at once.
  const int32_t whole = mask.Width() / 8;
  for (int32_t y = 0; y < mask.Height(); ++y) {
    const uint8_t* bits = mask.Row(y);
    uint8_t* out = image->Row(y);
    for (int32_t i = 0; i < whole; ++i) {
      if (bits[i] != 0)
        std::memcpy(out + static_cast<ptrdiff_t>(i) * 8, &kExpanded.bytes[bits[i]], 8);
    }
    for (int32_t x = whole * 8; x < mask.Width(); ++x) {
      out[x] = static_cast<uint8_t>((bits[x >> 3] >> (7 - (x & 7))) & 1);
    }
  }
  return image;
}

}  // namespace zendry
