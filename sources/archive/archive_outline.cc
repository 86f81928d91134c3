// Folders are gathered into a tree of names as the pages come, in page
// order, so a folder is met first at its first page and its entries come
// out in that order with no sorting. Paths may be as deep as an entry name
// is long: the tree is a flat table, built and walked without recursion.
#include "sources/archive/archive_outline.h"

#include <cstdint>
#include <map>
#include <utility>

#include "sources/table_outline.h"

namespace zendry {
namespace {

struct Folder {
  std::string_view name;
  int32_t parent = -1;
  int32_t first_page = 0;
  size_t pages = 0;  // in it and below it
  std::map<std::string_view, int32_t> subfolders;
};

// Calls folder(name) for every folder component of `path`, outermost first.
template <typename OnFolder>
void ForEachFolder(std::string_view path, OnFolder folder) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && path[i] != '\\') continue;
    const std::string_view part = path.substr(start, i - start);
    if (!part.empty() && part != ".") folder(part);
    start = i + 1;
  }
}

std::vector<Folder> GatherFolders(const std::vector<std::string_view>& pages) {
  std::vector<Folder> folders(1);
  for (size_t page = 0; page < pages.size(); ++page) {
    int32_t at = 0;
    ++folders[0].pages;
    ForEachFolder(pages[page], [&](std::string_view name) {
      auto [it, added] = folders[static_cast<size_t>(at)].subfolders.try_emplace(
          name, static_cast<int32_t>(folders.size()));
      if (added) {
        Folder folder;
        folder.name = name;
        folder.parent = at;
        folder.first_page = static_cast<int32_t>(page);
        folders.push_back(std::move(folder));  // `it` stays valid: it is the map's
      }
      at = it->second;
      ++folders[static_cast<size_t>(at)].pages;
    });
  }
  return folders;
}

// The length of a valid UTF-8 sequence at text[i], or 0 when none starts there.
size_t SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b = byte(i);
  if (b < 0x80) return 1;
  size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (i + n > text.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

std::u16string FolderTitle(std::string_view name) {
  std::u16string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const size_t n = SequenceLength(name, i);
    if (n == 0) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    const auto b = static_cast<uint8_t>(name[i]);
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(name[i + k]) & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

Ref<ReaderOutline> MakeFolderOutline(const std::vector<std::string_view>& pages) {
  const std::vector<Folder> folders = GatherFolders(pages);
  // Each folder's entry, or the nearest one above it (0, the root, for a
  // folder that holds every page and so has none).
  std::vector<int32_t> entry_of(folders.size(), 0);
  std::vector<OutlineTableNode> entries(1);
  // A parent comes before its subfolders, so its entry is known when they come.
  for (size_t f = 1; f < folders.size(); ++f) {
    const Folder& folder = folders[f];
    const int32_t parent = entry_of[static_cast<size_t>(folder.parent)];
    if (folder.pages == pages.size()) {
      entry_of[f] = parent;
      continue;
    }
    const auto id = static_cast<int32_t>(entries.size());
    OutlineTableNode entry;
    entry.parent = parent;
    entry.position = static_cast<int32_t>(entries[static_cast<size_t>(parent)].children.size());
    entry.item = MakeOutlineItem(id, folder.first_page, FolderTitle(folder.name));
    if (!entry.item) return {};
    entries[static_cast<size_t>(parent)].children.push_back(id);
    entries.push_back(std::move(entry));
    entry_of[f] = id;
  }
  if (entries.front().children.empty()) return {};
  return MakeTableOutline(std::move(entries));
}

}  // namespace zendry
