// The residual is page AND NOT (the instances' own pixels): exactly the
// black pixels that never became a symbol candidate (components below 2
// pixels or above the size limits, and any whose candidate could not be
// prepared).
#include "codecs/bilevel/page_symbols.h"

#include <new>

#include "codecs/bilevel/connected_components.h"
#include "common/fail.h"

namespace zendry {
void SymbolCollector::Setup(Ref<SymbolClassifier> classifier, int32_t largest_width,
                            int32_t largest_height) {
  pages_.clear();
  if (classifier_) classifier_->Reset();
  largest_width_ = largest_width == 0 ? 350 : largest_width;
  largest_height_ = largest_height == 0 ? 120 : largest_height;
  classifier_ = std::move(classifier);
}

void SymbolCollector::Empty() {
  pages_.clear();
  if (classifier_) classifier_->Reset();
}

bool AnalysePage(const SymbolCollector& collector, const BiLevelBitmap& page,
                 Ref<PageSymbols>* symbols, std::string* error) {
  SymbolClassifier* classifier = collector.Classifier();
  if (!classifier) return Fail(error, "the symbol collector has no classifier");
  if (!page.HasStorage()) return Fail(error, "the page bitmap has no storage");
  Ref<PageSymbols> made = MakeRef<PageSymbols>(page.Width(), page.Height());
  if (!made) return Fail(error, "out of memory for the page's symbols");
  {
    std::vector<Ref<ConnectedComponent>> components;
    if (!ExtractComponents(page, collector.LargestWidth(), collector.LargestHeight(), &components,
                           error) ||
        !classifier->Classify(components, &made->instances, error)) {
      return false;
    }
  }

  Ref<BiLevelBitmap> rendered = BiLevelBitmap::CreateCleared(page.Width(), page.Height());
  if (!rendered) return Fail(error, "out of memory for the page's residual");
  for (const SymbolInstance& instance : made->instances) {
    const BiLevelBitmap& b = *instance.bitmap;
    Blit(*rendered, b, 0, 0, b.Width(), b.Height(), instance.x0, instance.y0, CombineOp::kOr);
  }
  Blit(*rendered, page, 0, 0, page.Width(), page.Height(), 0, 0, CombineOp::kXor);
  Blit(*rendered, page, 0, 0, page.Width(), page.Height(), 0, 0, CombineOp::kAnd);
  // A blank residual is never written; holding it would only cost memory.
  if (!IsBlank(*rendered)) made->residual = std::move(rendered);
  *symbols = std::move(made);
  return true;
}

}  // namespace zendry
