/*
 * Turns a kind, a size and a stride into pixel memory taken from the block pool. Make sets the
 * fields of a new image from its arguments and then calls Allocate, which does the checking for
 * both paths. Allocate stops at the first check that fails and puts the reason in *error if there
 * is one.
 */
#include "common/page_image.h"

namespace zendry {

int BytesPerPixel(PageKind kind) {
  switch (kind) {
    case kKindBgrx: return 4;
    case kKindBgr: return 3;
    case kKindGrey:
    case kKindBilevel: return 1;
    default: return 0;
  }
}

static bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool PageImage::Allocate(std::string* error, BlockFill fill) {
  const int bpp = BytesPerPixel(kind_);
  if (bpp == 0) return Fail(error, "unsupported image kind " + std::to_string(KindNumber(kind_)));
  if (width_ <= 0 || height_ <= 0) {
    return Fail(error,
                "invalid image size " + std::to_string(width_) + "x" + std::to_string(height_));
  }
  if (width_ > kMaxImageSide || height_ > kMaxImageSide) {
    return Fail(error, "image too large: " + std::to_string(width_) + "x" +
                           std::to_string(height_) + " pixels (limit " +
                           std::to_string(kMaxImageSide) + " per side)");
  }
  const int64_t row = int64_t{width_} * bpp;
  if (stride_ < row) return Fail(error, "row stride " + std::to_string(stride_) + " too small");
  // Needs 64 bits: a stride of 4194304 (2^20 pixels of 4 bytes) times 1048576 rows is 2^42.
  const int64_t bytes = int64_t{stride_} * height_;
  if (bytes > kMaxImageBytes) {
    return Fail(error, "image too large: " + std::to_string(width_) + "x" +
                           std::to_string(height_) + " needs " + std::to_string(bytes) +
                           " bytes (limit 2 GiB)");
  }
  // Let go first, so that the pool can hand the same block back. A refusal above keeps the earlier
  // pixels; a failure below leaves none.
  pixels_.reset();
  const size_t size = static_cast<size_t>(bytes);
  // The deleter carries the size because GiveBackBlock picks pool or free, and the size class,
  // from it.
  pixels_ = std::unique_ptr<uint8_t[], BlockReturn>(static_cast<uint8_t*>(TakeBlock(size, fill)),
                                                    BlockReturn{size});
  if (!pixels_) return Fail(error, "out of memory for " + std::to_string(bytes) + " bytes");
  return true;
}

Ref<PageImage> PageImage::Make(PageKind kind, int32_t width, int32_t height, int32_t flags,
                               std::string* error, BlockFill fill) {
  auto image = MakeRef<PageImage>();
  if (!image) {
    Fail(error, "out of memory");
    return {};
  }
  image->SetKind(kind);
  image->SetFlags(flags);
  image->SetWidth(width);
  image->SetHeight(height);
  const int bpp = BytesPerPixel(kind);
  const int64_t stride = int64_t{width} * (bpp ? bpp : 1);
  // Clamping is harmless: a width of 600000000 at 4 bytes overflows, but Allocate refuses that
  // side anyway.
  image->SetStride(stride > INT32_MAX ? INT32_MAX : static_cast<int32_t>(stride));
  if (!image->Allocate(error, fill)) return {};
  return image;
}

}  // namespace zendry
