// Image preparation: page pixels to signed component planes, with the DC
// level shift and, for colour, the reversible colour transform (T.800
// G.1.2, G.2.1), in picture orientation.
#pragma once

#include "codecs/jpx/detail/jpx_image.h"
#include "common/page_image.h"

namespace zendry::jpx {

// Fills the planes of `image` (width, height and component count set,
// planes allocated) from `page`, a kind 0, 1 or 2 image of the same size:
// plane row 0 is the top of the picture and column 0 its left edge
// whatever the orientation flags. Grey: value - 128. Colour: Y = floor((R' +
// 2G' + B') / 4) of the shifted values, then B - G and R - G. Only plane
// rows [y0, y1) are filled, so that bands can be done on several threads.
void PrepareComponents(const PageImage& page, JpxImage* image, int32_t y0, int32_t y1);

}  // namespace zendry::jpx
