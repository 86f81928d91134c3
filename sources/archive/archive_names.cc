// Page selection and natural ordering of archive entry names. Digit runs are
// compared as strings of significant digits, never converted to integers,
// so a run of a thousand digits orders as correctly as "7".
#include "sources/archive/archive_names.h"

#include <algorithm>

namespace zendry {

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

unsigned char Fold(char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return static_cast<unsigned char>(c);
}

// The rank of a single (non-digit) character: separators first, so the pages
// of one folder stay together; then bytes without case. Digit runs rank as
// '0' would, which no other character takes.
int Rank(char c) {
  return IsSeparator(c) ? -1 : Fold(c);
}

// Compares the natural order only; 0 for names that differ just in case or
// in leading zeros.
int CompareLoose(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t i_end = i, j_end = j;
      while (i_end < a.size() && IsDigit(a[i_end])) ++i_end;
      while (j_end < b.size() && IsDigit(b[j_end])) ++j_end;
      size_t i0 = i, j0 = j;
      while (i0 + 1 < i_end && a[i0] == '0') ++i0;
      while (j0 + 1 < j_end && b[j0] == '0') ++j0;
      const size_t a_len = i_end - i0, b_len = j_end - j0;
      if (a_len != b_len) return a_len < b_len ? -1 : 1;
      const int c = a.substr(i0, a_len).compare(b.substr(j0, b_len));
      if (c != 0) return c < 0 ? -1 : 1;
      i = i_end;
      j = j_end;
      continue;
    }
    const int ra = IsDigit(a[i]) ? '0' : Rank(a[i]);
    const int rb = IsDigit(b[j]) ? '0' : Rank(b[j]);
    if (ra != rb) return ra < rb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

bool IsHiddenEntry(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (part == "__MACOSX") return true;
    if (!part.empty() && part[0] == '.' && part != ".") return true;
    start = end + 1;
  }
  return false;
}

bool HasImageExtension(std::string_view path) {
  static constexpr std::string_view kExtensions[] = {".jpg", ".jpeg", ".jpe", ".jfif",
                                                     ".png", ".gif",  ".bmp", ".webp"};
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = path.substr(dot);
  if (ext.find_first_of("/\\") != std::string_view::npos) return false;
  for (std::string_view known : kExtensions) {
    if (known.size() != ext.size()) continue;
    bool same = true;
    for (size_t k = 0; k < ext.size() && same; ++k) same = Fold(ext[k]) == Fold(known[k]);
    if (same) return true;
  }
  return false;
}

bool IsPageEntry(std::string_view path) {
  return HasImageExtension(path) && !IsHiddenEntry(path);
}

int CompareNatural(std::string_view a, std::string_view b) {
  const int loose = CompareLoose(a, b);
  if (loose != 0) return loose;
  const int exact = a.compare(b);
  return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

std::vector<size_t> OrderPages(const std::vector<std::string_view>& names) {
  std::vector<size_t> pages;
  for (size_t k = 0; k < names.size(); ++k) {
    if (IsPageEntry(names[k])) pages.push_back(k);
  }
  std::stable_sort(pages.begin(), pages.end(),
                   [&](size_t x, size_t y) { return CompareNatural(names[x], names[y]) < 0; });
  return pages;
}

}  // namespace zendry
