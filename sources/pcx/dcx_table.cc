// DCX page tables: up to 1023 offsets of PCX pages in one file, each
// trusted only as far as the file reaches.
#include <algorithm>

#include "sources/pcx/pcx_decoder.h"

namespace zendry {

namespace {

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

bool IsDcx(const uint8_t* data, size_t size) {
  return data && size >= 4 && U32(data) == kDcxMagic;
}

bool ParseDcxOffsets(const uint8_t* data, size_t size, uint64_t file_size,
                     std::vector<DcxPage>* pages, std::string* error) {
  pages->clear();
  if (!IsDcx(data, size)) {
    if (error) *error = "not a DCX file";
    return false;
  }
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < kDcxMaxPages && 4 + 4 * (i + 1) <= size; ++i) {
    const uint64_t offset = U32(data + 4 + 4 * i);
    if (offset == 0) break;
    // A page must lie past the table's first entry and leave room for its
    // header; the first that does not ends the table (a truncated file).
    if (offset < 8 || offset > file_size || file_size - offset < kPcxHeaderSize) break;
    offsets.push_back(offset);
  }
  if (offsets.empty()) {
    if (error) *error = "the DCX page table names no page inside the file";
    return false;
  }
  std::vector<uint64_t> starts = offsets;
  std::sort(starts.begin(), starts.end());
  pages->reserve(offsets.size());
  for (uint64_t offset : offsets) {
    const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
    const uint64_t end = next == starts.end() ? file_size : *next;
    pages->push_back({offset, end - offset});
  }
  return true;
}

}  // namespace zendry
