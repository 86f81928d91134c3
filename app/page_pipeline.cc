#include "app/page_pipeline.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/block_pool.h"

namespace zendry {

// What malloc's heaps may keep free between pages: beyond it they are
// trimmed, or their free memory would count against no budget.
constexpr size_t kHeapFreeLimit = size_t{128} << 20;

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

namespace {

// Throws when none can be had, as the threads' vectors do: the job's
// border turns it into a clean failure.
Ref<MemoryBudget> BudgetOf(const PipelineOptions& options) {
  if (options.budget) return options.budget;
  return Ref<MemoryBudget>::Adopt(new MemoryBudget(options.memory_bytes));
}

}  // namespace

PagePipeline::PagePipeline(Ref<PageSource> source, int32_t count, const ImagePreparer& preparer,
                           const PipelineOptions& options)
    : source_(std::move(source)),
      count_(source_ ? std::max(count, 0) : 0),
      preparer_(preparer),
      options_(options),
      slots_(std::max(options.threads, 1) + 2),
      budget_(BudgetOf(options)),
      lock_(budget_->Lock()),
      changed_(budget_->Changed()),
      page_(static_cast<size_t>(slots_)) {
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
  Stop();
  for (std::thread& thread : threads_) thread.join();
  {
    // Pages stopped in work, and results never handed out.
    std::lock_guard<std::mutex> guard(lock_);
    for (Slot& slot : page_) Release(slot);
  }
  changed_.notify_all();
  // What the pages gave back is not needed once the conversion is over.
  TrimBlockPool();
}

void PagePipeline::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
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
    if (Stopping()) return;  // stopped during the page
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

bool PagePipeline::Stopping() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stop_;
}

bool PagePipeline::TryHold(int32_t index, int64_t bytes) {
  Slot& slot = page_[static_cast<size_t>(index % slots_)];
  if (bytes > slot.held && !slot.overdraft && !budget_->Fits(bytes - slot.held)) {
    // The page the caller waits for cannot wait for the pages after it:
    // they give their bytes back only once it is handed out.
    if (index != handed_ || !budget_->TakeOverdraft()) return false;
    slot.overdraft = true;
  }
  Hold(slot, bytes);
  return true;
}

void PagePipeline::Hold(Slot& slot, int64_t bytes) {
  budget_->Add(bytes - slot.held);
  bytes_ += bytes - slot.held;
  slot.held = bytes;
  peak_bytes_ = std::max(peak_bytes_, bytes_);
}

void PagePipeline::Release(Slot& slot) {
  Hold(slot, 0);
  if (slot.overdraft) budget_->ReturnOverdraft();
  slot.overdraft = false;
}

bool PagePipeline::Admit(int32_t index, int64_t bytes) {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] { return stop_ || (admitted_ == index && TryHold(index, bytes)); });
  if (stop_) return false;
  ++admitted_;
  guard.unlock();
  changed_.notify_all();
  return true;
}

bool PagePipeline::Grow(int32_t index, int64_t bytes) {
  std::unique_lock<std::mutex> guard(lock_);
  Slot& slot = page_[static_cast<size_t>(index % slots_)];
  const bool shrinks = bytes <= slot.held;
  changed_.wait(guard, [&] { return stop_ || TryHold(index, bytes); });
  if (stop_) return false;
  guard.unlock();
  if (shrinks) changed_.notify_all();
  return true;
}

void PagePipeline::Finish(int32_t index, PreparedPage page) {
  const int64_t bytes = page.HeldBytes();
  {
    // Under one lock with the hand-over: once the page is there, Next may
    // take it and drop its bytes, which a later count would bring back.
    std::lock_guard<std::mutex> guard(lock_);
    Slot& slot = page_[static_cast<size_t>(index % slots_)];
    Hold(slot, bytes);
    slot.done = std::move(page);
  }
  changed_.notify_all();
}

PreparedPage PagePipeline::Prepare(Reader& reader, int32_t index) {
  ReadPage page;
  int64_t decoding = 0;
  int64_t result = 0;
  WithReader(reader.lock, [&] {
    reader.source->GetPageInfo(index, &page.info);
    decoding = reader.source->PageDecodingBytes(index, options_.read.layers);
    result = reader.source->PageResultBytes(index, options_.read.layers);
  });
  // A reader in another process decodes there and holds its own copy of
  // the result beside its decoding until the copy has come over: both,
  // at its peak, beside ours (measured: a 51-megapixel colour page's
  // worker peaks at its decoding plus its result).
  // Stored layers that turn out damaged fall back to a whole render larger
  // than their estimate; the recount after the read takes that in.
  const int64_t image = PageReadBytes(page.info, options_.read, 0, result);
  const int64_t elsewhere = decoding + reader.source->HandOverBytes(image);
  if (!Admit(index, PageReadBytes(page.info, options_.read, elsewhere, result))) return {};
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
  Slot& slot = page_[static_cast<size_t>(index % slots_)];
  PreparedPage page;
  if (threads_.empty()) {
    Reader reader{source_, nullptr};
    {
      std::lock_guard<std::mutex> guard(lock_);
      taken_ = index + 1;
    }
    page = Prepare(reader, index);
  }
  std::unique_lock<std::mutex> guard(lock_);
  if (!threads_.empty()) {
    changed_.wait(guard, [&] { return stop_ || slot.done.has_value(); });
    if (!slot.done) return {};
    page = std::move(*slot.done);
    slot.done.reset();
  }
  Release(slot);
  ++handed_;
  guard.unlock();
  changed_.notify_all();
  return page;
}

}  // namespace zendry
