// Format sniffing and the checks shared by the decoders.
#include "sources/image/image_decoders.h"

#include <cmath>
#include <cstring>

#include "sources/image/image_decode_util.h"

namespace zendry {

namespace image_detail {

namespace {

// No scan is finer; anything above is a broken header, not a resolution.
constexpr double kMaxDpi = 1e6;
constexpr double kDefaultDpi = 300.0;

bool Usable(double v) {
  return std::isfinite(v) && v > 0 && v <= kMaxDpi;
}

}  // namespace

bool CheckSize(int64_t width, int64_t height, int bytes_per_pixel, int64_t max_bytes,
               std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = "invalid image size " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  if (width > kMaxImageSide || height > kMaxImageSide) {
    *error = "image too large: " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels (limit " + std::to_string(kMaxImageSide) + " per side)";
    return false;
  }
  // Both sides are at most 2^20 here, so the product fits easily.
  const int64_t bytes = width * height * bytes_per_pixel;
  if (bytes > max_bytes || bytes > kMaxImageBytes) {
    *error = "image too large: " + std::to_string(width) + "x" + std::to_string(height) +
             " needs " + std::to_string(bytes) + " bytes";
    return false;
  }
  return true;
}

Ref<PageImage> MakeImage(int32_t kind, int64_t width, int64_t height, int64_t max_bytes,
                         std::string* error) {
  if (!CheckSize(width, height, BytesPerPixel(kind), max_bytes, error)) return {};
  return PageImage::Make(kind, static_cast<int32_t>(width), static_cast<int32_t>(height), 0, error);
}

void SetResolution(DecodedImage* out, double x, double y) {
  if (!Usable(x)) x = y;
  if (!Usable(y)) y = x;
  if (!Usable(x)) x = y = kDefaultDpi;
  out->resolution_x = x;
  out->resolution_y = y;
}

}  // namespace image_detail

ImageFormat SniffImageFormat(const uint8_t* data, size_t size) {
  auto starts = [&](const char* magic, size_t n, size_t at = 0) {
    return size >= at + n && std::memcmp(data + at, magic, n) == 0;
  };
  if (starts("\xFF\xD8\xFF", 3)) return ImageFormat::kJpeg;
  if (starts("\x89PNG\r\n\x1A\n", 8)) return ImageFormat::kPng;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return ImageFormat::kGif;
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return ImageFormat::kWebp;
  if (starts("BM", 2)) return ImageFormat::kBmp;
  return ImageFormat::kUnknown;
}

bool DecodeImage(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                 int64_t max_bytes) {
  switch (SniffImageFormat(data, size)) {
    case ImageFormat::kJpeg: return DecodeJpeg(data, size, out, error, max_bytes);
    case ImageFormat::kPng: return DecodePng(data, size, out, error, max_bytes);
    case ImageFormat::kGif: return DecodeGif(data, size, out, error, max_bytes);
    case ImageFormat::kWebp: return DecodeWebp(data, size, out, error, max_bytes);
    case ImageFormat::kBmp: return DecodeBmp(data, size, out, error, max_bytes);
    case ImageFormat::kUnknown: break;
  }
  *error = size == 0 ? "empty image data" : "unknown image format";
  return false;
}

}  // namespace zendry
