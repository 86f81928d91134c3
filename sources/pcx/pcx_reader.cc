// PCX and DCX files: the file is kept open and each page's data is read in
// pieces while it is decoded, so no page's data is ever held whole.
#include "sources/pcx/pcx_reader.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "sources/pcx/pcx_decoder.h"

namespace zendry {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A refused page keeps its entry, with the reason, so that a page's index here is also its index
// in the table OpenDocument fills.
struct PageEntry {
  DcxPage span;
  bool valid = false;
  PcxInfo info;
  std::string error;  // why the header was refused
};

// True only when all n bytes were read. An offset above INT64_MAX is refused first, since the cast
// to off_t could make it negative.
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
  // Offsets count from the span's start and reads are clipped to its end: in a span of 1000 bytes,
  // 200 bytes asked for at 900 give 100. At or past the end the result is 0 without setting
  // failed_, so the end of the data and a read error stay distinct.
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
  // Borrowed from State, which must keep the file open while this input is used.
  std::FILE* file_;
  DcxPage span_;
  // Never cleared once set, so Failed() can be asked after any number of reads.
  bool failed_ = false;
};

}  // namespace

struct PcxReader::State {
  FileHandle file;
  std::vector<PageEntry> pages;
};

PcxReader::PcxReader() : PageTableReader("PCX") {}

PcxReader::~PcxReader() = default;

// Everything is built in locals and moved into state_ at the very end. The old document is closed
// first, so after a failure state_ is null and nothing has been added to *table.
bool PcxReader::OpenDocument(const std::string& path, std::vector<Entry>* table) {
  state_.reset();
  std::string& error = *ErrorOut();
  std::unique_ptr<State> s = MakeState<State>();
  if (!s) return false;
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open file";
    return false;
  }
  if (fseeko(file.get(), 0, SEEK_END) != 0) {
    error = "cannot seek in file";
    return false;
  }
  const off_t end = ftello(file.get());
  if (end < 0) {
    error = "cannot tell the file's size";
    return false;
  }
  const uint64_t file_size = static_cast<uint64_t>(end);
  uint8_t head[4 + 4 * 1024];
  // Clipped to the file's size because ReadAt wants every byte it asks for; a picture smaller than
  // the buffer would otherwise be refused.
  const size_t head_size = static_cast<size_t>(std::min<uint64_t>(file_size, sizeof head));
  if (!ReadAt(file.get(), 0, head, head_size)) {
    error = "cannot read file";
    return false;
  }
  std::vector<DcxPage> spans;
  if (IsDcx(head, head_size)) {
    if (!ParseDcxOffsets(head, head_size, file_size, &spans, &error)) return false;
  } else {
    // A plain PCX becomes one span over the whole file, so both formats share the steps below.
    spans.push_back({0, file_size});
  }
  bool any = false;
  for (const DcxPage& span : spans) {
    PageEntry page;
    page.span = span;
    uint8_t header[kPcxHeaderSize];
    // A bad page does not end the loop: its reason is kept, and one readable header is enough to
    // open the document.
    if (span.size < kPcxHeaderSize || !ReadAt(file.get(), span.offset, header, sizeof header)) {
      page.error = "file too short for a PCX header";
    } else {
      page.valid = ReadPcxInfo(header, sizeof header, &page.info, &page.error);
    }
    any = any || page.valid;
    s->pages.push_back(std::move(page));
  }
  if (!any) {
    // With every page refused, the first page's reason speaks for the document.
    error = s->pages.empty() ? "no pages" : s->pages.front().error;
    return false;
  }
  for (const PageEntry& page : s->pages) {
    Entry entry;
    entry.width = page.valid ? page.info.width : 0;
    entry.height = page.valid ? page.info.height : 0;
    entry.resolution_x = page.info.resolution_x;
    entry.resolution_y = page.info.resolution_y;
    table->push_back(entry);
  }
  s->file = std::move(file);
  state_ = std::move(s);
  return true;
}

// Needs an open document and an index within its table; neither is checked here.
Ref<PageImage> PcxReader::DecodePage(int32_t index) {
  const PageEntry& page = state_->pages[static_cast<size_t>(index)];
  if (!page.valid) {
    *ErrorOut() = page.error;
    return {};
  }
  // All pages share one FILE and its position, but each read seeks first, so pages can be decoded
  // in any order.
  SpanInput input(state_->file.get(), page.span);
  return DecodePcx(&input, ErrorOut());
}

}  // namespace zendry
