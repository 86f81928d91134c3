// Pages prepared on several threads and handed out in page order.
//
// Each thread takes the next page index, reads the page through a reader of
// its own (PageSource::OpenAnother; a source that cannot open another is
// shared, one call at a time) and prepares it (page_preparation.h). The
// caller takes the results in order with Next. Memory stays bounded two
// ways: at most threads + 2 pages are taken and not yet handed out, and the
// pages being worked on or waiting hold at most a byte budget. A page is let
// in against the budget in page order, for the most its read can take
// (the reader's own decoding too); once read, it waits again for what its
// preparation adds. The page the caller waits for always gets its bytes,
// over the budget if need be with its overdraft (memory_budget.h): one
// larger than the whole budget runs alone. Pipelines of one command can
// share one budget.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/memory_budget.h"
#include "app/page_preparation.h"
#include "app/page_read.h"
#include "app/page_source.h"
#include "common/ref_counted.h"
#include "pdf/pdf_image_preparer.h"

namespace zendry {

struct PipelineOptions {
  int32_t threads = 1;
  int64_t memory_bytes = int64_t{1} << 30;
  // Shared with other pipelines; none: one of its own of memory_bytes.
  Ref<MemoryBudget> budget;
  PageReadOptions read;
};

class PagePipeline {
 public:
  // Pages 0 to count - 1 of `source`, prepared with `preparer`.
  PagePipeline(Ref<PageSource> source, int32_t count, const ImagePreparer& preparer,
               const PipelineOptions& options);
  // Stops taking pages; waits for the pages in work to end and gives back
  // everything they held.
  ~PagePipeline();
  PagePipeline(const PagePipeline&) = delete;
  PagePipeline& operator=(const PagePipeline&) = delete;

  // The next page in order; waits for it. Without threads (none could be
  // made) the page is read and prepared here.
  PreparedPage Next();
  // Takes no more pages, and pages waiting for bytes stop waiting: their
  // bytes go to the other pipelines of the budget. Next then gives empty
  // pages.
  void Stop();

  // For tests: the most pages taken at once and the most bytes this
  // pipeline's pages held at once.
  int32_t PeakPagesTaken() const;
  int64_t PeakBytes() const;

 private:
  struct Reader;
  struct Slot {
    int64_t held = 0;        // bytes the page holds
    bool overdraft = false;  // the page holds the budget's overdraft
    std::optional<PreparedPage> done;
  };
  void Work(int32_t worker);
  // Takes the next page index; -1 when there is none or the pipeline stops.
  int32_t Take();
  // Waits until page `index`, after the pages before it, may hold `bytes`;
  // false when stopping.
  bool Admit(int32_t index, int64_t bytes);
  // Page `index` now needs `bytes` (its read and preparation): waits while
  // more than it held would pass the budget, unless the caller waits for
  // it; false when stopping.
  bool Grow(int32_t index, int64_t bytes);
  // True once Stop was asked for.
  bool Stopping() const;
  // Under the lock: page `index` holds `bytes` if they fit the budget, or
  // it is the caller's next page and gets the overdraft; false to wait.
  bool TryHold(int32_t index, int64_t bytes);
  // Under the lock: the page in `slot` holds `bytes` now.
  void Hold(Slot& slot, int64_t bytes);
  // Under the lock: the page in `slot` gives back all it holds.
  void Release(Slot& slot);
  // Page `index` is ready and holds what its result holds.
  void Finish(int32_t index, PreparedPage page);
  PreparedPage Prepare(Reader& reader, int32_t index);

  const Ref<PageSource> source_;
  const int32_t count_;
  const ImagePreparer preparer_;
  const PipelineOptions options_;
  const int32_t slots_;  // pages that may be taken and not handed out
  std::mutex shared_reader_lock_;

  const Ref<MemoryBudget> budget_;
  std::mutex& lock_;  // the budget's
  std::condition_variable& changed_;
  bool stop_ = false;
  int32_t taken_ = 0;       // pages 0 .. taken_ - 1 went to a thread
  int32_t admitted_ = 0;    // pages 0 .. admitted_ - 1 got their bytes
  int32_t handed_ = 0;      // pages 0 .. handed_ - 1 went to the caller
  int64_t bytes_ = 0;       // held by pages admitted and not handed out
  std::vector<Slot> page_;  // by index % slots_
  int32_t peak_taken_ = 0;
  int64_t peak_bytes_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace zendry
