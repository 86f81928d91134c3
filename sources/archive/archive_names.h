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

// True when the name ends in an image extension pages are read from:
// .jpg .jpeg .jpe .jfif .png .gif .bmp .webp, in any case.
bool HasImageExtension(std::string_view path);

// An entry that becomes a page: an image by its extension, not hidden.
bool IsPageEntry(std::string_view path);

// Natural order of names: letters compared without case, runs of digits by
// their value (page2 before page10; leading zeros and any length allowed),
// separators before everything else. Names equal in that order fall back to
// their bytes, so only identical names compare equal. <0, 0 or >0.
int CompareNatural(std::string_view a, std::string_view b);

// Positions into `names` of the page entries, in page order; identical
// names keep their order in the list.
std::vector<size_t> OrderPages(const std::vector<std::string_view>& names);

}  // namespace zendry
