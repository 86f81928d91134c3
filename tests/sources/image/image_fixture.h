// Fixtures for the image and archive reader tests: files written and read
// whole, ImageMagick's decoding of a file as the oracle of its pixels, and a
// bitmap writer that makes every BMP layout (and every broken one) on demand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/sources/source_test_util.h"

namespace zendry::test {

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

// ImageMagick's picture of the file (its first frame), 8 bits a channel;
// `flatten` composites alpha over white first. Empty when it cannot read it.
Picture MagickPicture(const std::string& path, bool flatten = false);
// djpeg's decoding of a JPEG, from the same library as ours.
Picture DjpegPicture(const std::string& path);

// A bitmap file: header, masks and palette around the given pixel data.
struct BmpFixture {
  int32_t width = 0;
  int32_t height = 0;  // negative for top-down rows
  uint16_t bpp = 24;
  uint32_t compression = 0;
  uint32_t header_size = 40;      // 12, 40, 56, 108 or 124
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  std::vector<uint32_t> masks;    // red, green, blue[, alpha] for bit fields
  int32_t ppm_x = 0;
  int32_t ppm_y = 0;
  std::vector<uint8_t> data;  // the pixel data as stored
};
std::vector<uint8_t> BuildBmp(const BmpFixture& fixture);

// Uncompressed rows in file order, each padded to 32 bits: `value(x, row)`
// gives a palette index, or a 16/32-bit pixel, or 0xRRGGBB for 24 bits.
std::vector<uint8_t> PackRows(int32_t width, int32_t rows, int bpp,
                              const std::function<uint32_t(int32_t, int32_t)>& value);

}  // namespace zendry::test
