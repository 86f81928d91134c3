// Folders are gathered into a tree of names as the pages come, in page
// order, so a folder is met first at its first page and its entries come
// out in that order with no sorting. Paths may be as deep as an entry name
// is long: the tree is a flat table, built and walked without recursion.
#include "sources/archive/archive_outline.h"

#include <cstdint>
#include <map>
#include <utility>

#include "common/utf8.h"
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

}  // namespace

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
    entry.item = MakeOutlineItem(id, folder.first_page, Utf8ToUtf16(folder.name));
    if (!entry.item) return {};
    entries[static_cast<size_t>(parent)].children.push_back(id);
    entries.push_back(std::move(entry));
    entry_of[f] = id;
  }
  if (entries.front().children.empty()) return {};
  return MakeTableOutline(std::move(entries));
}

}  // namespace zendry
