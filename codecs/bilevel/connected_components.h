// Connected components of a page bitmap: each black 8-connected shape with
// its own tight bitmap and bounding box, the raw material of symbol coding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bilevel/bilevel_bitmap.h"
#include "common/ref_counted.h"

namespace zendry {

// One shape: exactly its pixels, cut to its inclusive page box.
class ConnectedComponent final : public RefCounted {
 public:
  ConnectedComponent(Ref<BiLevelBitmap> bitmap, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
      : bitmap(std::move(bitmap)), x0(x0), y0(y0), x1(x1), y1(y1) {}

  Ref<BiLevelBitmap> bitmap;
  int32_t x0, y0, x1, y1;

 private:
  ~ConnectedComponent() override = default;
};

// Appends the page's components to *components in raster order of their
// first pixel. Shapes narrower or shorter than 2 pixels, or larger than the
// limits, are left out (they stay only in the page). False, with a reason
// in *error, when the page has no storage or memory runs out; the
// components found before that stay in the list.
bool ExtractComponents(const BiLevelBitmap& page, int32_t largest_width, int32_t largest_height,
                       std::vector<Ref<ConnectedComponent>>* components,
                       std::string* error = nullptr);

}  // namespace zendry
