// Pieces every image decoder of this folder shares: the size checks made
// before anything is allocated, the resolution guard and white compositing.
#pragma once

#include <cstdint>
#include <string>

#include "sources/image/image_decoders.h"

namespace zendry::image_detail {

// Refuses sizes outside the page-image limits or above `max_bytes` for a
// buffer of `bytes_per_pixel` bytes a pixel; the reason goes to *error.
bool CheckSize(int64_t width, int64_t height, int bytes_per_pixel, int64_t max_bytes,
               std::string* error);

// A page image of the decoder's result, after CheckSize.
Ref<PageImage> MakeImage(int32_t kind, int64_t width, int64_t height, int64_t max_bytes,
                         std::string* error);

// Stores a resolution pair: one usable value stands for both, none gives 300.
void SetResolution(DecodedImage* out, double x, double y);

// A colour byte under `alpha` over a white page.
inline uint8_t OverWhite(uint32_t value, uint32_t alpha) {
  return static_cast<uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

}  // namespace zendry::image_detail
