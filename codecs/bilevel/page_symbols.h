// Page analysis for symbol coding: a page becomes its symbol instances plus a
// residual of the black pixels that belong to no symbol candidate, and the
// batch gathers the analysed pages it codes together around one classifier.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bilevel/bilevel_bitmap.h"
#include "codecs/bilevel/symbol_classifier.h"
#include "common/ref_counted.h"

namespace zendry {

class PageSymbols final : public RefCounted {
 public:
  PageSymbols(int32_t width, int32_t height) : width(width), height(height) {}

  int32_t width;
  int32_t height;
  // The page's pixels outside every instance; none when that is blank.
  Ref<BiLevelBitmap> residual;
  std::vector<SymbolInstance> instances;  // in classification order

 private:
  ~PageSymbols() override = default;
};

// What a page's analysis finds before any class is consulted: its symbol
// candidates, one per component that could be prepared, in component order,
// and its residual. It depends on the page alone, so any thread may make it.
class PageCandidates final : public RefCounted {
 public:
  PageCandidates(int32_t width, int32_t height) : width(width), height(height) {}

  int32_t width;
  int32_t height;
  std::vector<Ref<SymbolCandidate>> candidates;
  Ref<BiLevelBitmap> residual;  // none when blank

  // Bytes held, roughly: the candidates' bitmaps and the residual.
  int64_t Bytes() const;

 private:
  ~PageCandidates() override = default;
};

// The pages of one batch and the classifier their classes live in.
class SymbolBatch final : public RefCounted {
 public:
  SymbolBatch() = default;

  // Drops every page, resets the classifier held so far, and takes the new
  // one with these component limits (0 means 350 wide, 120 high).
  void Setup(Ref<SymbolClassifier> classifier, int32_t largest_width, int32_t largest_height);

  SymbolClassifier* Classifier() const { return classifier_.get(); }
  int32_t LargestWidth() const { return largest_width_; }
  int32_t LargestHeight() const { return largest_height_; }

  // The class questions of the dictionary, passed to the classifier.
  int32_t ClassCount() const { return classifier_ ? classifier_->ClassCount() : 0; }
  // The classes the dictionary will hold (SymbolClassifier::SymbolCount).
  int32_t SymbolCount() const { return classifier_ ? classifier_->SymbolCount() : 0; }
  bool ClassSize(int32_t index, int32_t* width, int32_t* height) const {
    return classifier_ && classifier_->ClassSize(index, width, height);
  }
  Ref<BiLevelBitmap> ClassBitmap(int32_t index) const {
    return classifier_ ? classifier_->ClassBitmap(index) : nullptr;
  }

  std::vector<Ref<PageSymbols>>& Pages() { return pages_; }
  const std::vector<Ref<PageSymbols>>& Pages() const { return pages_; }
  // Drops the pages and every class; the classifier object stays.
  void Clear();

 private:
  ~SymbolBatch() override = default;

  std::vector<Ref<PageSymbols>> pages_;
  int32_t largest_width_ = 350;
  int32_t largest_height_ = 120;
  Ref<SymbolClassifier> classifier_;
};

// Extracts the page's components with the batch's limits, classifies
// them with its classifier and keeps what no instance covers as the
// residual, all in a new *symbols. False, with a reason in *error, when the
// batch has no classifier or memory runs out on the way (the classes
// founded before that stay whole): a page is never analysed into fewer
// pixels than it has, nor into more of its residual without a word.
bool AnalysePage(const SymbolBatch& batch, const BiLevelBitmap& page, Ref<PageSymbols>* symbols,
                 std::string* error = nullptr);
// AnalysePage in its two halves. The first needs no class, so any thread
// may run it: the page's candidates and residual with these component
// limits in a new *found.
bool FindPageCandidates(const BiLevelBitmap& page, int32_t largest_width, int32_t largest_height,
                        Ref<PageCandidates>* found, std::string* error = nullptr);
// The second classifies the candidates against the batch's classes,
// which it may add to (the candidates move into them), into a new *symbols.
bool ClassifyPage(const SymbolBatch& batch, PageCandidates& page, Ref<PageSymbols>* symbols,
                  std::string* error = nullptr);

}  // namespace zendry
