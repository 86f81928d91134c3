// Which entries of a comic archive are pages, and in which order: plain
// functions of the entry names, apart from any archive library.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zendry {

// True when a path component is hidden (starts with '.'; "." itself does
// not count) or is a macOS resource-fork folder ("__MACOSX"). Both '/' and
// '\' separate components.
bool IsHiddenEntry(std::string_view path);

// True when the name ends, in any case, in an image extension: one we
// decode (.jpg .jpeg .jpe .jfif .png .gif .bmp .webp .avif .jxl .tif .tiff)
// or one of an image we do not (.heic .jxr .psd .tga .jp2 .svg .ico ...).
bool HasImageExtension(std::string_view path);

// What an entry's name alone says about it becoming a page.
enum class EntryName {
  kSkipped,  // hidden or a resource fork: never a page
  kImage,    // an image extension: a page, blank with a warning if it fails
  kOther,    // a page only if its first bytes carry an image signature
};
EntryName ClassifyEntryName(std::string_view path);

// An entry that becomes a page by its name alone (kImage).
bool IsPageEntry(std::string_view path);

// Natural order of names: letters compared without case, runs of digits by
// their value (page2 before page10; leading zeros and any length allowed),
// separators before everything else. Names equal in that order fall back to
// their bytes, so only identical names compare equal. <0, 0 or >0.
int CompareNatural(std::string_view a, std::string_view b);

// Positions into `names` of the page entries by name, in page order;
// identical names keep their order in the list.
std::vector<size_t> OrderPages(const std::vector<std::string_view>& names);

// Sorts positions into `names` into page order, identical names keeping
// their order.
void SortPages(const std::vector<std::string_view>& names, std::vector<size_t>* positions);

}  // namespace zendry
