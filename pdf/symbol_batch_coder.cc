// The writer's symbol batch seam over the bi-level codecs' SymbolBatch:
// pages are analysed when placed, coded when the writer flushes.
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

class CodecSymbolBatchCoder final : public SymbolBatchCoder {
 public:
  explicit CodecSymbolBatchCoder(Ref<SymbolBatch> batch) : batch_(std::move(batch)) {}

  int32_t AddPage(const PageImage& image, std::string* error) override {
    if (!AddPageImageToBatch(*batch_, image, error)) return -1;
    return static_cast<int32_t>(batch_->Pages().size()) - 1;
  }
  int32_t AddAnalysedPage(Jbig2PageAnalysis& analysis, std::string* error) override {
    if (!AddCandidatesToBatch(*batch_, *static_cast<PageAnalysis&>(analysis).found, error)) {
      return -1;
    }
    return static_cast<int32_t>(batch_->Pages().size()) - 1;
  }
  int32_t PageCount() const override { return static_cast<int32_t>(batch_->Pages().size()); }
  // The batch limit counts symbols: a refined shape costs the dictionary nothing.
  int32_t ClassCount() const override { return batch_->SymbolCount(); }
  bool Code(Ref<ByteBlock>* globals, std::vector<Jbig2CodedPage>* pages,
            std::string* error) override {
    return CodeSymbolBatch(*batch_, globals, pages, error, kExactRefinementTemplate, threads_);
  }
  void Clear() override { batch_->Clear(); }
  void SetThreads(int32_t threads) override { threads_ = threads; }

 private:
  ~CodecSymbolBatchCoder() override = default;
  Ref<SymbolBatch> batch_;
  int32_t threads_ = 1;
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
  Ref<SymbolBatch> batch;
  if (!(exact ? MakeExactSymbolBatch(kExactMatchThreshold, kExactMatchWeight, kExactRefineLimit,
                                     &batch, error)
              : MakeSymbolBatch(match_threshold, match_weight, &batch, error))) {
    return nullptr;
  }
  Ref<SymbolBatchCoder> coder = MakeRef<CodecSymbolBatchCoder>(std::move(batch));
  if (!coder && error) *error = "out of memory for the JBIG2 batch coder";
  return coder;
}

}  // namespace zendry
