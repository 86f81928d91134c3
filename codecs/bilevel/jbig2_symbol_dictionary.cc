// Symbols are coded in height classes (T.88 6.5.5): IADH steps from one
// class height to the next, IADW from one width to the next within it, and
// an OOB on IADW closes each class. The generic-region contexts carry over
// from symbol to symbol for the whole dictionary, as the decoder keeps them.
#include "codecs/bilevel/jbig2_symbol_dictionary.h"

#include <algorithm>

#include "codecs/bilevel/jbig2_generic_region.h"
#include "codecs/bilevel/jbig2_integer_encoder.h"
#include "codecs/bilevel/jbig2_segments.h"
#include "common/byte_stream.h"
#include "common/fail.h"

namespace zendry {
namespace {

// Template 0's adaptive pixels at their nominal places (T.88 6.5.2).
constexpr uint8_t kSdat[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};

}  // namespace

bool SymbolDictionary::BuildSymbolDictionary(const SymbolBatch& batch, std::string* error) {
  batch_ = Ref<const SymbolBatch>::Share(&batch);
  entries_.clear();
  ids_.clear();
  const int32_t n = batch.ClassCount();
  const SymbolClassifier* classes = batch.Classifier();
  entries_.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    // A shape coded as a refinement of another is no symbol of its own.
    int32_t parent = 0, dx = 0, dy = 0;
    if (classes && classes->Refinement(i, &parent, &dx, &dy)) continue;
    DictionaryEntry e;
    if (!batch.ClassSize(i, &e.width, &e.height)) {
      entries_.clear();
      return Fail(error, "symbol class " + std::to_string(i) + " has no size");
    }
    e.class_index = i;
    entries_.push_back(e);
  }
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const DictionaryEntry& a, const DictionaryEntry& b) {
                     if (a.height != b.height) return a.height < b.height;
                     if (a.width != b.width) return a.width < b.width;
                     return a.class_index < b.class_index;
                   });
  ids_.assign(static_cast<size_t>(n), -1);
  for (size_t p = 0; p < entries_.size(); ++p) {
    ids_[static_cast<size_t>(entries_[p].class_index)] = static_cast<int32_t>(p);
  }
  return true;
}

const SymbolClassifier* SymbolDictionary::Classifier() const {
  return batch_ ? batch_->Classifier() : nullptr;
}

const BiLevelBitmap* SymbolDictionary::SymbolBitmap(int32_t class_index) const {
  // Any link may be absent: no collector yet, no classifier, or no representative for this class.
  // Each case ends in null.
  const SymbolClassifier* classes = Classifier();
  const SymbolCandidate* rep = classes ? classes->Representative(class_index) : nullptr;
  return rep ? rep->bitmap.get() : nullptr;
}

bool SymbolDictionary::WriteSymbolDictionary(Ref<ByteBlock>* globals, std::string* error) const {
  if (!batch_) return Fail(error, "the symbol dictionary was not built");
  Ref<ByteStream> stream = MakeRef<ByteStream>();
  if (!stream) return Fail(error, "out of memory for the symbol dictionary");
  SegmentHeader header;
  header.number = kSymbolDictionarySegment;
  header.type = kSymbolDictionaryType;
  header.retain = true;
  header.page = 0;
  if (!WriteSegmentHeader(header, stream.get())) {
    return Fail(error, "cannot write the symbol dictionary header");
  }
  const size_t header_end = stream->Length();
  const uint32_t n = static_cast<uint32_t>(entries_.size());
  stream->PutU16BE(0);
  stream->PutBytes(kSdat, sizeof kSdat);
  stream->PutU32BE(n);
  stream->PutU32BE(n);

  IntegerEncoder integers(0);
  Ref<GenericRegionCoder> generic = MakeRef<GenericRegionCoder>();
  if (!integers.Start(stream.get(), error)) return false;
  if (!generic) return Fail(error, "out of memory for the symbol dictionary coder");
  if (!generic->Setup(integers.Encoder(), 0, false, error)) return false;
  int32_t class_height = 0, class_width = 0;
  for (size_t p = 0; p < entries_.size(); ++p) {
    const DictionaryEntry& e = entries_[p];
    if (e.height != class_height) {
      if (p != 0) integers.EncodeOob(IntegerProc::kIadw);
      integers.EncodeInteger(IntegerProc::kIadh, e.height - class_height);
      class_height = e.height;
      class_width = 0;
    }
    integers.EncodeInteger(IntegerProc::kIadw, e.width - class_width);
    class_width = e.width;
    Ref<BiLevelBitmap> bitmap = batch_->ClassBitmap(e.class_index);
    if (!bitmap || bitmap->Width() != e.width || bitmap->Height() != e.height ||
        !EncodeGenericRegion(*generic, *bitmap)) {
      return Fail(error, "symbol class " + std::to_string(e.class_index) + " has no bitmap");
    }
  }
  integers.EncodeOob(IntegerProc::kIadw);
  // Export flags as runs (T.88 6.5.10): none left out, then all exported.
  integers.EncodeInteger(IntegerProc::kIaex, 0);
  integers.EncodeInteger(IntegerProc::kIaex, static_cast<int32_t>(n));
  if (!integers.Flush() || !PatchSegmentDataLength(stream.get(), header_end) || stream->Failed()) {
    return Fail(error, "cannot finish the symbol dictionary");
  }
  Ref<ByteBlock> block = stream->DetachBlock();
  if (!block) return Fail(error, "out of memory for the symbol dictionary");
  *globals = std::move(block);
  return true;
}

}  // namespace zendry
