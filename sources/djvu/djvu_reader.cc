// DjVu pages through ddjvuapi. What is hard here is the library's
// asynchronous model: every answer arrives on a message queue fed by
// decoding threads, and a job that fails may say so only through its
// status. So every wait is for a message or a status change, never a spin;
// each wait also ends at a deadline, and a job that has not finished by
// then is stopped and reported as failed. Error messages are drained from
// the queue into the reason of the call that is running; nothing is printed.
//
// Sizes come from the page's INFO chunk before the page is decoded, so a
// claimed giant is refused before the decoder allocates for it. Colour pages
// are rendered straight into the page image's rows.
//
// The outline is copied out of its s-expression once, iteratively and at
// most 256 levels deep, into a table that the cursor and its items share.
#include "sources/djvu/djvu_reader.h"

#include <libdjvu/ddjvuapi.h>
#include <libdjvu/miniexp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace zendry {

namespace {

constexpr double kDefaultDpi = 300.0;
constexpr int kMaxOutlineDepth = 256;
// Far beyond any real table of contents; bounds a crafted outline's table.
constexpr size_t kMaxOutlineEntries = size_t{1} << 20;
// Generous: the largest pages of real books decode in a few seconds.
constexpr auto kWaitLimit = std::chrono::seconds(60);
// A safety net only: every state change we wait for also posts a message.
constexpr auto kRecheckPeriod = std::chrono::milliseconds(200);
// How long a failure's error message may trail its status.
constexpr auto kErrorGrace = std::chrono::milliseconds(500);

// The library calls back from its decoding threads whenever it posts a
// message; the callback may call nothing of the library, so it only wakes
// whoever waits. One process-wide notifier: a reader may be destroyed while
// a decoding thread still holds the closure.
struct Notifier {
  std::mutex mutex;
  std::condition_variable posted_cv;
  uint64_t posted = 0;
};

Notifier& GlobalNotifier() {
  static Notifier notifier;
  return notifier;
}

void OnMessagePosted(ddjvu_context_t*, void*) {
  Notifier& n = GlobalNotifier();
  {
    std::lock_guard<std::mutex> lock(n.mutex);
    ++n.posted;
  }
  n.posted_cv.notify_all();
}

uint64_t PostedCount() {
  Notifier& n = GlobalNotifier();
  std::lock_guard<std::mutex> lock(n.mutex);
  return n.posted;
}

// Blocks until a message is posted after `seen` or `until` passes.
void WaitForMessage(uint64_t seen, std::chrono::steady_clock::time_point until) {
  Notifier& n = GlobalNotifier();
  std::unique_lock<std::mutex> lock(n.mutex);
  n.posted_cv.wait_until(lock, until, [&] { return n.posted != seen; });
}

struct ContextRelease {
  void operator()(ddjvu_context_t* c) const { ddjvu_context_release(c); }
};
struct DocumentRelease {
  void operator()(ddjvu_document_t* d) const { ddjvu_document_release(d); }
};
struct PageRelease {
  void operator()(ddjvu_page_t* p) const { ddjvu_page_release(p); }
};
struct FormatRelease {
  void operator()(ddjvu_format_t* f) const { ddjvu_format_release(f); }
};
using ContextHandle = std::unique_ptr<ddjvu_context_t, ContextRelease>;
using DocumentHandle = std::unique_ptr<ddjvu_document_t, DocumentRelease>;
using PageHandle = std::unique_ptr<ddjvu_page_t, PageRelease>;
using FormatHandle = std::unique_ptr<ddjvu_format_t, FormatRelease>;

// Keeps an s-expression of the document alive while it is walked.
class ExpressionHold {
 public:
  ExpressionHold(ddjvu_document_t* doc, miniexp_t expr) : doc_(doc), expr_(expr) {}
  ~ExpressionHold() {
    if (expr_ != miniexp_nil && expr_ != miniexp_dummy) ddjvu_miniexp_release(doc_, expr_);
  }
  ExpressionHold(const ExpressionHold&) = delete;
  ExpressionHold& operator=(const ExpressionHold&) = delete;

 private:
  ddjvu_document_t* doc_;
  miniexp_t expr_;
};

// DjVuLibre prefixes its messages with a code such as "[1-11711] ".
std::string WithoutCode(const char* message) {
  const char* p = message;
  if (*p == '[') {
    const char* end = std::strchr(p, ']');
    if (end && end[1] == ' ') p = end + 2;
  }
  return p;
}

double SaneDpi(int dpi) {
  return dpi > 0 ? static_cast<double>(dpi) : kDefaultDpi;
}

struct PageEntry {
  enum Status { kUnknown, kKnown, kFailed } status = kUnknown;
  int32_t width = 0;  // as seen, after rotation
  int32_t height = 0;
  double dpi = kDefaultDpi;
  std::string failure;
};

class DjvuOutlineItem final : public OutlineItem {
 public:
  DjvuOutlineItem(int32_t id, int32_t page, std::u16string title)
      : id_(id), page_(page), title_(std::move(title)) {}
  int32_t PageIndex() const override { return page_; }
  int32_t Identifier() const override { return id_; }
  std::u16string Title() const override { return title_; }

 private:
  int32_t id_;
  int32_t page_;
  std::u16string title_;
};

// Node 0 is the root, which is no entry; an entry's identifier is its node
// index, so identifiers stay valid for as long as the cursor lives.
struct OutlineNode {
  int32_t parent = -1;
  int32_t position = 0;  // among the parent's children
  std::vector<int32_t> children;
  Ref<OutlineItem> item;  // the same object every time it is asked for
};

class DjvuOutline final : public ReaderOutline {
 public:
  explicit DjvuOutline(std::vector<OutlineNode> nodes) : nodes_(std::move(nodes)) {}

  int32_t MoveToRoot() override {
    current_ = 0;
    return 0;
  }
  int32_t MoveToParent() override {
    const int32_t parent = Node().parent;
    if (parent < 0) return 1;
    current_ = parent;
    return 0;
  }
  int32_t HasNoChildren() override { return Node().children.empty() ? 1 : 0; }
  int32_t MoveToFirstChild() override {
    if (Node().children.empty()) return 1;
    current_ = Node().children.front();
    return 0;
  }
  int32_t MoveToNextSibling() override {
    const OutlineNode& node = Node();
    if (node.parent < 0) return 1;
    const std::vector<int32_t>& siblings = nodes_[node.parent].children;
    const size_t next = static_cast<size_t>(node.position) + 1;
    if (next >= siblings.size()) return 1;
    current_ = siblings[next];
    return 0;
  }
  Ref<OutlineItem> CurrentItem() override { return Node().item; }
  Ref<OutlineItem> ItemById(int32_t identifier) override {
    if (identifier <= 0 || static_cast<size_t>(identifier) >= nodes_.size()) return {};
    return nodes_[identifier].item;
  }

 private:
  const OutlineNode& Node() const { return nodes_[current_]; }

  std::vector<OutlineNode> nodes_;
  int32_t current_ = 0;
};

std::u16string ExpressionText(miniexp_t expr) {
  const char* text = nullptr;
  if (!miniexp_stringp(expr)) return {};
  const size_t length = miniexp_to_lstr(expr, &text);
  return text ? Utf8ToUtf16(text, length) : std::u16string();
}

}  // namespace

std::u16string Utf8ToUtf16(const char* text, size_t length) {
  std::u16string out;
  out.reserve(length);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // The length and the allowed range of the second byte exclude overlong
    // forms, surrogates and values above U+10FFFF (Unicode table 3-7).
    int extra = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      const unsigned char c = j < length ? s[j] : 0;
      const unsigned char min = k == 0 ? lo : 0x80;
      const unsigned char max = k == 0 ? hi : 0xBF;
      if (j >= length || c < min || c > max) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    i = j;  // past the longest valid prefix, so one U+FFFD per bad sequence
    if (!ok) {
      out.push_back(u'\uFFFD');
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

struct DjvuReader::State {
  ContextHandle context;
  DocumentHandle document;
  std::vector<PageEntry> pages;
  std::string error;
  std::string library_error;  // the first error message since the last reset

  // Takes every queued message; errors become the reason of the running call.
  void Drain() {
    ddjvu_context_t* ctx = context.get();
    while (const ddjvu_message_t* msg = ddjvu_message_peek(ctx)) {
      if (msg->m_any.tag == DDJVU_ERROR && library_error.empty() && msg->m_error.message) {
        library_error = WithoutCode(msg->m_error.message);
      }
      ddjvu_message_pop(ctx);
    }
  }

  // Handles messages until done() holds; false when the deadline passes.
  template <class Done>
  bool Pump(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
      // Read before draining, so that a message posted meanwhile wakes us.
      const uint64_t seen = PostedCount();
      Drain();
      if (done()) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      WaitForMessage(seen, std::min(deadline, now + kRecheckPeriod));
    }
  }

  // Waits for a job to end; false when it failed, was stopped or timed out.
  bool RunJob(ddjvu_job_t* job) {
    const bool ended = Pump([&] { return ddjvu_job_status(job) >= DDJVU_JOB_OK; });
    if (!ended) {
      ddjvu_job_stop(job);
      library_error = "timed out after " + std::to_string(kWaitLimit.count()) + " s";
      return false;
    }
    if (ddjvu_job_status(job) == DDJVU_JOB_OK) return true;
    AwaitErrorMessage();
    return false;
  }

  // A failure's status may be set before its error message is posted; the
  // message belongs to this call, not to the next one.
  void AwaitErrorMessage() {
    const auto until = std::chrono::steady_clock::now() + kErrorGrace;
    for (;;) {
      const uint64_t seen = PostedCount();
      Drain();
      if (!library_error.empty() || std::chrono::steady_clock::now() >= until) return;
      WaitForMessage(seen, until);
    }
  }

  // Starts a call's reason afresh; messages left from earlier calls are not its own.
  void BeginCall() {
    Drain();
    library_error.clear();
  }

  std::string Reason(const std::string& fallback) const {
    return library_error.empty() ? fallback : fallback + ": " + library_error;
  }

  PageEntry* Page(int32_t index) {
    if (!document || index < 0 || static_cast<size_t>(index) >= pages.size()) return nullptr;
    PageEntry& page = pages[static_cast<size_t>(index)];
    if (page.status == PageEntry::kUnknown) ReadInfo(index, &page);
    return &page;
  }

  // Reads the page's INFO chunk without decoding the page.
  void ReadInfo(int32_t index, PageEntry* page) {
    BeginCall();
    ddjvu_pageinfo_t info{};
    ddjvu_status_t status = DDJVU_JOB_NOTSTARTED;
    const bool ended = Pump([&] {
      status = ddjvu_document_get_pageinfo(document.get(), index, &info);
      return status >= DDJVU_JOB_OK;
    });
    const std::string where = "page " + std::to_string(index + 1);
    if (!ended) {
      page->status = PageEntry::kFailed;
      page->failure = where + ": timed out reading its information";
      return;
    }
    if (status != DDJVU_JOB_OK || info.width <= 0 || info.height <= 0) {
      page->status = PageEntry::kFailed;
      if (status != DDJVU_JOB_OK) AwaitErrorMessage();
      page->failure =
          status == DDJVU_JOB_OK ? where + " has no valid size" : Reason("cannot read " + where);
      return;
    }
    page->status = PageEntry::kKnown;
    // Already as seen: the library swaps the sides of a page turned by 90°.
    page->width = info.width;
    page->height = info.height;
    page->dpi = SaneDpi(info.dpi);
  }

  Ref<PageImage> Render(int32_t index);
  bool RenderPage(ddjvu_page_t* page, ddjvu_render_mode_t mode, ddjvu_format_style_t style,
                  PageImage* image);
  Ref<ReaderOutline> BuildOutline();
  int32_t ResolveTarget(miniexp_t target, const std::unordered_map<std::string, int32_t>& named);
};

DjvuReader::DjvuReader() : state_(new (std::nothrow) State) {}

DjvuReader::~DjvuReader() = default;

int32_t DjvuReader::Open(const std::string& path) {
  if (!state_) return -1;
  State& s = *state_;
  s.document.reset();
  s.pages.clear();
  s.error.clear();
  if (!s.context) {
    s.context.reset(ddjvu_context_create("zendry"));
    if (!s.context) {
      s.error = "cannot create a DjVu decoding context";
      return -1;
    }
    ddjvu_message_set_callback(s.context.get(), OnMessagePosted, nullptr);
    // Pages are decoded once each; a large cache would only hold memory.
    ddjvu_cache_set_size(s.context.get(), 1 << 20);
  }
  s.BeginCall();
  s.document.reset(ddjvu_document_create_by_filename_utf8(s.context.get(), path.c_str(), 1));
  if (!s.document) {
    s.Drain();
    s.error = s.Reason("cannot open DjVu file " + path);
    return -1;
  }
  if (!s.RunJob(ddjvu_document_job(s.document.get()))) {
    s.error = s.Reason("cannot read DjVu document " + path);
    s.document.reset();
    return -1;
  }
  const int pages = ddjvu_document_get_pagenum(s.document.get());
  if (pages <= 0) {
    s.error = "the DjVu document has no pages";
    s.document.reset();
    return -1;
  }
  s.pages.resize(static_cast<size_t>(pages));
  return 0;
}

int32_t DjvuReader::PageCount() {
  return state_ ? static_cast<int32_t>(state_->pages.size()) : 0;
}

int32_t DjvuReader::PageWidth(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  return page ? page->width : 0;
}

int32_t DjvuReader::PageHeight(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  return page ? page->height : 0;
}

double DjvuReader::ResolutionX(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  return page ? page->dpi : 0;
}

double DjvuReader::ResolutionY(int32_t index) {
  return ResolutionX(index);
}

Ref<PageImage> DjvuReader::GetPage(int32_t index, double scale) {
  if (!state_) return {};
  State& s = *state_;
  if (!s.document) {
    s.error = "no document is open";
    return {};
  }
  if (index < 0 || static_cast<size_t>(index) >= s.pages.size()) {
    s.error = "page " + std::to_string(index) + " does not exist";
    return {};
  }
  if (scale != 1.0) {
    s.error = "DjVu pages are only delivered at scale 1";
    return {};
  }
  return s.Render(index);
}

Ref<PageImage> DjvuReader::State::Render(int32_t index) {
  const PageEntry* entry = Page(index);
  if (entry->status == PageEntry::kFailed) {
    error = entry->failure;
    return {};
  }
  // The smallest image the page can give (one byte a pixel) must fit the
  // limits before the decoder allocates anything for it.
  const std::string where = "page " + std::to_string(index + 1);
  if (entry->width > kMaxImageSide || entry->height > kMaxImageSide ||
      int64_t{entry->width} * entry->height > kMaxImageBytes) {
    error = where + " is too large: " + std::to_string(entry->width) + "x" +
            std::to_string(entry->height) + " pixels";
    return {};
  }
  BeginCall();
  PageHandle page(ddjvu_page_create_by_pageno(document.get(), index));
  if (!page) {
    Drain();
    error = Reason("cannot decode " + where);
    return {};
  }
  if (!RunJob(ddjvu_page_job(page.get()))) {
    error = Reason("cannot decode " + where);
    return {};
  }
  const int width = ddjvu_page_get_width(page.get());
  const int height = ddjvu_page_get_height(page.get());
  if (width != entry->width || height != entry->height) {
    error = where + ": decoded size " + std::to_string(width) + "x" + std::to_string(height) +
            " differs from its information chunk";
    return {};
  }
  if (ddjvu_page_get_type(page.get()) == DDJVU_PAGETYPE_BITONAL) {
    Ref<PageImage> image = PageImage::Make(kKindBilevel, width, height, 0, &error);
    if (!image) return {};
    if (RenderPage(page.get(), DDJVU_RENDER_MASKONLY, DDJVU_FORMAT_GREY8, image.get())) {
      return image;
    }
    // A mask-only render that gives nothing means the page has no mask after
    // all; its colour rendering below decides.
  }
  Ref<PageImage> image = PageImage::Make(kKindBgr, width, height, 0, &error);
  if (!image) return {};
  if (!RenderPage(page.get(), DDJVU_RENDER_COLOR, DDJVU_FORMAT_BGR24, image.get())) {
    Drain();
    error = Reason(where + " has no image data to render");
    return {};
  }
  return image;
}

// Renders the whole page into `image`'s rows. A mask is rendered as grey
// bytes (0 for ink), which the library writes faster than packed bits and
// which need only one in-place pass to become mask bytes (1 for ink). One
// call for the whole page: rendering in bands would save the library's
// full-page pixmap, but its scaling of colour layers is not exact at band
// edges.
bool DjvuReader::State::RenderPage(ddjvu_page_t* page, ddjvu_render_mode_t mode,
                                   ddjvu_format_style_t style, PageImage* image) {
  FormatHandle format(ddjvu_format_create(style, 0, nullptr));
  if (!format) return false;
  ddjvu_format_set_row_order(format.get(), 1);
  ddjvu_format_set_y_direction(format.get(), 1);
  const int32_t width = image->Width();
  const int32_t height = image->Height();
  const ddjvu_rect_t rect{0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height)};
  if (!ddjvu_page_render(page, mode, &rect, &rect, format.get(),
                         static_cast<unsigned long>(image->Stride()),
                         reinterpret_cast<char*>(image->Pixels()))) {
    return false;
  }
  if (style == DDJVU_FORMAT_GREY8 && image->Kind() == kKindBilevel) {
    // Ink is a grey below 128: a clear top bit, turned into 1 eight at a time.
    constexpr uint64_t kLowBits = 0x0101010101010101u;
    const int32_t whole = width / 8;
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = image->Row(y);
      for (int32_t i = 0; i < whole; ++i) {
        uint64_t v;
        std::memcpy(&v, row + 8 * i, 8);
        v = (~v >> 7) & kLowBits;
        std::memcpy(row + 8 * i, &v, 8);
      }
      for (int32_t x = whole * 8; x < width; ++x) row[x] = row[x] < 128 ? 1 : 0;
    }
  }
  return true;
}

Ref<ReaderOutline> DjvuReader::Outline() {
  if (!state_ || !state_->document) return {};
  return state_->BuildOutline();
}

Ref<ReaderOutline> DjvuReader::State::BuildOutline() {
  ddjvu_document_t* doc = document.get();
  BeginCall();
  miniexp_t outline = miniexp_dummy;
  const bool ended = Pump([&] {
    outline = ddjvu_document_get_outline(doc);
    return outline != miniexp_dummy;
  });
  if (!ended) return {};
  ExpressionHold hold(doc, outline);
  if (!miniexp_consp(outline) || miniexp_car(outline) != miniexp_symbol("bookmarks")) return {};

  // Page identifiers and file names, for "#name" targets.
  std::unordered_map<std::string, int32_t> named;
  const int files = ddjvu_document_get_filenum(doc);
  for (int f = 0; f < files; ++f) {
    ddjvu_fileinfo_t info{};
    if (ddjvu_document_get_fileinfo(doc, f, &info) != DDJVU_JOB_OK) continue;
    if (info.type != 'P' || info.pageno < 0) continue;
    if (info.id) named.emplace(info.id, info.pageno);
    if (info.name) named.emplace(info.name, info.pageno);
  }

  std::vector<OutlineNode> nodes(1);
  struct Frame {
    miniexp_t rest;  // entries still to visit at this level
    int32_t parent;
    int depth;
  };
  std::vector<Frame> stack{{miniexp_cdr(outline), 0, 1}};
  while (!stack.empty() && nodes.size() < kMaxOutlineEntries) {
    Frame& frame = stack.back();
    if (!miniexp_consp(frame.rest)) {
      stack.pop_back();
      continue;
    }
    const miniexp_t entry = miniexp_car(frame.rest);
    frame.rest = miniexp_cdr(frame.rest);
    // An entry is (title target child...); anything else is not one.
    if (!miniexp_consp(entry)) continue;
    const int32_t parent = frame.parent;
    const int depth = frame.depth;
    const int32_t id = static_cast<int32_t>(nodes.size());
    const miniexp_t after_title = miniexp_cdr(entry);
    OutlineNode node;
    node.parent = parent;
    node.position = static_cast<int32_t>(nodes[parent].children.size());
    node.item = MakeRef<DjvuOutlineItem>(id, ResolveTarget(miniexp_car(after_title), named),
                                         ExpressionText(miniexp_car(entry)));
    if (!node.item) return {};
    nodes[parent].children.push_back(id);
    nodes.push_back(std::move(node));
    // `frame` may dangle from here on.
    const miniexp_t children = miniexp_cdr(after_title);
    if (depth < kMaxOutlineDepth && miniexp_consp(children)) {
      stack.push_back({children, id, depth + 1});
    }
  }
  if (nodes.front().children.empty()) return {};
  return MakeRef<DjvuOutline>(std::move(nodes));
}

// "#N" is the one-based page N; "#name" a page identifier or file name.
// External links and pages that do not exist point at none.
int32_t DjvuReader::State::ResolveTarget(miniexp_t target,
                                         const std::unordered_map<std::string, int32_t>& named) {
  const char* text = nullptr;
  if (!miniexp_stringp(target)) return -1;
  const size_t length = miniexp_to_lstr(target, &text);
  if (!text || length < 2 || text[0] != '#') return -1;
  const std::string name(text + 1, length - 1);
  if (name.size() <= 9 &&
      std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    long number = 0;
    for (char c : name) number = number * 10 + (c - '0');
    if (number >= 1 && number <= static_cast<long>(pages.size())) {
      return static_cast<int32_t>(number - 1);
    }
  }
  const auto found = named.find(name);
  if (found != named.end() && found->second < static_cast<int32_t>(pages.size())) {
    return found->second;
  }
  return -1;
}

std::string DjvuReader::LastError() const {
  return state_ ? state_->error : "out of memory";
}

}  // namespace zendry
