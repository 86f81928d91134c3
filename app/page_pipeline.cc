#include "app/page_pipeline.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/block_pool.h"

namespace zendry {

// What malloc's heaps may keep free between pages: beyond it they are
// trimmed, or their free memory would count against no budget.
constexpr size_t kHeapFreeLimit = size_t{256} << 20;

// A thread's way to the document: a reader of its own, or the shared one
// under its lock.
struct PagePipeline::Reader {
  Ref<PageSource> source;
  std::mutex* lock = nullptr;  // set when `source` is shared
};

namespace {

// Calls into a shared reader happen one at a time.
template <class F>
void WithReader(std::mutex* lock, F&& call) {
  if (!lock) return call();
  std::lock_guard<std::mutex> guard(*lock);
  call();
}

}  // namespace

PagePipeline::PagePipeline(Ref<PageSource> source, int32_t count, const ImagePreparer& preparer,
                           const PipelineOptions& options)
    : source_(std::move(source)),
      count_(source_ ? std::max(count, 0) : 0),
      preparer_(preparer),
      options_(options),
      slots_(std::max(options.threads, 1) + 2),
      held_(static_cast<size_t>(slots_), 0),
      done_(static_cast<size_t>(slots_)) {
  const int32_t workers = std::min(std::max(options_.threads, 1), count_);
  for (int32_t w = 0; w < workers; ++w) {
    try {
      threads_.emplace_back([this, w] { Work(w); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: Next then prepares each page itself
    }
  }
}

PagePipeline::~PagePipeline() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  // What the pages gave back is not needed once the conversion is over.
  TrimBlockPool();
}

int32_t PagePipeline::PeakPagesTaken() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peak_taken_;
}

int64_t PagePipeline::PeakBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peak_bytes_;
}

void PagePipeline::Work(int32_t worker) {
  Reader reader{source_, &shared_reader_lock_};
  bool tried_own = worker == 0;  // the first thread reads through the caller's reader
  for (int32_t index; (index = Take()) >= 0;) {
    // Opened only once there is a page to read: a short document leaves
    // most threads idle, and their readers unopened.
    if (!tried_own) {
      tried_own = true;
      if (Ref<PageSource> own = source_->OpenAnother(); own && own->PageCount() == count_) {
        reader = Reader{std::move(own), nullptr};
      }
    }
    PreparedPage page = Prepare(reader, index);
    if (!Admit(index, -1)) return;  // stopped during the page
    Finish(index, std::move(page));
  }
}

int32_t PagePipeline::Take() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return stop_ || taken_ >= count_ || taken_ - handed_ < slots_; });
  if (stop_ || taken_ >= count_) return -1;
  peak_taken_ = std::max(peak_taken_, taken_ + 1 - handed_);
  return taken_++;
}

bool PagePipeline::Admit(int32_t index, int64_t bytes) {
  std::unique_lock<std::mutex> guard(lock_);
  if (bytes < 0) return !stop_;
  changed_.wait(guard, [&] {
    return stop_ ||
           (admitted_ == index && (bytes_ == 0 || bytes_ + bytes <= options_.memory_bytes));
  });
  if (stop_) return false;
  held_[static_cast<size_t>(index % slots_)] = bytes;
  bytes_ += bytes;
  peak_bytes_ = std::max(peak_bytes_, bytes_);
  ++admitted_;
  guard.unlock();
  changed_.notify_all();
  return true;
}

bool PagePipeline::Grow(int32_t index, int64_t bytes) {
  std::unique_lock<std::mutex> guard(lock_);
  int64_t& held = held_[static_cast<size_t>(index % slots_)];
  // The page the caller waits for never waits: the pages after it cannot
  // give their bytes back before it is handed out.
  changed_.wait(guard, [&] {
    return stop_ || bytes <= held || index == handed_ ||
           bytes_ - held + bytes <= options_.memory_bytes;
  });
  if (stop_) return false;
  bytes_ += bytes - held;
  held = bytes;
  peak_bytes_ = std::max(peak_bytes_, bytes_);
  guard.unlock();
  changed_.notify_all();
  return true;
}

void PagePipeline::Finish(int32_t index, PreparedPage page) {
  const int64_t bytes = page.HeldBytes();
  {
    // Under one lock with the hand-over: once the page is there, Next may
    // take it and drop its bytes, which a later count would bring back.
    std::lock_guard<std::mutex> guard(lock_);
    const size_t slot = static_cast<size_t>(index % slots_);
    bytes_ += bytes - held_[slot];
    held_[slot] = bytes;
    peak_bytes_ = std::max(peak_bytes_, bytes_);
    done_[slot] = std::move(page);
  }
  changed_.notify_all();
}

PreparedPage PagePipeline::Prepare(Reader& reader, int32_t index) {
  ReadPage page;
  int64_t decoding = 0;
  WithReader(reader.lock, [&] {
    reader.source->GetPageInfo(index, &page.info);
    decoding = reader.source->PageDecodingBytes(index, options_.read.layers);
  });
  // A reader in another process decodes there, then hands its own copy of
  // the image over: at its peak it holds one or the other beside ours.
  const int64_t image = PageReadBytes(page.info, options_.read);
  const int64_t elsewhere = std::max(decoding, reader.source->HandOverBytes(image));
  if (!Admit(index, PageReadBytes(page.info, options_.read, elsewhere))) return {};
  WithReader(reader.lock, [&] { ReadPageContent(*reader.source, index, options_.read, &page); });
  // The estimate was the most a page of its size can take; most take less,
  // but what their preparation adds is known only now.
  if (!Grow(index, ReadPageBytes(page) + PreparationBytes(page, preparer_))) return {};
  PreparedPage prepared = PreparePage(std::move(page), preparer_);
  TrimFreeHeap(kHeapFreeLimit);
  return prepared;
}

PreparedPage PagePipeline::Next() {
  if (handed_ >= count_) return {};
  const int32_t index = handed_;
  const size_t slot = static_cast<size_t>(index % slots_);
  if (threads_.empty()) {
    Reader reader{source_, nullptr};
    {
      std::lock_guard<std::mutex> guard(lock_);
      taken_ = index + 1;
    }
    PreparedPage page = Prepare(reader, index);
    std::lock_guard<std::mutex> guard(lock_);
    bytes_ -= held_[slot];
    held_[slot] = 0;
    ++handed_;
    return page;
  }
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] { return done_[slot].has_value(); });
  PreparedPage page = std::move(*done_[slot]);
  done_[slot].reset();
  bytes_ -= held_[slot];
  held_[slot] = 0;
  ++handed_;
  guard.unlock();
  changed_.notify_all();
  return page;
}

}  // namespace zendry
