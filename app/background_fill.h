// What the background holds where the mask draws the page.
#pragma once

#include "app/packed_mask.h"
#include "app/page_layers.h"
#include "common/page_image.h"

namespace zendry {

// Gives every pixel of `background` that `mask` marks black the mean colour
// of the unmasked pixels of its 8 × 8 cell (cells with none take the mean of
// their nearest filled cells). Under a Multiply mask these pixels never
// show; white there would be the hardest thing for the JPEG to code and
// rings light halos into dark areas. `background` holds the pixels `box` of
// the page (the whole page, or its cropped part), `mask` the whole page, with
// the same storage flags. False, and nothing changed, when the images do
// not fit together or the cell table cannot be had.
bool FillUnderMask(PageImage* background, const PackedMask& mask, const PixelBox& box);

}  // namespace zendry
