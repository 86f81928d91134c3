// libjbig2dec fed segment by segment. What is hard: the library reports
// through a callback (and would print without one), allocates as much as a
// crafted stream asks for, and keeps every page it has decoded until its
// context ends, so a long document would grow without bound. So all
// contexts allocate through one capped allocator, the segments shared by
// all pages go once into a globals context (the form PDF's embedded streams
// take), and a run of pages is ended once it holds more than a few pages'
// worth: the next page starts a new run at its own segments, which need
// nothing but the shared ones (T.88 7.3.1). The same lets a page be decoded
// without the pages before it, and a page that fails cost no other.
#include "sources/jbig2/jbig2_page_decoder.h"

#include <jbig2.h>

#include <cstddef>
#undef inline

#include <cstdlib>
#include <new>

namespace zendry {

namespace {

// What a run may keep of pages it has delivered before it is ended.
constexpr size_t kRetainedBytes = size_t{32} << 20;

// Each block carries its size in front, so that frees and reallocations
// keep the total exact.
struct alignas(std::max_align_t) BlockHead {
  size_t size;
};

struct CappedAllocator {
  Jbig2Allocator base;  // first, so that the library's pointer is ours
  size_t used = 0;
  size_t cap = 0;
  uint64_t refusals = 0;  // requests the cap turned down
};

void* CappedAlloc(Jbig2Allocator* a, size_t size) {
  auto* self = reinterpret_cast<CappedAllocator*>(a);
  if (size > self->cap - self->used) {
    ++self->refusals;
    return nullptr;
  }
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
  if (size > old && size - old > self->cap - self->used) {
    ++self->refusals;
    return nullptr;
  }
  auto* moved = static_cast<BlockHead*>(std::realloc(head, sizeof(BlockHead) + size));
  if (!moved) return nullptr;
  self->used = self->used - old + size;
  moved->size = size;
  return moved + 1;
}

struct MessageSink {
  std::string fatal;    // the first: later ones tend to be its consequences
  std::string warning;  // the latest

  std::string Reason(const char* fallback) const {
    return !fatal.empty() ? fatal : !warning.empty() ? warning : fallback;
  }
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

bool Feed(Jbig2Ctx* ctx, const uint8_t* bytes, const Jbig2SegmentSpan& s) {
  return jbig2_data_in(ctx, bytes + s.header, s.header_size) >= 0 &&
         (s.data_size == 0 || jbig2_data_in(ctx, bytes + s.data, s.data_size) >= 0);
}

// Pages in order from one page on, the shared segments left out. Not
// movable: the context holds the address of its sink.
class PageRun {
 public:
  PageRun(const Jbig2Source& source, Jbig2WalkPosition start, int32_t first)
      : source_(source),
        walk_(source.stream, source.stream_size, source.embedded, start),
        next_index_(first) {}
  PageRun(const PageRun&) = delete;
  PageRun& operator=(const PageRun&) = delete;

  ~PageRun() {
    ReleaseHeld();
    if (ctx_) jbig2_ctx_free(ctx_);
  }

  bool Start(Jbig2Allocator* allocator, Jbig2GlobalCtx* shared) {
    ctx_ = jbig2_ctx_new(allocator, JBIG2_OPTIONS_EMBEDDED, shared, OnMessage, &sink_);
    return ctx_ != nullptr;
  }

  // The next page, held until the next call; none when it cannot be
  // decoded, with the reason in *error. A failure ends the run.
  Jbig2Image* Next(std::string* error) {
    ReleaseHeld();
    for (;;) {
      if (Jbig2Image* image = jbig2_page_out(ctx_)) {
        // Completing the page that was handed out last hands it out again;
        // the page keeps its own reference, so the pointer is still unique.
        if (image == last_) {
          jbig2_release_page(ctx_, image);
          continue;
        }
        last_ = held_ = image;
        if (!FeedTrailingRegions()) {
          failed_ = true;
          *error = sink_.Reason("a region after the end of the page cannot be decoded");
          return nullptr;
        }
        ++next_index_;
        return image;
      }
      if (ended_) {
        failed_ = true;
        *error = sink_.Reason("the JBIG2 data ends before the page is complete");
        return nullptr;
      }
      Jbig2SegmentSpan s;
      if (!walk_.Next(&s)) {
        ended_ = true;
        if (!walk_.Damage().empty()) {
          failed_ = true;
          *error = walk_.Damage();
          return nullptr;
        }
        // An embedded stream may end without an end-of-page segment.
        jbig2_complete_page(ctx_);
        continue;
      }
      const Jbig2PageTracker::Role role = tracker_.Take(s);
      if (role == Jbig2PageTracker::kShared || role == Jbig2PageTracker::kLeftOut) continue;
      // Data that fails to decode ends the run; a page it completed
      // before failing is still handed out.
      if (!Feed(ctx_, source_.stream, s)) ended_ = true;
    }
  }

  int32_t NextIndex() const { return next_index_; }
  bool Failed() const { return failed_; }
  size_t start_used = 0;  // the allocator's total when the run began

 private:
  // Regions that follow a page's end are drawn onto it still (they carry
  // its page association); the page is handed out after them.
  bool FeedTrailingRegions() {
    for (;;) {
      Jbig2SegmentWalk peek = walk_;
      Jbig2PageTracker tracker = tracker_;
      Jbig2SegmentSpan s;
      if (!peek.Next(&s) || tracker.Take(s) != Jbig2PageTracker::kTrailing) return true;
      walk_ = peek;
      tracker_ = tracker;
      if (!Feed(ctx_, source_.stream, s)) return false;
    }
  }

  void ReleaseHeld() {
    if (held_) jbig2_release_page(ctx_, held_);
    held_ = nullptr;
  }

  const Jbig2Source& source_;
  Jbig2SegmentWalk walk_;
  Jbig2PageTracker tracker_;
  int32_t next_index_;
  MessageSink sink_;
  Jbig2Ctx* ctx_ = nullptr;
  Jbig2Image* held_ = nullptr;
  const Jbig2Image* last_ = nullptr;  // compared, never read
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace

struct Jbig2PageDecoder::Impl {
  Jbig2Source source;
  CappedAllocator allocator;  // before every context, which uses it to the end
  MessageSink shared_sink;
  Jbig2GlobalCtx* shared = nullptr;
  bool shared_tried = false;
  std::string shared_error;
  std::unique_ptr<PageRun> run;

  ~Impl() {
    run.reset();
    if (shared) jbig2_global_ctx_free(shared);
  }

  // The globals file and the stream's shared segments, decoded once. A
  // failure is kept: pages that need none of it still decode.
  void DecodeShared() {
    if (shared_tried) return;
    shared_tried = true;
    if (!source.globals_size && !source.has_shared_segments) return;
    Jbig2Ctx* ctx =
        jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, nullptr, OnMessage, &shared_sink);
    if (!ctx) {
      shared_error = "cannot create a JBIG2 decoder";
      return;
    }
    bool ok = true;
    Jbig2SegmentSpan s;
    Jbig2SegmentWalk globals(source.globals, source.globals_size, true);
    while (ok && globals.Next(&s)) ok = Feed(ctx, source.globals, s);
    if (ok && !globals.Damage().empty()) {
      ok = false;
      shared_error = "the globals file: " + globals.Damage();
    }
    Jbig2SegmentWalk stream(source.stream, source.stream_size, source.embedded);
    Jbig2PageTracker tracker;
    while (ok && stream.Next(&s)) {
      if (tracker.Take(s) == Jbig2PageTracker::kShared) ok = Feed(ctx, source.stream, s);
    }
    if (!ok && shared_error.empty()) shared_error = shared_sink.Reason("cannot be decoded");
    shared = jbig2_make_global_ctx(ctx);  // takes over ctx
    if (!shared) {
      jbig2_ctx_free(ctx);
      if (shared_error.empty()) shared_error = "cannot keep them";
    }
  }

  std::string Explain(std::string reason, uint64_t refusals_before) const {
    if (allocator.refusals > refusals_before) {
      reason += " (the decoder reached its memory limit of " + std::to_string(allocator.cap >> 20) +
                " MiB for this document)";
    }
    if (!shared_error.empty()) {
      reason += " (the segments shared by all pages could not be decoded: " + shared_error + ")";
    }
    return reason;
  }
};

Jbig2PageDecoder::Jbig2PageDecoder(const Jbig2Source& source, size_t memory_cap)
    : impl_(new (std::nothrow) Impl) {
  if (!impl_) return;
  impl_->source = source;
  impl_->allocator.base = {CappedAlloc, CappedFree, CappedRealloc};
  impl_->allocator.cap = memory_cap;
}

Jbig2PageDecoder::~Jbig2PageDecoder() = default;

size_t Jbig2PageDecoder::MemoryCap() const {
  return impl_ ? impl_->allocator.cap : 0;
}

bool Jbig2PageDecoder::Decode(int32_t index, Jbig2WalkPosition start, Jbig2Bitmap* out,
                              std::string* error) {
  if (!impl_) {
    *error = "out of memory";
    return false;
  }
  Impl& d = *impl_;
  const uint64_t refusals = d.allocator.refusals;
  d.DecodeShared();
  std::unique_ptr<PageRun>& run = d.run;
  if (run && (run->NextIndex() != index || run->Failed() ||
              d.allocator.used > run->start_used + kRetainedBytes)) {
    run.reset();
  }
  if (!run) {
    run.reset(new (std::nothrow) PageRun(d.source, start, index));
    if (!run || !run->Start(&d.allocator.base, d.shared)) {
      run.reset();
      *error = d.Explain("cannot create a JBIG2 decoder", refusals);
      return false;
    }
    run->start_used = d.allocator.used;
  }
  const Jbig2Image* image = run->Next(error);
  if (!image) {
    *error = d.Explain(*error, refusals);
    run.reset();
    return false;
  }
  *out = {image->width, image->height, image->stride, image->data};
  return true;
}

}  // namespace zendry
