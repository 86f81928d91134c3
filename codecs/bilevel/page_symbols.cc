// The residual is page AND NOT (the instances' own pixels): exactly the
// black pixels that never became a symbol candidate (components below 2
// pixels or above the size limits, and any a failure left unextracted).
#include "codecs/bilevel/page_symbols.h"

#include <new>

#include "codecs/bilevel/connected_components.h"

namespace zendry {
namespace {

void SetError(std::string* error, const char* reason) {
  if (error) *error = reason;
}

}  // namespace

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

Ref<PageSymbols> AnalysePage(const SymbolCollector& collector, const BiLevelBitmap& page,
                             std::string* error) {
  SymbolClassifier* classifier = collector.Classifier();
  if (!classifier) return SetError(error, "the symbol collector has no classifier"), nullptr;
  if (!page.HasStorage()) return SetError(error, "the page bitmap has no storage"), nullptr;
  Ref<PageSymbols> symbols = MakeRef<PageSymbols>(page.Width(), page.Height());
  if (!symbols) return SetError(error, "out of memory for the page's symbols"), nullptr;

  // Failures here only leave more of the page to the residual.
  {
    std::vector<Ref<ConnectedComponent>> components;
    ExtractComponents(page, collector.LargestWidth(), collector.LargestHeight(), &components);
    classifier->Classify(components, &symbols->instances);
  }

  Ref<BiLevelBitmap> rendered = BiLevelBitmap::CreateCleared(page.Width(), page.Height());
  if (!rendered) return SetError(error, "out of memory for the page's residual"), nullptr;
  for (const SymbolInstance& instance : symbols->instances) {
    const BiLevelBitmap& b = *instance.bitmap;
    Blit(*rendered, b, 0, 0, b.Width(), b.Height(), instance.x0, instance.y0, CombineOp::kOr);
  }
  Blit(*rendered, page, 0, 0, page.Width(), page.Height(), 0, 0, CombineOp::kXor);
  Blit(*rendered, page, 0, 0, page.Width(), page.Height(), 0, 0, CombineOp::kAnd);
  // A blank residual is never written; holding it would only cost memory.
  if (!IsBlank(*rendered)) symbols->residual = std::move(rendered);
  return symbols;
}

}  // namespace zendry
