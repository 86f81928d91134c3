// Page selection and natural ordering on arbitrary name lists (one name a
// line). The comparison must be a strict total order, or sorting would be
// undefined; the fuzzer checks it on the names it is given.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sources/archive/archive_names.h"

namespace {

int Sign(int v) {
  return (v > 0) - (v < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> names;
  for (size_t start = 0; start <= text.size() && names.size() < 4096;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const std::vector<size_t> pages = zendry::OrderPages(names);
  for (size_t k = 0; k < pages.size(); ++k) {
    if (pages[k] >= names.size() || !zendry::IsPageEntry(names[pages[k]])) __builtin_trap();
    if (k > 0 && zendry::CompareNatural(names[pages[k - 1]], names[pages[k]]) > 0) {
      __builtin_trap();
    }
  }
  // Order laws on the first names: equality only for identical bytes,
  // antisymmetry and transitivity.
  const size_t n = names.size() < 12 ? names.size() : 12;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const int ij = zendry::CompareNatural(names[i], names[j]);
      if (Sign(ij) != -Sign(zendry::CompareNatural(names[j], names[i]))) __builtin_trap();
      if ((ij == 0) != (names[i] == names[j])) __builtin_trap();
      for (size_t k = 0; k < n; ++k) {
        if (ij < 0 && zendry::CompareNatural(names[j], names[k]) < 0 &&
            zendry::CompareNatural(names[i], names[k]) >= 0) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
