// The residual is page AND NOT (the candidates' own pixels): exactly the
// black pixels that never became a symbol candidate (components below 2
// pixels or above the size limits, and any whose candidate could not be
// prepared).
#include "codecs/bilevel/page_symbols.h"

#include <new>

#include "codecs/bilevel/connected_components.h"
#include "common/fail.h"

namespace zendry {
void SymbolBatch::Setup(Ref<SymbolClassifier> classifier, int32_t largest_width,
                        int32_t largest_height) {
  pages_.clear();
  if (classifier_) classifier_->Reset();
  largest_width_ = largest_width == 0 ? 350 : largest_width;
  largest_height_ = largest_height == 0 ? 120 : largest_height;
  classifier_ = std::move(classifier);
}

void SymbolBatch::Clear() {
  pages_.clear();
  if (classifier_) classifier_->Reset();
}

int64_t PageCandidates::Bytes() const {
  const auto bytes = [](const Ref<BiLevelBitmap>& b) {
    return b ? int64_t{b->Stride()} * b->Height() : 0;
  };
  int64_t total = bytes(residual);
  for (const Ref<SymbolCandidate>& c : candidates) total += bytes(c->bitmap) + bytes(c->padded);
  return total;
}

bool FindPageCandidates(const BiLevelBitmap& page, int32_t largest_width, int32_t largest_height,
                        Ref<PageCandidates>* found, std::string* error) {
  if (!page.HasStorage()) return Fail(error, "the page bitmap has no storage");
  return FailOnOutOfMemory(error, [&] {
    Ref<PageCandidates> made = MakeRef<PageCandidates>(page.Width(), page.Height());
    if (!made) return Fail(error, "out of memory for the page's symbols");
    {
      std::vector<Ref<ConnectedComponent>> components;
      if (!ExtractComponents(page, largest_width, largest_height, &components, error)) {
        return false;
      }
      made->candidates.reserve(components.size());
      for (const Ref<ConnectedComponent>& component : components) {
        if (!component) continue;
        // A candidate that cannot be prepared gets no instance: its pixels
        // stay in the page and so reach the residual.
        if (Ref<SymbolCandidate> c = SymbolCandidate::Make(*component)) {
          made->candidates.push_back(std::move(c));
        }
      }
    }
    // Every candidate becomes an instance of its own pixels, whatever its
    // class: the residual needs no class. Candidates are disjoint shapes of
    // the page, so taking each out of a copy is page AND NOT all of them.
    Ref<BiLevelBitmap> rest = Copy(page);
    if (!rest) return Fail(error, "out of memory for the page's residual");
    for (const Ref<SymbolCandidate>& c : made->candidates) {
      const BiLevelBitmap& b = *c->bitmap;
      Blit(*rest, b, 0, 0, b.Width(), b.Height(), c->x0, c->y0, CombineOp::kXor);
    }
    // A blank residual is never written; holding it would only cost memory.
    if (!IsBlank(*rest)) made->residual = std::move(rest);
    *found = std::move(made);
    return true;
  });
}

bool ClassifyPage(const SymbolBatch& batch, PageCandidates& page, Ref<PageSymbols>* symbols,
                  std::string* error) {
  SymbolClassifier* classifier = batch.Classifier();
  if (!classifier) return Fail(error, "the symbol batch has no classifier");
  Ref<PageSymbols> made = MakeRef<PageSymbols>(page.width, page.height);
  if (!made) return Fail(error, "out of memory for the page's symbols");
  if (!classifier->ClassifyCandidates(std::move(page.candidates), &made->instances, error)) {
    return false;
  }
  page.candidates.clear();
  made->residual = std::move(page.residual);
  *symbols = std::move(made);
  return true;
}

bool AnalysePage(const SymbolBatch& batch, const BiLevelBitmap& page, Ref<PageSymbols>* symbols,
                 std::string* error) {
  if (!batch.Classifier()) return Fail(error, "the symbol batch has no classifier");
  Ref<PageCandidates> found;
  return FindPageCandidates(page, batch.LargestWidth(), batch.LargestHeight(), &found, error) &&
         ClassifyPage(batch, *found, symbols, error);
}

}  // namespace zendry
