// Bi-level TIFF pages as kind-3 page images, for tests that read the
// corpus's scans or check our G4 output through libtiff.
#pragma once

#include <string>
#include <vector>

#include "common/page_image.h"

namespace zendry::test {

// Every directory of a one-sample, 1-bit, stripped TIFF as a page image in
// stored order (1 black, whatever the photometric interpretation); *dpi is
// the first page's horizontal resolution (0 when absent). Empty when the
// file cannot be opened, a page is not of that form or a row cannot be read.
std::vector<Ref<PageImage>> ReadBilevelTiffPages(const std::string& path, float* dpi = nullptr);

// The first page, as ReadBilevelTiffPages; none on the same failures.
Ref<PageImage> ReadBilevelTiff(const std::string& path);

}  // namespace zendry::test
