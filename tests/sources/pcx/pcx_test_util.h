// A PCX writer for fixtures of every layout, and ImageMagick as an oracle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/sources/source_test_util.h"
#include "tests/support/file_bytes.h"

namespace zendry::test {

struct PcxFixture {
  int bits = 8;
  int planes = 1;
  int width = 1;
  int height = 1;
  // Per pixel, row by row: the palette index, or for 3 and 4 planes of
  // 8 bits and 24/32 bits in one plane the samples as 0xAARRGGBB (written
  // red, green, blue, alpha in planes; blue, green, red, alpha when packed).
  std::vector<uint32_t> pixels;
  std::vector<uint8_t> palette16;  // up to 48 bytes
  std::vector<uint8_t> vga;        // 768 bytes appended after 0x0C when present
  bool rle = true;
  bool runs_cross_lines = false;  // one run-length stream for the whole image
  int extra_line_bytes = 0;       // padding beyond the minimum
  int version = 5;
  uint16_t dpi_x = 300;
  uint16_t dpi_y = 300;
};

// The bytes of a PCX file as `fixture` says.
std::string MakePcx(const PcxFixture& fixture);
// A DCX of the given PCX files.
std::string MakeDcx(const std::vector<std::string>& pages);

// What ImageMagick decodes for a page of a file; an empty picture when it
// refuses the file.
Picture ImageMagickPicture(const std::string& path, int page = 0);
// True when ImageMagick reads every page of the file without an error (it
// still gives pixels for some files it reports damaged).
bool ImageMagickReadsCleanly(const std::string& path);

}  // namespace zendry::test
