// Oracles for the DjVu reader tests: DjVuLibre's command-line tools and a
// walk of a reader outline the way the outline tree builds itself from it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sources/document_reader.h"

namespace zendry::test {

struct OutlineEntry {
  std::string title;  // UTF-8
  int32_t page = -1;
  std::vector<OutlineEntry> children;
  bool operator==(const OutlineEntry&) const = default;
};
void PrintTo(const OutlineEntry& entry, std::ostream* os);

// The tree as BuildChildren reads it: first child, then next sibling until
// the current entry is the same object as the previous one, then parent.
std::vector<OutlineEntry> WalkOutline(ReaderOutline& outline);

// The outline `djvused -u -e print-outline` prints, with "#N" and "#name"
// targets resolved against the document's page count and `ls` listing.
std::vector<OutlineEntry> DjvusedOutline(const std::string& path, int32_t pages);

// `djvused -e n`; -1 when djvused cannot tell.
int32_t DjvusedPageCount(const std::string& path);

struct DumpInfo {
  int32_t width = 0;  // stored, before rotation
  int32_t height = 0;
  int32_t dpi = 0;
  int32_t rotation = 0;  // quarter turns counter-clockwise
};
// The page's INFO chunk as djvused reports it (one-based page number).
DumpInfo DjvusedPageInfo(const std::string& path, int32_t page_number);

// Empty when `image` equals `ddjvu -format=pbm` (kind 3) or `-format=ppm`
// (other kinds) of page `index`; otherwise what differs.
std::string DifferenceFromDdjvu(const PageImage& image, const std::string& path, int32_t index,
                                const std::string& scratch);

std::string ToUtf8(const std::u16string& text);

}  // namespace zendry::test
