// Splitting a page image into a background and a bi-level mask of its
// darkest pixels, and cutting the white border off the background.
#pragma once

#include <string>

#include "common/ref_counted.h"
#include "sources/page_image.h"

namespace zendry {

struct PageLayers {
  Ref<PageImage> background;  // the page image itself, whitened where dark
  Ref<PageImage> mask;        // kind 3, the page's size
  std::string error;          // why a layer is missing: an unusable page (no
                              // layers), or no mask (the background keeps
                              // every pixel)
};

// A kind-3 image of the given flags and size, all white; none on failure.
Ref<PageImage> CreateMaskImage(int32_t flags, int32_t width, int32_t height,
                               std::string* error = nullptr);

// Kind 3: the page is the mask. Kinds 0 to 2: the page (changed in place) is
// the background, its darkest pixels move to the mask; either may be none
// when it would hold (nearly) nothing. Other kinds: no layers.
PageLayers SplitLayers(const Ref<PageImage>& page);

// Pixels of a page in picture order (as shown, whatever the storage flags):
// columns [x0, x1), rows [y0, y1).
struct PixelBox {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

enum class CropResult {
  kDeclined,  // kind not handled, no border to cut, or the copy could not be made
  kCropped,   // *cropped holds the copy, *box where it lies on the page
  kAllWhite,  // nothing to place
};

// Copies the box of `image` that holds non-white pixels; *box (set for
// kCropped and kDeclined, the whole image when declined) says which pixels
// of the page the copy holds.
CropResult CropWhiteMargins(const PageImage& image, PixelBox* box, Ref<PageImage>* cropped);

}  // namespace zendry
