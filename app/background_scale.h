// A stored background enlarged before it is coded, for readers that draw a
// reduced image with the nearest sample.
#pragma once

#include <string>

#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry {

// `image` (kind 1 or 2) `factor` times wider and taller, each new pixel
// interpolated bilinearly between the four stored pixels around its centre,
// as DjVu's own renderer draws a reduced background; the flags are kept.
// None, with the reason in *error, for another kind, a factor below 1, or a
// size or memory the page buffers refuse.
Ref<PageImage> EnlargeBackground(const PageImage& image, int32_t factor, std::string* error);

}  // namespace zendry
