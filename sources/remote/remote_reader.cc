#include "sources/remote/remote_reader.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "sources/remote/reader_results.h"

namespace zendry {

using remote::Call;
using remote::ReplyReader;

namespace {

// What the workers of this process may keep, together, of the memory they
// freed (their heaps, their pools and the areas they hand pixels over in),
// so that their next page need not claim it from the system again: a page
// mapped fresh, faulted in and unmapped every time kept the workers in the
// kernel a quarter of their time. It is held outside the pages' budget, so
// it is bounded for all the workers: each claims its share for as long as
// it keeps it, first come first served, and one that finds the rest claimed
// keeps nothing. A share is what a page of a book scanned at 600 dpi leaves
// (its pixels, the reader's buffers and the library's); a worker whose page
// needs more keeps nothing of it, and so does one of a document too short
// to give each worker a few pages.
constexpr uint64_t kAllWorkersKeep = uint64_t{384} << 20;
constexpr uint64_t kWorkerKeep = uint64_t{96} << 20;
constexpr int32_t kPagesEachToKeep = 4;
std::atomic<uint64_t> claimed{0};
std::atomic<int32_t> readers{0};

// The share of a worker that holds `held` and wants one or not; what it
// holds afterwards.
uint64_t ClaimShare(uint64_t held, bool wanted) {
  uint64_t now = claimed.load();
  for (;;) {
    const uint64_t others = now - held;
    const uint64_t share = wanted && others + kWorkerKeep <= kAllWorkersKeep ? kWorkerKeep : 0;
    if (claimed.compare_exchange_weak(now, others + share)) return share;
  }
}

// A reply to `call`: its echo, what `parse` reads, then the reader's reason.
template <class Parse>
bool ReadReply(ReplyReader& reply, Call call, Parse&& parse, std::string* reason) {
  uint8_t echo = 0;
  return reply.Begin() && reply.U8(&echo) &&
         (echo == static_cast<uint8_t>(call) ||
          reply.Fail("the page worker sent garbage (the answer to another call)")) &&
         parse(reply) && reply.String(reason) && reply.End();
}

}  // namespace

RemoteReader::RemoteReader(ReaderKind kind, std::string program, remote::WaitLimits limits)
    : kind_(kind), program_(std::move(program)), limits_(limits) {
  readers.fetch_add(1);
}

RemoteReader::~RemoteReader() {
  claimed.fetch_sub(share_);
  readers.fetch_sub(1);
}

int32_t RemoteReader::Open(const std::string& path) {
  worker_.Stop(std::chrono::milliseconds(0));
  path_ = path;
  page_count_ = 0;
  open_warning_.clear();
  geometry_index_ = -1;
  estimate_index_ = -1;
  if (!StartWorker(&error_)) return -1;
  return 0;
}

// Starts the worker and takes its hello. A worker started again after a
// failure must find the document as the first one did.
bool RemoteReader::StartWorker(std::string* why) {
  // A new area for each worker: nothing a lost one wrote is read. Without
  // one, pixels come over the socket.
  std::string no_area;
  if (!area_.Create(&no_area)) area_.Close();
  if (!worker_.Start(program_, {std::to_string(static_cast<int32_t>(kind_)), path_}, why,
                     area_.Descriptor())) {
    area_.Close();
    return false;
  }
  ReplyReader reply(worker_.Socket(), limits_, &area_);
  remote::Hello hello;
  std::string reason;
  if (!ReadReply(
          reply, Call::kHello, [&](ReplyReader& r) { return remote::Get(r, &hello); }, &reason)) {
    Lost(reply.Error(), reply.Closed());
    *why = error_;
    return false;
  }
  if (hello.status != 0) {
    worker_.Stop();
    *why = reason.empty() ? "unreadable document" : reason;
    return false;
  }
  if (page_count_ == 0) {
    page_count_ = hello.page_count;
    open_warning_ = hello.open_warning;
  } else if (hello.page_count != page_count_) {
    worker_.Stop();
    *why = "the page worker found " + std::to_string(hello.page_count) + " pages, not " +
           std::to_string(page_count_);
    return false;
  }
  return true;
}

void RemoteReader::Lost(const std::string& why, bool closed) {
  // One that closed its end is ending and is reaped; a silent or confused
  // one is not waited for.
  const std::string how =
      worker_.Stop(closed ? std::chrono::seconds(2) : std::chrono::milliseconds(0));
  error_ = why + (how.empty() ? "" : " (" + how + ")");
}

template <class Parse>
bool RemoteReader::Ask(Call call, int32_t index, double scale, Parse&& parse) {
  if (!worker_.Running()) {
    std::string why;
    if (!StartWorker(&why)) {
      error_ = "the page worker could not be started again: " + why;
      return false;
    }
  }
  uint8_t request[remote::kRequestBytes];
  share_ = ClaimShare(share_, page_count_ >= kPagesEachToKeep * readers.load());
  const uint64_t keep = share_;
  remote::EncodeRequest({call, index, scale, keep}, request);
  ReplyReader reply(worker_.Socket(), limits_, &area_);
  if (!remote::SendAll(worker_.Socket(), request, sizeof request)) {
    Lost("the page worker ended", true);
    return false;
  }
  std::string reason;
  const bool read = ReadReply(reply, call, parse, &reason);
  // A page larger than the worker's share keeps nothing of it.
  area_.Release(reply.PixelBytes() > keep ? 0 : keep);
  if (!read) {
    Lost(reply.Error(), reply.Closed());
    return false;
  }
  error_ = std::move(reason);
  return true;
}

int32_t RemoteReader::PageCount() {
  return page_count_;
}

bool RemoteReader::Geometry(int32_t index) {
  if (index == geometry_index_) return true;
  remote::PageGeometry g;
  // A failed call counts as a page of no size: the four getters of a page
  // agree even when a later call would start a new worker.
  const bool ok =
      Ask(Call::kPageInfo, index, 1.0, [&](ReplyReader& r) { return remote::Get(r, &g); });
  if (!ok) g = remote::PageGeometry();
  geometry_index_ = index;
  width_ = g.width;
  height_ = g.height;
  dpi_x_ = g.dpi_x;
  dpi_y_ = g.dpi_y;
  return ok;
}

int32_t RemoteReader::PageWidth(int32_t index) {
  Geometry(index);
  return width_;
}

int32_t RemoteReader::PageHeight(int32_t index) {
  Geometry(index);
  return height_;
}

double RemoteReader::ResolutionX(int32_t index) {
  Geometry(index);
  return dpi_x_;
}

double RemoteReader::ResolutionY(int32_t index) {
  Geometry(index);
  return dpi_y_;
}

Ref<PageImage> RemoteReader::GetPage(int32_t index, double scale) {
  Ref<PageImage> image;
  Ask(Call::kGetPage, index, scale, [&](ReplyReader& r) { return r.Image(&image); });
  return image;
}

// *out takes what the worker's reader left in its own; untouched when the
// worker failed.
template <class T>
bool RemoteReader::AskFlagged(Call call, int32_t index, T* out, bool* answered) {
  bool result = false;
  T got{};
  *answered = Ask(call, index, 1.0,
                  [&](ReplyReader& r) { return r.Bool(&result) && remote::Get(r, &got); });
  if (!*answered) return false;
  *out = std::move(got);
  return result;
}

bool RemoteReader::GetSourceJpeg(int32_t index, SourceJpeg* out) {
  bool answered;
  return AskFlagged(Call::kSourceJpeg, index, out, &answered);
}

bool RemoteReader::GetStoredLayers(int32_t index, StoredLayers* out) {
  bool answered;
  const bool got = AskFlagged(Call::kStoredLayers, index, out, &answered);
  if (!answered) out->damaged = true;
  return got;
}

bool RemoteReader::GetPageText(int32_t index, PageText* out) {
  bool answered;
  return AskFlagged(Call::kPageText, index, out, &answered);
}

bool RemoteReader::GetPageLinks(int32_t index, std::vector<PageLink>* out) {
  bool answered;
  return AskFlagged(Call::kPageLinks, index, out, &answered);
}

std::u16string RemoteReader::PageTitle(int32_t index) {
  std::u16string title;
  Ask(Call::kPageTitle, index, 1.0, [&](ReplyReader& r) { return r.Text16(&title); });
  return title;
}

void RemoteReader::Estimate(int32_t index, bool layers) {
  if (index == estimate_index_ && layers == estimate_layers_) return;
  uint64_t decoding = 0, result = 0;
  if (!Ask(Call::kDecodingBytes, index, layers ? 1.0 : 0.0,
           [&](ReplyReader& r) { return r.U64(&decoding) && r.U64(&result); })) {
    decoding = result = 0;
  }
  constexpr uint64_t kMost = uint64_t{1} << 62;
  estimate_index_ = index;
  estimate_layers_ = layers;
  decoding_bytes_ = static_cast<int64_t>(std::min(decoding, kMost));
  result_bytes_ = static_cast<int64_t>(std::min(result, kMost));
}

int64_t RemoteReader::PageDecodingBytes(int32_t index, bool layers) {
  Estimate(index, layers);
  return decoding_bytes_;
}

int64_t RemoteReader::PageResultBytes(int32_t index, bool layers) {
  Estimate(index, layers);
  return result_bytes_;
}

int64_t RemoteReader::HandOverBytes(int64_t page_bytes) const {
  return estimate_index_ >= 0 && result_bytes_ > 0 ? result_bytes_ : page_bytes;
}

DocumentMetadata RemoteReader::Metadata() {
  DocumentMetadata metadata;
  Ask(Call::kMetadata, 0, 1.0, [&](ReplyReader& r) { return remote::Get(r, &metadata); });
  return metadata;
}

Ref<DocumentReader> OpenInWorker(ReaderKind kind, const std::string& path,
                                 const std::string& program) {
  if (program.empty()) return {};
  Ref<RemoteReader> reader = MakeRef<RemoteReader>(kind, program);
  if (!reader || reader->Open(path) != 0) return {};
  return reader;
}

}  // namespace zendry
