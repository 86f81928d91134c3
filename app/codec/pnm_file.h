// Binary PBM, PGM and PPM files (P4, P5, P6) as page images, for developer
// tools and tests that run encoders on plain rasters.
#pragma once

#include <string>

#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry {

// P4 gives kind 3 (1 black), P5 kind 2 and P6 kind 1, all with flags 0;
// maxvals below 255 are scaled to 0..255. None for malformed, truncated,
// 16-bit or over-limit files, with the reason in *error.
Ref<PageImage> ReadPnm(const std::string& path, std::string* error);

// Writes kinds 1 and 0 as P6, 2 as P5 and 3 as P4, the picture as seen (the
// orientation flags undone). False with the reason in *error; no partial
// file is left behind.
bool WritePnm(const std::string& path, const PageImage& image, std::string* error);

}  // namespace zendry
