// The symbol dictionary segment of a batch (T.88 6.5, 7.4.2): every class's
// representative, arithmetic-coded with generic template 0, no refinement or
// aggregation, all symbols exported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bilevel/page_symbols.h"
#include "common/byte_block.h"
#include "common/ref_counted.h"

namespace zendry {

struct DictionaryEntry {
  int32_t width = 0;
  int32_t height = 0;
  int32_t class_index = 0;
};

class SymbolDictionary {
 public:
  // Orders the batch's classes by height, then width, then class index,
  // and keeps the batch for the writing. Classes coded as refinements
  // of another (SymbolClassifier::Refinement) are left out. False when a class has no size.
  bool BuildSymbolDictionary(const SymbolBatch& batch, std::string* error = nullptr);

  const std::vector<DictionaryEntry>& Entries() const { return entries_; }
  int32_t Size() const { return static_cast<int32_t>(entries_.size()); }
  // A class's position (its symbol ID in the batch's text regions); -1 if unknown.
  int32_t IdOf(int32_t class_index) const {
    return class_index >= 0 && static_cast<size_t>(class_index) < ids_.size()
               ? ids_[static_cast<size_t>(class_index)]
               : -1;
  }

  // The classifier of the batch it was built from; null before.
  const SymbolClassifier* Classifier() const;
  // The bitmap of a class's symbol, kept by the batch; null if unknown.
  const BiLevelBitmap* SymbolBitmap(int32_t class_index) const;

  // The globals stream, segment 0 alone, in *globals. False, with a reason
  // in *error, when the dictionary was not built, a bitmap is missing or
  // coding fails.
  bool WriteSymbolDictionary(Ref<ByteBlock>* globals, std::string* error = nullptr) const;

 private:
  Ref<const SymbolBatch> batch_;
  std::vector<DictionaryEntry> entries_;
  std::vector<int32_t> ids_;  // class index → position
};

}  // namespace zendry
