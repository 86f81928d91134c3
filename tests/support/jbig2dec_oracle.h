// jbig2dec as the outside decoder of the JBIG2 streams we write.
#pragma once

#include <string>
#include <vector>

#include "common/page_image.h"

namespace zendry::test {

// True when the build found jbig2dec and it is still there.
bool HaveJbig2dec();

// jbig2dec's picture of the streams, given in order (globals first, then
// the page stream); embedded streams unless `embedded` is false (then one
// whole file with its header). None when jbig2dec refuses them. The files
// it needs live in a folder of the test's own, removed afterwards.
Ref<PageImage> DecodeWithJbig2dec(const std::vector<std::string>& streams, bool embedded = true);

}  // namespace zendry::test
