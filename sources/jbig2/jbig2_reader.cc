// JBIG2 through libjbig2dec. What is hard: libjbig2dec reports through a
// callback (and would print without one), allocates as much as a crafted
// page asks for, and tells nothing of a page before it is decoded; striped
// pages of unknown height (0xFFFFFFFF, T.88 7.4.8) only get their height at
// the end. So every context gets our callback and an allocator with a cap,
// the page sizes come from decoding each page once at Open, and the
// resolutions, which libjbig2dec does not expose, from our own bounded walk
// over the segment headers (T.88 7.2, 7.4.8); the same walk refuses text
// regions whose symbol count would keep libjbig2dec busy for minutes.
#include "sources/jbig2/jbig2_reader.h"

#include <jbig2.h>

#include <cstddef>
#undef inline

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace zendry {

namespace {

constexpr double kDefaultDpi = 300.0;
constexpr double kMinDpi = 10.0;
constexpr double kMaxDpi = 100000.0;
// Far beyond any JBIG2 document; a larger file is refused, not read.
constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;
// What one decoding may allocate in all.
constexpr size_t kMaxDecoderBytes = size_t{512} << 20;
constexpr size_t kFeedChunk = 64 * 1024;
constexpr uint8_t kFileMagic[8] = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kPageInformation = 48;
constexpr uint8_t kEndOfFile = 51;
constexpr uint32_t kUnknownLength = 0xFFFFFFFF;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A file's bytes; allocation failure is reported, not thrown.
struct Buffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  const uint8_t* data() const { return bytes.get(); }
};

bool ReadWholeFile(const std::string& path, uint64_t limit, Buffer* out, std::string* error) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    *error = "cannot open file";
    return false;
  }
  if (fseeko(f.get(), 0, SEEK_END) != 0) {
    *error = "cannot seek in file";
    return false;
  }
  const off_t size = ftello(f.get());
  if (size < 0 || fseeko(f.get(), 0, SEEK_SET) != 0) {
    *error = "cannot tell the file's size";
    return false;
  }
  if (static_cast<uint64_t>(size) > limit) {
    *error = "JBIG2 file too large";
    return false;
  }
  out->size = static_cast<size_t>(size);
  out->bytes.reset(new (std::nothrow) uint8_t[out->size ? out->size : 1]);
  if (!out->bytes) {
    *error = "out of memory for the file";
    return false;
  }
  if (std::fread(out->bytes.get(), 1, out->size, f.get()) != out->size) {
    *error = "cannot read file";
    return false;
  }
  return true;
}

// ---- Resolutions from the page information segments ----

struct SegmentHeader {
  uint8_t type = 0;
  uint32_t data_length = 0;
  size_t header_length = 0;
};

// T.88 7.2: number, flags, referred-to segments, page association, length.
bool ParseSegmentHeader(const uint8_t* p, size_t n, SegmentHeader* h) {
  if (n < 6) return false;
  const uint32_t number = Be32(p);
  const uint8_t flags = p[4];
  h->type = flags & 0x3F;
  uint64_t pos = 5;
  uint64_t count = p[pos] >> 5;
  if (count == 7) {
    if (n < pos + 4) return false;
    count = Be32(p + pos) & 0x1FFFFFFF;
    pos += 4 + (count + 8) / 8;  // the retention bits, one per segment and one for this
  } else if (count > 4) {
    return false;
  } else {
    pos += 1;
  }
  const uint64_t ref_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
  pos += count * ref_size + ((flags & 0x40) ? 4 : 1);
  if (pos + 4 > n) return false;
  h->data_length = Be32(p + pos);
  h->header_length = static_cast<size_t>(pos + 4);
  return true;
}

struct PageResolution {
  double x = kDefaultDpi;
  double y = kDefaultDpi;
};

bool ValidDpi(double v) {
  return std::isfinite(v) && v >= kMinDpi && v <= kMaxDpi;
}

PageResolution ReadPageInformation(const uint8_t* p, size_t n) {
  PageResolution r;
  if (n < 16) return r;
  // Pixels per metre, 0 for unknown; one known value stands for both.
  double x = Be32(p + 8) * 0.0254, y = Be32(p + 12) * 0.0254;
  if (!ValidDpi(x)) x = y;
  if (!ValidDpi(y)) y = x;
  if (ValidDpi(x) && ValidDpi(y)) r = {x, y};
  return r;
}

// A text region (T.88 7.4.4.1) says how many symbol instances it places;
// libjbig2dec decodes that many whatever the region's size, which a
// crafted count turns into minutes of work for a few hundred bytes. No
// encoder places more symbols than the region has pixels (plus slack for
// empty ones).
bool PlausibleTextRegion(const uint8_t* p, size_t n, std::string* reason) {
  constexpr size_t kRegionInfo = 17;
  if (n < kRegionInfo + 2) return true;  // libjbig2dec refuses it itself
  const uint64_t area = uint64_t{Be32(p)} * Be32(p + 4);
  const unsigned flags = (p[kRegionInfo] << 8) | p[kRegionInfo + 1];
  size_t at = kRegionInfo + 2;
  if (flags & 1) at += 2;                         // SBHUFF: Huffman table selection
  if ((flags & 2) && !(flags & 0x8000)) at += 4;  // SBREFINE, SBRTEMPLATE 0: AT pixels
  if (n < at + 4) return true;
  const uint32_t instances = Be32(p + at);
  if (instances <= area + 65536) return true;
  *reason = "a text region places " + std::to_string(instances) + " symbols in " +
            std::to_string(area) + " pixels";
  return false;
}

bool IsTextRegion(uint8_t type) {
  return type == 4 || type == 6 || type == 7;
}

struct SegmentScan {
  std::vector<PageResolution> pages;  // every page information segment, in stream order
  std::string refused;                // why the stream is not worth decoding; empty if it is
};

// Looks at a segment's data for what the walk needs from it.
void Inspect(const SegmentHeader& h, const uint8_t* data, SegmentScan* scan) {
  if (h.type == kPageInformation) scan->pages.push_back(ReadPageInformation(data, h.data_length));
  if (IsTextRegion(h.type) && scan->refused.empty()) {
    PlausibleTextRegion(data, h.data_length, &scan->refused);
  }
}

// The walk stops at the first header it cannot follow (a damaged file, or a
// region of unknown length, whose end only decoding finds); later pages
// keep the default resolution.
SegmentScan ScanSegments(const uint8_t* data, size_t size, bool embedded) {
  SegmentScan scan;
  size_t pos = 0;
  bool sequential = true;
  if (!embedded) {
    if (size < 9) return scan;
    const uint8_t flags = data[8];
    sequential = (flags & 1) != 0;
    pos = 9 + ((flags & 2) ? 0 : 4);
  }
  if (sequential) {
    while (pos < size) {
      SegmentHeader h;
      if (!ParseSegmentHeader(data + pos, size - pos, &h)) break;
      pos += h.header_length;
      if (h.data_length == kUnknownLength || h.data_length > size - pos) break;
      Inspect(h, data + pos, &scan);
      pos += h.data_length;
      if (h.type == kEndOfFile) break;
    }
    return scan;
  }
  // Random access: every header first, then the segments' data in order.
  std::vector<SegmentHeader> headers;
  while (pos < size) {
    SegmentHeader h;
    if (!ParseSegmentHeader(data + pos, size - pos, &h) || h.data_length == kUnknownLength) {
      return scan;
    }
    pos += h.header_length;
    headers.push_back(h);
    if (h.type == kEndOfFile) break;
  }
  for (const SegmentHeader& h : headers) {
    if (h.data_length > size - std::min(pos, size)) break;
    Inspect(h, data + pos, &scan);
    pos += h.data_length;
  }
  return scan;
}

// ---- libjbig2dec with a capped allocator and a captured reason ----

// Each block carries its size in front, so that frees and reallocations
// keep the total exact.
struct alignas(std::max_align_t) BlockHead {
  size_t size;
};

struct CappedAllocator {
  Jbig2Allocator base;  // first, so that the library's pointer is ours
  size_t used = 0;
  size_t cap = kMaxDecoderBytes;
};

void* CappedAlloc(Jbig2Allocator* a, size_t size) {
  auto* self = reinterpret_cast<CappedAllocator*>(a);
  if (size > self->cap - self->used) return nullptr;
  auto* head = static_cast<BlockHead*>(std::malloc(sizeof(BlockHead) + size));
  if (!head) return nullptr;
  head->size = size;
  self->used += size;
  return head + 1;
}

void CappedFree(Jbig2Allocator* a, void* p) {
  if (!p) return;
  auto* self = reinterpret_cast<CappedAllocator*>(a);
  BlockHead* head = static_cast<BlockHead*>(p) - 1;
  self->used -= head->size;
  std::free(head);
}

void* CappedRealloc(Jbig2Allocator* a, void* p, size_t size) {
  if (!p) return CappedAlloc(a, size);
  auto* self = reinterpret_cast<CappedAllocator*>(a);
  BlockHead* head = static_cast<BlockHead*>(p) - 1;
  const size_t old = head->size;
  if (size > old && size - old > self->cap - self->used) return nullptr;
  auto* moved = static_cast<BlockHead*>(std::realloc(head, sizeof(BlockHead) + size));
  if (!moved) return nullptr;
  self->used = self->used - old + size;
  moved->size = size;
  return moved + 1;
}

struct MessageSink {
  std::string fatal;    // the first: later ones tend to be its consequences
  std::string warning;  // the latest
};

void OnMessage(void* data, const char* msg, Jbig2Severity severity, uint32_t) {
  auto* sink = static_cast<MessageSink*>(data);
  if (!msg) return;
  if (severity == JBIG2_SEVERITY_FATAL && sink->fatal.empty()) {
    sink->fatal = msg;
  } else if (severity == JBIG2_SEVERITY_WARNING) {
    sink->warning = msg;
  }
}

// One pass over a document, page by page. Not movable: the contexts hold
// the addresses of its allocator and sink.
class DecodeSession {
 public:
  DecodeSession(const Buffer& data, const Buffer* globals, bool embedded)
      : data_(data), globals_data_(globals), embedded_(embedded) {
    allocator_.base = {CappedAlloc, CappedFree, CappedRealloc};
  }
  DecodeSession(const DecodeSession&) = delete;
  DecodeSession& operator=(const DecodeSession&) = delete;

  ~DecodeSession() {
    if (ctx_) jbig2_ctx_free(ctx_);
    if (globals_) jbig2_global_ctx_free(globals_);
  }

  bool Start(std::string* error) {
    const auto options = embedded_ ? JBIG2_OPTIONS_EMBEDDED : static_cast<Jbig2Options>(0);
    if (globals_data_) {
      Jbig2Ctx* g =
          jbig2_ctx_new(&allocator_.base, JBIG2_OPTIONS_EMBEDDED, nullptr, OnMessage, &sink_);
      if (!g) return Fail(error, "cannot create a JBIG2 decoder");
      const int fed = jbig2_data_in(g, globals_data_->data(), globals_data_->size);
      globals_ = jbig2_make_global_ctx(g);  // takes over g
      if (fed < 0 || !globals_) return Fail(error, "cannot decode the JBIG2 globals");
    }
    ctx_ = jbig2_ctx_new(&allocator_.base, options, globals_, OnMessage, &sink_);
    if (!ctx_) return Fail(error, "cannot create a JBIG2 decoder");
    return true;
  }

  // The next page, owned by the session until Release; none at the end of
  // the document. Data that fails to decode ends the document before the
  // page it is in (Failed() and *error say so): jbig2dec's own tool would
  // deliver what that page has, but a page that lost its symbols or its
  // regions is not one to convert silently.
  Jbig2Image* NextPage(std::string* error) {
    for (;;) {
      if (Jbig2Image* image = jbig2_page_out(ctx_)) {
        // Completing the page that was handed out last hands it out again;
        // the page keeps its own reference, so the pointer is still unique.
        if (image == last_) {
          jbig2_release_page(ctx_, image);
          return nullptr;
        }
        last_ = image;
        return image;
      }
      if (completed_) return nullptr;
      if (pos_ < data_.size) {
        const size_t n = std::min(kFeedChunk, data_.size - pos_);
        if (jbig2_data_in(ctx_, data_.data() + pos_, n) < 0) {
          failed_ = true;
          completed_ = true;
          Fail(error, "cannot decode the JBIG2 data");
        }
        pos_ += n;
        continue;
      }
      // An embedded stream may end without an end-of-page segment.
      jbig2_complete_page(ctx_);
      completed_ = true;
    }
  }

  void Release(Jbig2Image* image) { jbig2_release_page(ctx_, image); }
  bool Failed() const { return failed_; }
  int32_t delivered = 0;  // pages handed out so far

 private:
  bool Fail(std::string* error, const char* fallback) {
    if (!sink_.fatal.empty()) {
      *error = sink_.fatal;
    } else if (!sink_.warning.empty()) {
      *error = sink_.warning;
    } else {
      *error = fallback;
    }
    if (allocator_.used + (size_t{1} << 20) > allocator_.cap) {
      *error += " (decoder memory limit reached)";
    }
    return false;
  }

  const Buffer& data_;
  const Buffer* globals_data_;
  bool embedded_;
  const Jbig2Image* last_ = nullptr;  // compared, never read
  CappedAllocator allocator_;
  MessageSink sink_;
  Jbig2GlobalCtx* globals_ = nullptr;
  Jbig2Ctx* ctx_ = nullptr;
  size_t pos_ = 0;
  bool failed_ = false;
  bool completed_ = false;
};

struct PageEntry {
  uint32_t width = 0;
  uint32_t height = 0;
  PageResolution resolution;
};

// The globals file of an embedded stream: the name with its extension
// replaced by .glob.
std::string GlobalsPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_ext ? path.substr(0, dot) : path) + ".glob";
}

Ref<PageImage> ToPageImage(const Jbig2Image& page, std::string* error) {
  if (page.width > INT32_MAX || page.height > INT32_MAX) {
    *error = "JBIG2 page too large";
    return {};
  }
  Ref<PageImage> image = PageImage::Make(kKindBilevel, static_cast<int32_t>(page.width),
                                         static_cast<int32_t>(page.height), 0, error);
  if (!image) return {};
  for (uint32_t y = 0; y < page.height; ++y) {
    const uint8_t* in = page.data + static_cast<size_t>(y) * page.stride;
    uint8_t* out = image->Row(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < page.width; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
  }
  return image;
}

}  // namespace

struct Jbig2Reader::State {
  Buffer data;
  Buffer globals;
  bool has_globals = false;
  bool embedded = false;
  std::vector<PageEntry> pages;
  std::unique_ptr<DecodeSession> session;  // the pass GetPage continues
  std::string error;

  const PageEntry* Page(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= pages.size()) return nullptr;
    return &pages[static_cast<size_t>(index)];
  }

  std::unique_ptr<DecodeSession> NewSession() {
    std::unique_ptr<DecodeSession> s(
        new (std::nothrow) DecodeSession(data, has_globals ? &globals : nullptr, embedded));
    if (!s) {
      error = "out of memory";
      return {};
    }
    if (!s->Start(&error)) return {};
    return s;
  }
};

Jbig2Reader::Jbig2Reader() : state_(new (std::nothrow) State) {}

Jbig2Reader::~Jbig2Reader() = default;

int32_t Jbig2Reader::Open(const std::string& path) {
  if (!state_) return -1;
  State& s = *state_;
  s.session.reset();
  s.pages.clear();
  s.data = Buffer();
  s.globals = Buffer();
  s.has_globals = false;
  s.error.clear();
  if (!ReadWholeFile(path, kMaxFileBytes, &s.data, &s.error)) return -1;
  s.embedded = s.data.size < sizeof kFileMagic ||
               std::memcmp(s.data.data(), kFileMagic, sizeof kFileMagic) != 0;
  if (s.embedded) {
    const std::string globals_path = GlobalsPath(path);
    if (globals_path != path) {
      if (std::FILE* probe = std::fopen(globals_path.c_str(), "rb")) {
        std::fclose(probe);
        if (!ReadWholeFile(globals_path, kMaxFileBytes, &s.globals, &s.error)) {
          s.error = "cannot read the globals file " + globals_path + ": " + s.error;
          return -1;
        }
        s.has_globals = true;
      }
    }
  }
  const SegmentScan scan = ScanSegments(s.data.data(), s.data.size, s.embedded);
  if (!scan.refused.empty()) {
    s.error = "implausible JBIG2 data: " + scan.refused;
    return -1;
  }
  const std::vector<PageResolution>& resolutions = scan.pages;

  std::unique_ptr<DecodeSession> session = s.NewSession();
  if (!session) return -1;
  std::string reason;
  while (Jbig2Image* image = session->NextPage(&reason)) {
    PageEntry page;
    page.width = image->width;
    page.height = image->height;
    session->Release(image);
    if (s.pages.size() < resolutions.size()) page.resolution = resolutions[s.pages.size()];
    s.pages.push_back(page);
  }
  // A document that breaks after some pages keeps those; one that yields
  // none has nothing to convert.
  if (s.pages.empty()) {
    s.error = session->Failed() ? reason : "the JBIG2 data holds no page";
    return -1;
  }
  return 0;
}

int32_t Jbig2Reader::PageCount() {
  return state_ ? static_cast<int32_t>(state_->pages.size()) : 0;
}

int32_t Jbig2Reader::PageWidth(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  return page ? static_cast<int32_t>(std::min<uint32_t>(page->width, INT32_MAX)) : 0;
}

int32_t Jbig2Reader::PageHeight(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  return page ? static_cast<int32_t>(std::min<uint32_t>(page->height, INT32_MAX)) : 0;
}

double Jbig2Reader::ResolutionX(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  return page ? page->resolution.x : 0;
}

double Jbig2Reader::ResolutionY(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  return page ? page->resolution.y : 0;
}

Ref<PageImage> Jbig2Reader::GetPage(int32_t index, double scale) {
  if (!state_) return {};
  State& s = *state_;
  if (s.pages.empty()) {
    s.error = "no document is open";
    return {};
  }
  if (!s.Page(index)) {
    s.error = "page " + std::to_string(index) + " does not exist";
    return {};
  }
  if (scale != 1.0) {
    s.error = "JBIG2 pages are only delivered at scale 1";
    return {};
  }
  if (!s.session || s.session->delivered > index) {
    s.session.reset();
    s.session = s.NewSession();
    if (!s.session) return {};
  }
  DecodeSession& session = *s.session;
  while (Jbig2Image* image = session.NextPage(&s.error)) {
    const int32_t at = session.delivered++;
    if (at < index) {
      session.Release(image);
      continue;
    }
    Ref<PageImage> page = ToPageImage(*image, &s.error);
    session.Release(image);
    return page;
  }
  if (!session.Failed()) s.error = "the JBIG2 data ended before page " + std::to_string(index);
  s.session.reset();
  return {};
}

std::string Jbig2Reader::LastError() const {
  return state_ ? state_->error : "out of memory";
}

}  // namespace zendry
