// PCX and DCX files: the file is kept open and each page's data is read in
// pieces while it is decoded, so no page's data is ever held whole.
#include "sources/pcx/pcx_reader.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "sources/pcx/pcx_decoder.h"

namespace zendry {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct PageEntry {
  DcxPage span;
  bool valid = false;
  PcxInfo info;
  std::string error;  // why the header was refused
};

bool ReadAt(std::FILE* f, uint64_t offset, uint8_t* out, size_t n) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, n, f) == n;
}

// One page's span of the open file.
class SpanInput final : public PcxInput {
 public:
  SpanInput(std::FILE* file, const DcxPage& span) : file_(file), span_(span) {}
  uint64_t Size() const override { return span_.size; }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) override {
    if (offset >= span_.size) return 0;
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, span_.size - offset));
    const uint64_t at = span_.offset + offset;
    if (at > static_cast<uint64_t>(INT64_MAX) || fseeko(file_, static_cast<off_t>(at), SEEK_SET)) {
      failed_ = true;
      return 0;
    }
    const size_t got = std::fread(out, 1, k, file_);
    // The span lies inside the file as it was opened: a short read is an error.
    if (got != k) failed_ = true;
    return got;
  }
  bool Failed() const override { return failed_; }

 private:
  std::FILE* file_;
  DcxPage span_;
  bool failed_ = false;
};

}  // namespace

struct PcxReader::State {
  FileHandle file;
  std::vector<PageEntry> pages;
  std::string error;

  const PageEntry* Page(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= pages.size()) return nullptr;
    return &pages[static_cast<size_t>(index)];
  }
};

PcxReader::PcxReader() : state_(new (std::nothrow) State) {}

PcxReader::~PcxReader() = default;

int32_t PcxReader::Open(const std::string& path) {
  if (!state_) return -1;
  State& s = *state_;
  s.file.reset();
  s.pages.clear();
  s.error.clear();
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    s.error = "cannot open file";
    return -1;
  }
  if (fseeko(file.get(), 0, SEEK_END) != 0) {
    s.error = "cannot seek in file";
    return -1;
  }
  const off_t end = ftello(file.get());
  if (end < 0) {
    s.error = "cannot tell the file's size";
    return -1;
  }
  const uint64_t file_size = static_cast<uint64_t>(end);
  uint8_t head[4 + 4 * 1024];
  const size_t head_size = static_cast<size_t>(std::min<uint64_t>(file_size, sizeof head));
  if (!ReadAt(file.get(), 0, head, head_size)) {
    s.error = "cannot read file";
    return -1;
  }
  std::vector<DcxPage> spans;
  if (IsDcx(head, head_size)) {
    if (!ParseDcxOffsets(head, head_size, file_size, &spans, &s.error)) return -1;
  } else {
    spans.push_back({0, file_size});
  }
  bool any = false;
  for (const DcxPage& span : spans) {
    PageEntry page;
    page.span = span;
    uint8_t header[kPcxHeaderSize];
    if (span.size < kPcxHeaderSize || !ReadAt(file.get(), span.offset, header, sizeof header)) {
      page.error = "file too short for a PCX header";
    } else {
      page.valid = ReadPcxInfo(header, sizeof header, &page.info, &page.error);
    }
    any = any || page.valid;
    s.pages.push_back(std::move(page));
  }
  if (!any) {
    s.error = s.pages.empty() ? "no pages" : s.pages.front().error;
    s.pages.clear();
    return -1;
  }
  s.file = std::move(file);
  return 0;
}

int32_t PcxReader::PageCount() {
  return state_ ? static_cast<int32_t>(state_->pages.size()) : 0;
}

int32_t PcxReader::PageWidth(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  return page && page->valid ? page->info.width : 0;
}

int32_t PcxReader::PageHeight(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  return page && page->valid ? page->info.height : 0;
}

double PcxReader::ResolutionX(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  return page ? page->info.resolution_x : 0;
}

double PcxReader::ResolutionY(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  return page ? page->info.resolution_y : 0;
}

Ref<PageImage> PcxReader::GetPage(int32_t index, double scale) {
  if (!state_) return {};
  State& s = *state_;
  if (!s.file) {
    s.error = "no document is open";
    return {};
  }
  const PageEntry* page = s.Page(index);
  if (!page) {
    s.error = "page " + std::to_string(index) + " does not exist";
    return {};
  }
  if (scale != 1.0) {
    s.error = "PCX pages are only delivered at scale 1";
    return {};
  }
  if (!page->valid) {
    s.error = page->error;
    return {};
  }
  SpanInput input(s.file.get(), page->span);
  return DecodePcx(&input, &s.error);
}

std::string PcxReader::LastError() const {
  return state_ ? state_->error : "out of memory";
}

}  // namespace zendry
