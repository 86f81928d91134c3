// Splitting a page image into a background and a bi-level mask of its
// darkest pixels, and cutting the white border off the background.
//
// Memory: the split works in the page's own buffer. The mask is kept packed
// (an eighth of a byte a pixel) and the border is cut in place, so a page
// costs little more than its own raster until the background is placed;
// only then is the mask unpacked for the writer.
#pragma once

#include <string>

#include "app/packed_mask.h"
#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry {

struct PageLayers {
  Ref<PageImage> background;  // the page itself, whitened where the mask draws
  PackedMask mask;            // the page's darkest pixels; empty when there is no mask
  Ref<PageImage> mask_page;   // a kind-3 page: the page itself is its mask
  std::string error;          // why a layer is missing: an unusable page (no
                              // layers), or no mask (the background keeps
                              // every pixel)
  bool HasMask() const { return mask_page || !mask.Empty(); }
};

// Kind 3: the page is the mask (mask_page). Kinds 0 to 2: the page (changed
// in place) is the background, its darkest pixels move to the packed mask;
// either may be none when it would hold (nearly) nothing. Other kinds: no
// layers.
PageLayers SplitLayers(Ref<PageImage> page);

// Pixels of a page in picture order (as shown, whatever the storage flags):
// columns [x0, x1), rows [y0, y1).
struct PixelBox {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

enum class CropResult {
  kDeclined,  // kind not handled or no border to cut: the image is unchanged
  kCropped,   // the image now holds only the box
  kAllWhite,  // nothing to place; the image is unchanged
};

// Cuts `image` down, in its own buffer, to the box that holds its non-white
// pixels: rows move to the front of the buffer and the size and stride
// shrink. *box (set for kCropped and kDeclined, the whole image when
// declined) says which pixels of the page the image then holds.
CropResult CropWhiteMargins(PageImage* image, PixelBox* box);

}  // namespace zendry
