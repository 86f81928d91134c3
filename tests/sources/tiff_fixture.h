// A minimal little-endian TIFF writer for fixtures that need exact control of
// tags libtiff's own writer would check or normalise: any Orientation,
// resolution values of any type (zero, negative, NaN), claimed sizes that do
// not match the data. Pixel data is one uncompressed strip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zendry::test {

struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;  // 3 SHORT, 4 LONG, 5 RATIONAL, 10 SRATIONAL, 11 FLOAT
  uint32_t count = 0;
  std::vector<uint8_t> bytes;  // little-endian values
};

TiffEntry Short(uint16_t tag, std::vector<uint16_t> values);
TiffEntry Long(uint16_t tag, uint32_t value);
TiffEntry Longs(uint16_t tag, std::vector<uint32_t> values);
TiffEntry Rational(uint16_t tag, uint32_t numerator, uint32_t denominator);
TiffEntry SignedRational(uint16_t tag, int32_t numerator, int32_t denominator);
TiffEntry Float(uint16_t tag, float value);

// The first page's strip starts right after the 8-byte header.
constexpr uint32_t kFirstStripOffset = 8;

struct TiffPage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits = 8;
  uint16_t samples = 1;
  uint16_t photometric = 1;
  std::vector<uint8_t> strip;
  std::vector<TiffEntry> tags;  // added to, or replacing, the basic ones
};

// Writes the pages as one file; false when it cannot be written. The file
// ends with the last directory's link to the next (0).
bool WriteTiff(const std::string& path, const std::vector<TiffPage>& pages);

// One white row of bi-level pixels a page, page i `widths[i]` wide, in as
// few bytes as a directory takes: documents of very many pages, written
// fast. The file ends with the last directory's link, like WriteTiff's.
bool WriteTinyPages(const std::string& path, const std::vector<uint32_t>& widths);

}  // namespace zendry::test
