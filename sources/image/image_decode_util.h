// Pieces every image decoder of this folder shares: the size checks made
// before anything is allocated, the resolution guard, white compositing and
// the copy of a stored picture onto the page in its display orientation,
// whole or a band of rows at a time, so that no decoder needs a second
// full-size copy of the page.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sources/image/image_decoders.h"

namespace zendry::image_detail {

// Refuses sizes outside the page-image limits or above `max_bytes` for a
// buffer of `bytes_per_pixel` bytes a pixel; the reason goes to *error.
bool CheckSize(int64_t width, int64_t height, int bytes_per_pixel, int64_t max_bytes,
               std::string* error);

// A page image of the decoder's result, after CheckSize.
Ref<PageImage> MakeImage(PageKind kind, int64_t width, int64_t height, int64_t max_bytes,
                         std::string* error);

// Dots per inch of a whole count of dots per metric unit (`scale` inches a
// unit: 0.0254 for PNG's metres, 2.54 for JPEG's centimetres). A 300 dpi
// picture is stored as 11811 per metre (299.9994 dpi) or 118 per cm (299.72),
// and taken at its word would come out a pixel larger in a renderer at 300
// dpi: the whole dpi a writer would have stored as exactly this count is
// what it meant. A metre's count is finer than an inch's, so any whole dpi
// qualifies; a centimetre's is coarser (40 per cm is 101.6 dpi, and meant
// so), so only the resolutions scanners and screens use.
inline double DpiOfMetricCount(double count, double scale) {
  static constexpr double kCommon[] = {72,  75,  96,  100, 120,  150,  200,
                                       240, 300, 400, 600, 1200, 2400, 4800};
  const double dpi = count * scale;
  const double whole = std::round(dpi);
  // Writers round or truncate (ImageMagick stores 96 dpi as 3779 per metre).
  const double stored = whole / scale;
  if (whole <= 0 || (std::round(stored) != count && std::floor(stored) != count)) return dpi;
  if (scale < 1) return whole;
  for (double common : kCommon) {
    if (whole == common) return whole;
  }
  return dpi;
}

// Stores a resolution pair: one usable value stands for both, none gives 300.
void SetResolution(DecodedImage* out, double x, double y);
void SetResolution(ImageInfo* out, double x, double y);

// The probes of each format: what its decoder would give, from the header
// alone; false, with the reason, where the header shows the decoder would
// fail (sizes included).
bool ProbePng(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
              int64_t max_bytes);
bool ProbeGif(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
              int64_t max_bytes);
bool ProbeWebp(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
               int64_t max_bytes);
bool ProbeBmp(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
              int64_t max_bytes);
bool ProbeAvif(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
               int64_t max_bytes);
bool ProbeJxl(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
              int64_t max_bytes);
bool ProbeTiff(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
               int64_t max_bytes);

// A colour byte under `alpha` over a white page.
inline uint8_t OverWhite(uint32_t value, uint32_t alpha) {
  return static_cast<uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// A picture as a library stored it: 1 byte a pixel (grey), 3 (B, G, R) or
// 4 (B, G, R, A), rows `stride` bytes apart, oriented as TIFF and EXIF
// Orientation 1 to 8 say (5 to 8 swap the sides on display). `pixels` may
// hold only a band of it: `rows` stored rows from `first_row` on (all of
// them when `rows` is 0).
struct StoredPicture {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  size_t stride = 0;
  int channels = 3;
  bool premultiplied = false;  // colour already multiplied by alpha
  int orientation = 1;
  int32_t first_row = 0;
  int32_t rows = 0;
};

// The Orientation tag (1 to 8) of an EXIF block's first directory, in
// data[0, n) from the TIFF header on; 1 when there is none or it is unusable.
int ExifOrientation(const uint8_t* data, size_t n);

// The page's width and height once `picture` is displayed.
int64_t DisplayWidth(const StoredPicture& picture);
int64_t DisplayHeight(const StoredPicture& picture);

// Copies the pixels `picture` holds onto `page` (kind 1 or 2, of the
// display size) where the display shows them: alpha composited over white,
// a grey page taking the green byte (a one-channel picture goes onto a grey
// page as it is). Bands copied one after another fill the page.
void CopyDisplayed(const StoredPicture& picture, PageImage* page);

}  // namespace zendry::image_detail
