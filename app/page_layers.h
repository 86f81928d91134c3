// Splitting a page image into a background and a bi-level mask of its
// darkest pixels, and cutting the white border off the background.
#pragma once

#include <string>

#include "common/ref_counted.h"
#include "pdf/pdf_types.h"
#include "sources/page_image.h"

namespace zendry {

struct PageLayers {
  Ref<PageImage> background;  // the page image itself, whitened where dark
  Ref<PageImage> mask;        // kind 3, the page's size
  std::string error;          // set when a layer was lost for want of memory
};

// A kind-3 image of the given flags and size, all white; none on failure.
Ref<PageImage> CreateMaskImage(int32_t flags, int32_t width, int32_t height,
                               std::string* error = nullptr);

PageLayers SplitLayers(const Ref<PageImage>& page);

enum class CropResult {
  kDeclined,  // kind not handled, or the copy could not be made
  kCropped,   // *cropped holds the copy, *rect is shrunk to match
  kAllWhite,  // nothing to place
};

CropResult CropWhiteMargins(const PageImage& image, PdfRect* rect, Ref<PageImage>* cropped);

}  // namespace zendry
