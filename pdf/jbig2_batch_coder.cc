// The writer's JBIG2 batch seam over the symbol collector of the bi-level
// codecs: pages are analysed when placed, coded when the writer flushes.
#include "codecs/bilevel/jbig2_batch.h"
#include "pdf/image_encoders.h"

namespace zendry {
namespace {

// Carries the candidates found on one page from AnalyseJbig2Page to AddAnalysedPage. The private
// destructor leaves its lifetime to the reference count.
class PageAnalysis final : public Jbig2PageAnalysis {
 public:
  explicit PageAnalysis(Ref<PageCandidates> found) : found(std::move(found)) {}
  int64_t Bytes() const override { return found->Bytes(); }
  Ref<PageCandidates> found;

 private:
  ~PageAnalysis() override = default;
};

class SymbolBatchCoder final : public Jbig2BatchCoder {
 public:
  explicit SymbolBatchCoder(Ref<SymbolCollector> collector) : collector_(std::move(collector)) {}

  int32_t AddPage(const PageImage& image, std::string* error) override {
    if (!AddPageImageToBatch(*collector_, image, error)) return -1;
    // The new page is the last one in the collector, so its batch position is the count less one:
    // the third page added returns 2.
    return static_cast<int32_t>(collector_->Pages().size()) - 1;
  }
  int32_t AddAnalysedPage(Jbig2PageAnalysis& analysis, std::string* error) override {
    // The cast is unchecked: the analysis has to be one that AnalyseJbig2Page made, since another
    // subclass would be read as the wrong type.
    if (!AddCandidatesToBatch(*collector_, *static_cast<PageAnalysis&>(analysis).found, error)) {
      return -1;
    }
    return static_cast<int32_t>(collector_->Pages().size()) - 1;
  }
  int32_t PageCount() const override { return static_cast<int32_t>(collector_->Pages().size()); }
  // The batch limit counts symbols: a refined shape costs the dictionary nothing.
  int32_t ClassCount() const override { return collector_->SymbolCount(); }
  bool Code(Ref<ByteBlock>* globals, std::vector<Jbig2PageStream>* pages,
            std::string* error) override {
    // Coding goes into locals, and the caller's outputs are assigned only after it succeeded, so a
    // false return leaves both as they were. The collector keeps its pages here; Empty drops them
    // before the next batch.
    std::vector<Jbig2CodedPage> coded;
    Ref<ByteBlock> dictionary;
    if (!CodeSymbolBatch(*collector_, &dictionary, &coded, error)) return false;
    std::vector<Jbig2PageStream> out;
    out.reserve(coded.size());
    for (Jbig2CodedPage& page : coded) {
      out.push_back(Jbig2PageStream{std::move(page.data), page.width, page.height});
    }
    *globals = std::move(dictionary);
    *pages = std::move(out);
    return true;
  }
  void Empty() override { collector_->Empty(); }

 private:
  ~SymbolBatchCoder() override = default;
  Ref<SymbolCollector> collector_;
};

}  // namespace

Ref<Jbig2PageAnalysis> AnalyseJbig2Page(const PageImage& image, std::string* error) {
  Ref<PageCandidates> found;
  if (!FindBatchCandidates(image, &found, error)) return nullptr;
  Ref<Jbig2PageAnalysis> analysis = MakeRef<PageAnalysis>(std::move(found));
  // FindBatchCandidates reports its own failures; a null reference from MakeRef has no message
  // yet, so one is supplied.
  if (!analysis && error) *error = "out of memory for the page's analysis";
  return analysis;
}

Ref<Jbig2BatchCoder> MakeJbig2BatchCoder(double t1, double t2, bool exact, std::string* error) {
  Ref<SymbolCollector> collector;
  // With exact set, t1 and t2 are ignored and the fixed exact-match constants are used.
  if (!(exact ? MakeExactSymbolCollector(kExactMatchThreshold, kExactMatchWeight, kExactRefineLimit,
                                         &collector, error)
              : MakeSymbolCollector(t1, t2, &collector, error))) {
    return nullptr;
  }
  Ref<Jbig2BatchCoder> coder = MakeRef<SymbolBatchCoder>(std::move(collector));
  if (!coder && error) *error = "out of memory for the JBIG2 batch coder";
  return coder;
}

}  // namespace zendry
