// JPEG streams that may or may not pass into a PDF unchanged, written as
// files for the plain-image and archive readers' tests: what each must
// give, and the picture its page decodes to either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/sources/source_test_util.h"

namespace zendry::test {

// `jpeg` with an APP1 Exif segment right after SOI whose IFD0 holds one
// Orientation entry (big-endian TIFF layout).
std::vector<uint8_t> WithExifOrientation(const std::vector<uint8_t>& jpeg, uint8_t orientation);

struct SourceJpegCase {
  const char* name;
  bool passes;
  int32_t components;  // when it passes
  bool inverted;
};

// Baseline, progressive, grey, CMYK, EXIF-upright streams pass (41x29 each);
// an EXIF-turned, an arithmetic-coded and a cut stream and a PNG do not.
extern const SourceJpegCase kSourceJpegCases[9];

// The files of kSourceJpegCases in `dir`.
void MakeSourceJpegFiles(const std::string& dir);

// What the page must decode to whether or not its stream was handed on.
Picture ExpectedSourceJpegPicture(const std::string& path);

}  // namespace zendry::test
