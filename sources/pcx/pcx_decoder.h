// PCX pages and DCX page tables. Plain functions over bytes in memory or an
// input read in pieces, so that the reader and the fuzz target reach the
// same code; nothing here reads past the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry {

// A PCX file begins with a 128-byte header.
constexpr size_t kPcxHeaderSize = 128;
// A DCX file begins with this number, little-endian, then its page table.
constexpr uint32_t kDcxMagic = 987654321;
constexpr size_t kDcxMaxPages = 1023;

// What a page header says about the page, without decoding it.
struct PcxInfo {
  int32_t width = 0;
  int32_t height = 0;
  // Dots per inch; 300 on both axes when the header's is zero, absurd, the
  // picture's or a screen mode's size, or a stretch no page is meant to have.
  double resolution_x = 300.0;
  double resolution_y = 300.0;
};

// Reads and checks the header at the start of `data`: false, with the reason
// in *error, when it is not a PCX header of a layout that DecodePcx decodes.
bool ReadPcxInfo(const uint8_t* data, size_t size, PcxInfo* info, std::string* error);

// The bytes of one page, read front to back in pieces.
class PcxInput {
 public:
  virtual ~PcxInput() = default;
  virtual uint64_t Size() const = 0;
  // Up to n bytes from `offset`; how many were read, fewer only at the end
  // or when reading fails (Failed() then says so).
  virtual size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) = 0;
  virtual bool Failed() const { return false; }
};

// Decodes one page that spans the input (header, image data and, for
// 256-colour pages, the palette at its end), holding no more of it than a
// piece at a time. Bi-level pages give kind 3, palette pages kind 2 when
// every colour used is grey and kind 1 otherwise, true-colour pages kind 1.
// Truncated or overrunning data keeps the rows decoded so far, the rest
// white; none, with the reason in *error, when no row decodes (the page is
// then never allocated), the header is refused or the input cannot be read.
Ref<PageImage> DecodePcx(PcxInput* input, std::string* error);
// The same over `size` bytes at `data`.
Ref<PageImage> DecodePcx(const uint8_t* data, size_t size, std::string* error);

// True when `data` starts with the DCX magic number.
bool IsDcx(const uint8_t* data, size_t size);

// The byte span of one DCX page within its file.
struct DcxPage {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Reads the page table at the start of a DCX file of `file_size` bytes, of
// which `data` holds the first `size` (4 + 4 × 1024 are enough). A zero entry
// ends the table; every page must start inside the file and leave room for a
// header. A page's span ends where the next page in the file begins, or at
// the end of the file. False, with the reason in *error, for a table that is
// not DCX or names no page.
bool ParseDcxOffsets(const uint8_t* data, size_t size, uint64_t file_size,
                     std::vector<DcxPage>* pages, std::string* error);

}  // namespace zendry
