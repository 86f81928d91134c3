/*
 * Open has the derived reader fill a table of page entries, and the size and resolution getters
 * answer from it through EntryOf, which lets LearnPage complete an unknown entry in place. GetPage
 * hands a request to DecodePage only after its checks pass. Reasons for failure gather in error_,
 * which Open clears.
 */
#include "sources/page_table_reader.h"

#include <utility>

namespace zendry {

PageTableReader::PageTableReader(const char* kind) : kind_(kind) {}

PageTableReader::~PageTableReader() = default;

int32_t PageTableReader::Open(const std::string& path) {
  open_ = false;
  pages_.clear();
  error_.clear();
  // Filled apart from pages_, so a failed open leaves the table empty even if some entries were
  // already read.
  std::vector<Entry> pages;
  if (!OpenDocument(path, &pages)) return -1;
  pages_ = std::move(pages);
  open_ = true;
  return 0;
}

int32_t PageTableReader::PageCount() {
  return static_cast<int32_t>(pages_.size());
}

const PageTableReader::Entry* PageTableReader::EntryOf(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= pages_.size()) return nullptr;
  Entry& entry = pages_[static_cast<size_t>(index)];
  if (!entry.known) {
    // Set before the call, so a page that cannot be learnt is not tried again by the next getter.
    entry.known = true;
    LearnPage(index, &entry);
  }
  return &entry;
}

int32_t PageTableReader::PageWidth(int32_t index) {
  const Entry* entry = EntryOf(index);
  return entry ? entry->width : 0;
}

int32_t PageTableReader::PageHeight(int32_t index) {
  const Entry* entry = EntryOf(index);
  return entry ? entry->height : 0;
}

double PageTableReader::ResolutionX(int32_t index) {
  const Entry* entry = EntryOf(index);
  return entry ? entry->resolution_x : 0;
}

double PageTableReader::ResolutionY(int32_t index) {
  const Entry* entry = EntryOf(index);
  return entry ? entry->resolution_y : 0;
}

bool PageTableReader::CheckPage(int32_t index) {
  // Tested before the range, or page 0 with nothing open would be reported as not existing.
  if (!open_) {
    error_ = "no document is open";
    return false;
  }
  if (index < 0 || static_cast<size_t>(index) >= pages_.size()) {
    error_ = "page " + std::to_string(index) + " does not exist";
    return false;
  }
  return true;
}

Ref<PageImage> PageTableReader::GetPage(int32_t index, double scale) {
  if (!CheckPage(index)) return {};
  if (scale != 1.0) {
    error_ = std::string(kind_) + " pages are only delivered at scale 1";
    return {};
  }
  return DecodePage(index);
}

std::string PageTableReader::LastError() const {
  return error_;
}

void PageTableReader::LearnPage(int32_t, Entry*) {}

}  // namespace zendry
