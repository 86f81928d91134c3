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
// preparation adds. The page the caller waits for always gets its bytes;
// one larger than the whole budget runs alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/page_preparation.h"
#include "app/page_read.h"
#include "app/page_source.h"
#include "common/ref_counted.h"
#include "pdf/pdf_image_preparer.h"

namespace zendry {

struct PipelineOptions {
  int32_t threads = 1;
  int64_t memory_bytes = int64_t{1} << 30;
  PageReadOptions read;
};

class PagePipeline {
 public:
  // Pages 0 to count - 1 of `source`, prepared with `preparer`.
  PagePipeline(Ref<PageSource> source, int32_t count, const ImagePreparer& preparer,
               const PipelineOptions& options);
  // Stops taking pages; waits for the pages in work to end.
  ~PagePipeline();
  PagePipeline(const PagePipeline&) = delete;
  PagePipeline& operator=(const PagePipeline&) = delete;

  // The next page in order; waits for it. Without threads (none could be
  // made) the page is read and prepared here.
  PreparedPage Next();

  // For tests: the most pages taken at once and the most bytes held at once.
  int32_t PeakPagesTaken() const;
  int64_t PeakBytes() const;

 private:
  struct Reader;
  void Work(int32_t worker);
  // Takes the next page index; -1 when there is none or the pipeline stops.
  int32_t Take();
  // Waits until page `index` may hold `bytes`; false when stopping.
  bool Admit(int32_t index, int64_t bytes);
  // Page `index` now needs `bytes` (its read and preparation): waits while
  // more than it held would pass the budget, unless the caller waits for
  // it; false when stopping.
  bool Grow(int32_t index, int64_t bytes);
  // Page `index` is ready and holds what its result holds.
  void Finish(int32_t index, PreparedPage page);
  PreparedPage Prepare(Reader& reader, int32_t index);

  const Ref<PageSource> source_;
  const int32_t count_;
  const ImagePreparer preparer_;
  const PipelineOptions options_;
  const int32_t slots_;  // pages that may be taken and not handed out
  std::mutex shared_reader_lock_;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool stop_ = false;
  int32_t taken_ = 0;                              // pages 0 .. taken_ - 1 went to a thread
  int32_t admitted_ = 0;                           // pages 0 .. admitted_ - 1 got their bytes
  int32_t handed_ = 0;                             // pages 0 .. handed_ - 1 went to the caller
  int64_t bytes_ = 0;                              // held by pages admitted and not handed out
  std::vector<int64_t> held_;                      // by index % slots_
  std::vector<std::optional<PreparedPage>> done_;  // by index % slots_
  int32_t peak_taken_ = 0;
  int64_t peak_bytes_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace zendry
