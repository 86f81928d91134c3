// The writer's symbol batch seam over the bi-level codecs' SymbolBatch:
// pages are analysed when placed, coded when the writer flushes.
//
// With more than one thread the coder frees on a thread of its own what the
// writer is done with: the candidates classification used up and a flushed
// batch's pages and classes. Freeing them took the writer (which every page
// waits for) a third of its time, much of it in other threads' heaps.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "codecs/bilevel/jbig2_batch.h"
#include "pdf/image_encoders.h"

namespace zendry {
namespace {

class PageAnalysis final : public Jbig2PageAnalysis {
 public:
  explicit PageAnalysis(Ref<PageCandidates> found) : found(std::move(found)) {}
  int64_t Bytes() const override { return found->Bytes(); }
  Ref<PageCandidates> found;

 private:
  ~PageAnalysis() override = default;
};

using SpentCandidates = std::vector<std::vector<Ref<SymbolCandidate>>>;

// What the releasing thread frees: lists of used candidates and old batches.
struct Spent {
  SpentCandidates candidates;
  std::vector<Ref<SymbolBatch>> batches;

  bool Empty() const { return candidates.empty() && batches.empty(); }
};

// One thread that frees what it is handed, in the background; its
// destructor waits until everything is freed. Where no thread can be had,
// or the thread falls far behind, the caller frees instead.
class Releaser {
 public:
  Releaser() = default;
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  ~Releaser() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // Takes *spent (left empty) to be freed on the releasing thread.
  void Hand(Spent* spent) {
    if (spent->Empty()) return;
    if (!Started()) {
      *spent = {};
      return;
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (queue_.size() >= kMostQueued) {
      hold.unlock();
      *spent = {};
      return;
    }
    try {
      queue_.push_back(std::move(*spent));
    } catch (const std::bad_alloc&) {
      hold.unlock();
      *spent = {};
      return;
    }
    *spent = {};
    hold.unlock();
    wake_.notify_one();
  }

 private:
  // Hands beyond these are freed by the caller, so that a releaser short of
  // CPU holds a few pages' worth at most (a book page's candidates hold about
  // a megabyte).
  static constexpr size_t kMostQueued = 8;

  bool Started() {
    if (thread_.joinable()) return true;
    if (failed_) return false;
    try {
      thread_ = std::thread([this] { Run(); });
      return true;
    } catch (...) {
      failed_ = true;
      return false;
    }
  }

  void Run() noexcept {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::vector<Spent> freeing;
      freeing.swap(queue_);
      hold.unlock();
      freeing.clear();
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<Spent> queue_;
  bool stop_ = false;
  bool failed_ = false;
  std::thread thread_;
};

// A batch with the coder's classification.
struct BatchRecipe {
  double match_threshold = 0;
  double match_weight = 0;
  bool exact = false;

  bool Make(Ref<SymbolBatch>* batch, std::string* error) const {
    return exact ? MakeExactSymbolBatch(kExactMatchThreshold, kExactMatchWeight, kExactRefineLimit,
                                        batch, error)
                 : MakeSymbolBatch(match_threshold, match_weight, batch, error);
  }
};

class CodecSymbolBatchCoder final : public SymbolBatchCoder {
 public:
  CodecSymbolBatchCoder(const BatchRecipe& recipe, Ref<SymbolBatch> batch)
      : recipe_(recipe), batch_(std::move(batch)) {}

  int32_t AddPage(const PageImage& image, std::string* error) override {
    const bool added = AddPageImageToBatch(*batch_, image, error);
    ReleaseSpent();
    if (!added) return -1;
    return static_cast<int32_t>(batch_->Pages().size()) - 1;
  }
  int32_t AddAnalysedPage(Jbig2PageAnalysis& analysis, std::string* error) override {
    const bool added =
        AddCandidatesToBatch(*batch_, *static_cast<PageAnalysis&>(analysis).found, error);
    ReleaseSpent();
    if (!added) return -1;
    return static_cast<int32_t>(batch_->Pages().size()) - 1;
  }
  int32_t PageCount() const override { return static_cast<int32_t>(batch_->Pages().size()); }
  // The batch limit counts symbols: a refined shape costs the dictionary nothing.
  int32_t ClassCount() const override { return batch_->SymbolCount(); }
  bool Code(Ref<ByteBlock>* globals, std::vector<Jbig2CodedPage>* pages,
            std::string* error) override {
    return CodeSymbolBatch(*batch_, globals, pages, error, kExactRefinementTemplate, threads_);
  }
  void Clear() override {
    // The next batch starts in a new one; the old goes to the releaser.
    Ref<SymbolBatch> next;
    if (!releaser_ || !recipe_.Make(&next, nullptr)) {
      batch_->Clear();
      return;
    }
    batch_->Classifier()->SetSpentCandidates(nullptr);
    next->Classifier()->SetSpentCandidates(&spent_.candidates);
    try {
      spent_.batches.push_back(std::move(batch_));
    } catch (const std::bad_alloc&) {
      batch_.reset();
    }
    batch_ = std::move(next);
    ReleaseSpent();
  }
  void SetThreads(int32_t threads) override {
    threads_ = threads;
    if (threads > 1 && !releaser_) {
      releaser_.reset(new (std::nothrow) Releaser);
      if (releaser_) batch_->Classifier()->SetSpentCandidates(&spent_.candidates);
    }
  }

 private:
  ~CodecSymbolBatchCoder() override {
    batch_->Classifier()->SetSpentCandidates(nullptr);
    releaser_.reset();
  }

  void ReleaseSpent() {
    if (releaser_) releaser_->Hand(&spent_);
  }

  BatchRecipe recipe_;
  Ref<SymbolBatch> batch_;
  int32_t threads_ = 1;
  Spent spent_;
  std::unique_ptr<Releaser> releaser_;  // with more than one thread
};

}  // namespace

Ref<Jbig2PageAnalysis> AnalyseJbig2Page(const PageImage& image, std::string* error) {
  Ref<PageCandidates> found;
  if (!FindBatchCandidates(image, &found, error)) return nullptr;
  Ref<Jbig2PageAnalysis> analysis = MakeRef<PageAnalysis>(std::move(found));
  if (!analysis && error) *error = "out of memory for the page's analysis";
  return analysis;
}

Ref<SymbolBatchCoder> MakeSymbolBatchCoder(double match_threshold, double match_weight, bool exact,
                                           std::string* error) {
  const BatchRecipe recipe{match_threshold, match_weight, exact};
  Ref<SymbolBatch> batch;
  if (!recipe.Make(&batch, error)) return nullptr;
  Ref<SymbolBatchCoder> coder = MakeRef<CodecSymbolBatchCoder>(recipe, std::move(batch));
  if (!coder && error) *error = "out of memory for the JBIG2 batch coder";
  return coder;
}

}  // namespace zendry
