// The folder outline on arbitrary page name lists (one name a line, in page
// order). Every entry must point at a page that exists, no earlier than the
// entry it hangs from, siblings in page order; titles must be well-formed
// UTF-16 no longer than their names.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "sources/archive/archive_outline.h"

namespace {

void CheckTitle(std::string_view name) {
  const std::u16string title = zendry::Utf8ToUtf16(name);
  if (title.size() > name.size()) __builtin_trap();
  for (size_t i = 0; i < title.size(); ++i) {
    const char16_t c = title[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= title.size() || title[i + 1] < 0xDC00 || title[i + 1] >= 0xE000) {
        __builtin_trap();
      }
      ++i;
    } else if (c >= 0xDC00 && c < 0xE000) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> names;
  for (size_t start = 0; start <= text.size() && names.size() < 4096;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    names.push_back(text.substr(start, end - start));
    CheckTitle(names.back());
    start = end + 1;
  }
  const zendry::Ref<zendry::ReaderOutline> outline = zendry::MakeFolderOutline(names);
  if (!outline) return 0;
  if (outline->MoveToRoot() != 0 || outline->HasNoChildren() != 0) __builtin_trap();
  // The whole tree by its cursor; `after` holds, per level, the least page
  // the next entry there may point at.
  std::vector<int32_t> after{0};
  size_t entries = 0;
  outline->MoveToFirstChild();
  while (!after.empty()) {
    const zendry::Ref<zendry::OutlineItem> item = outline->CurrentItem();
    if (!item || outline->ItemById(item->Identifier()) != item) __builtin_trap();
    const int32_t page = item->PageIndex();
    if (page < after.back() || static_cast<size_t>(page) >= names.size()) __builtin_trap();
    if (++entries > size) __builtin_trap();
    after.back() = page + 1;
    if (outline->HasNoChildren() == 0) {
      outline->MoveToFirstChild();
      after.push_back(page);
      continue;
    }
    while (!after.empty() && outline->MoveToNextSibling() != 0) {
      outline->MoveToParent();
      after.pop_back();
    }
  }
  return 0;
}
