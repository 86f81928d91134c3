// JBIG2 page batches: pages are analysed as they arrive and coded together,
// one symbol dictionary (the globals stream) for the batch and one page
// stream per page that refers to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bilevel/bilevel_bitmap.h"
#include "codecs/bilevel/jbig2_coded_page.h"
#include "codecs/bilevel/page_symbols.h"
#include "common/byte_block.h"
#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry {

// The component limits a conversion's batch uses.
constexpr int32_t kBatchLargestComponent = 9999;

// Every entry point here returns false with a reason in *error ("out of
// memory" when an allocation fails) and leaves its outputs untouched.

// A batch over a new classifier (match threshold and weight) with the batch
// limits in *batch; false when memory runs out.
bool MakeSymbolBatch(double match_threshold, double match_weight, Ref<SymbolBatch>* batch,
                     std::string* error = nullptr);

// The exact route's classifier settings, chosen by measurement on scans and
// rendered book pages: a looser match, since every instance that is not its
// symbol is refined, and the refinement template the text regions use.
constexpr double kExactMatchThreshold = 0.75;
constexpr double kExactMatchWeight = 0.5;
constexpr double kExactRefineLimit = 0.4;
constexpr int kExactRefinementTemplate = 0;

// As MakeSymbolBatch, with exact classification (refine_limit, see
// SymbolClassifier::SetExact): the batch's pages then decode exactly.
bool MakeExactSymbolBatch(double match_threshold, double match_weight, double refine_limit,
                          Ref<SymbolBatch>* batch, std::string* error = nullptr);

// Analyses the page and appends it to the batch, as its last page. On
// failure the batch holds the same pages (its classifier may keep classes
// the page founded: they cost bytes, never correctness).
bool AddPageToBatch(SymbolBatch& batch, const BiLevelBitmap& page, std::string* error = nullptr);
// As AddPageToBatch for a kind 3 page image (BitmapFromPageImage first).
bool AddPageImageToBatch(SymbolBatch& batch, const PageImage& image, std::string* error = nullptr);

// The part of AddPageImageToBatch that needs no batch, for any thread: the
// page packed and its candidates found with the batch limits.
bool FindBatchCandidates(const PageImage& image, Ref<PageCandidates>* found,
                         std::string* error = nullptr);
// Classifies a page found so and appends it, as AddPageToBatch does.
bool AddCandidatesToBatch(SymbolBatch& batch, PageCandidates& page, std::string* error = nullptr);

// Codes the batch: the globals stream (segment 0) and, per page in order,
// page information, the residual as a generic region when it is not blank,
// and the text region when the page has instances (refining instances with
// `refinement_template` when the classifier is exact). The batch is not
// changed. False, with nothing handed out, when the batch is empty or any
// segment fails (the reason of the first failing stream in batch order).
// With `threads` above 1 the dictionary and the pages are coded on up to
// that many threads, the calling one among them; the bytes are the same.
bool CodeSymbolBatch(const SymbolBatch& batch, Ref<ByteBlock>* globals,
                     std::vector<Jbig2CodedPage>* pages, std::string* error = nullptr,
                     int refinement_template = kExactRefinementTemplate, int threads = 1);

}  // namespace zendry
