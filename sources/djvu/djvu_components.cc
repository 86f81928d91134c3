// An indirect document's components are files named by its directory; a
// name that would lead out of the index's folder (absolute, or through
// "..") is not followed.
#include "sources/djvu/djvu_components.h"

#include <algorithm>
#include <filesystem>

namespace zendry {

bool DjvuComponents::Load(ddjvu_document_t* document, const std::string& path, std::string* why) {
  path_ = path;
  entries_.clear();
  const ddjvu_document_type_t type = ddjvu_document_get_type(document);
  single_ = type == DDJVU_DOCTYPE_SINGLEPAGE;
  // A single page has no directory to read; Page and Included then work from path_ alone.
  if (single_) return true;
  if (type != DDJVU_DOCTYPE_BUNDLED && type != DDJVU_DOCTYPE_INDIRECT &&
      type != DDJVU_DOCTYPE_OLD_INDEXED) {
    *why = "the components of this older kind of DjVu document cannot be placed";
    return false;
  }
  const int files = ddjvu_document_get_filenum(document);
  std::vector<int64_t> offsets;
  if (type == DDJVU_DOCTYPE_BUNDLED) {
    if (!ReadBundleOffsets(path, &offsets, why)) return false;
    // offsets is indexed by the library's file number below, so the counts must agree; max keeps a
    // negative count from becoming a huge size_t.
    if (offsets.size() != static_cast<size_t>(std::max(files, 0))) {
      *why = "the directory of " + path + " does not list its components";
      return false;
    }
  }
  for (int f = 0; f < files; ++f) {
    ddjvu_fileinfo_t info{};
    // Skipping a file leaves f in step with offsets, so later components still get their own.
    if (ddjvu_document_get_fileinfo(document, f, &info) != DDJVU_JOB_OK || !info.id) continue;
    Entry entry;
    entry.id = info.id;
    // Components that are not pages get -1, which no valid page index matches, yet Included still
    // finds them by id.
    entry.page = info.type == 'P' ? info.pageno : -1;
    if (type == DDJVU_DOCTYPE_BUNDLED) {
      entry.place = {path, offsets[static_cast<size_t>(f)]};
    } else if (!Beside(entry.id, &entry.place)) {
      continue;
    }
    entries_.push_back(std::move(entry));
  }
  return true;
}

bool DjvuComponents::Page(int32_t index, DjvuPlace* place) const {
  if (single_) {
    if (index != 0) return false;
    *place = {path_, 0};
    return true;
  }
  for (const Entry& entry : entries_) {
    if (entry.page == index) {
      *place = entry.place;
      return true;
    }
  }
  return false;
}

bool DjvuComponents::Included(const std::string& id, DjvuPlace* place) const {
  if (single_) return Beside(id, place);
  for (const Entry& entry : entries_) {
    if (entry.id == id) {
      *place = entry.place;
      return true;
    }
  }
  return false;
}

// With path_ "/b/index.djvu", id "p1.djvu" gives "/b/p1.djvu" at offset 0. Whether that file
// exists is not checked here; a missing one fails when it is opened.
bool DjvuComponents::Beside(const std::string& id, DjvuPlace* place) const {
  namespace fs = std::filesystem;
  const fs::path name(id);
  if (id.empty() || name.is_absolute() || name.has_root_name()) return false;
  // Comparing whole parts refuses "x/../y" but lets a name such as "a..b" through.
  for (const fs::path& part : name) {
    if (part == "..") return false;
  }
  *place = {(fs::path(path_).parent_path() / name).string(), 0};
  return true;
}

}  // namespace zendry
