// Page selection and natural ordering of archive entry names. Digit runs are
// compared as strings of significant digits, never converted to integers,
// so a run of a thousand digits orders as correctly as "7".
//
// Which entries are pages, so that none is dropped in silence and nothing
// that is not a picture becomes one:
//
//   entry                                             | becomes
//   --------------------------------------------------+------------------------
//   not a regular file, or nameless                   | ignored (the reader)
//   hidden: a component starting with '.' (.DS_Store, | ignored
//     ._p.jpg resource forks), or under __MACOSX/     |
//   an image extension we decode (kDecoded below)     | a page
//   an image extension we do not (kUndecoded below)   | a page: blank, with a
//                                                     |   warning naming it
//   anything else (ComicInfo.xml, .txt, .nfo, .sfv,   | a page only when its
//     Thumbs.db, no extension)                        |   first bytes carry an
//                                                     |   image signature
//
// A page whose bytes do not decode, whatever its name promised, is a blank
// page with a warning too (the reader's GetPage fails with the entry's name).
#include "sources/archive/archive_names.h"

#include <algorithm>
#include <iterator>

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
  static constexpr std::string_view kDecoded[] = {".jpg",   ".jpeg", ".jpe", ".jfif", ".png",
                                                  ".apng",  ".gif",  ".bmp", ".webp", ".avif",
                                                  ".avifs", ".jxl",  ".tif", ".tiff"};
  // Pictures a comic archive may hold that no decoder here reads: raster
  // formats of cameras, editors and the web, and vector drawings.
  static constexpr std::string_view kUndecoded[] = {
      ".heic", ".heif", ".hif", ".jxr", ".wdp", ".hdp", ".psd",  ".psb", ".tga", ".jp2",
      ".j2k",  ".j2c",  ".jpx", ".jpf", ".jpm", ".svg", ".svgz", ".ico", ".cur", ".pcx",
      ".ppm",  ".pgm",  ".pbm", ".pnm", ".pam", ".qoi", ".exr",  ".hdr", ".dds", ".xcf",
      ".kra",  ".ora",  ".emf", ".wmf", ".jng", ".mng", ".bpg",  ".dib"};
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = path.substr(dot);
  if (ext.find_first_of("/\\") != std::string_view::npos) return false;
  auto same = [&](std::string_view known) {
    if (known.size() != ext.size()) return false;
    for (size_t k = 0; k < ext.size(); ++k) {
      if (Fold(ext[k]) != Fold(known[k])) return false;
    }
    return true;
  };
  return std::any_of(std::begin(kDecoded), std::end(kDecoded), same) ||
         std::any_of(std::begin(kUndecoded), std::end(kUndecoded), same);
}

EntryName ClassifyEntryName(std::string_view path) {
  if (IsHiddenEntry(path)) return EntryName::kSkipped;
  return HasImageExtension(path) ? EntryName::kImage : EntryName::kOther;
}

bool IsPageEntry(std::string_view path) {
  return ClassifyEntryName(path) == EntryName::kImage;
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
  SortPages(names, &pages);
  return pages;
}

void SortPages(const std::vector<std::string_view>& names, std::vector<size_t>* positions) {
  std::stable_sort(positions->begin(), positions->end(),
                   [&](size_t x, size_t y) { return CompareNatural(names[x], names[y]) < 0; });
}

}  // namespace zendry
