// Everything a page needs is analysed when the page arrives; the flush only
// codes, so a failed coding leaves the batch whole for the next attempt.
#include "codecs/bilevel/jbig2_batch.h"

#include "codecs/bilevel/jbig2_generic_region.h"
#include "codecs/bilevel/jbig2_segments.h"
#include "codecs/bilevel/jbig2_symbol_dictionary.h"
#include "codecs/bilevel/jbig2_text_region.h"
#include "common/byte_stream.h"
#include "common/fail.h"

namespace zendry {
bool MakeSymbolBatch(double match_threshold, double match_weight, Ref<SymbolBatch>* batch,
                     std::string* error) {
  return FailOnOutOfMemory(error, [&] {
    Ref<SymbolClassifier> classifier = MakeRef<SymbolClassifier>(match_threshold, match_weight);
    Ref<SymbolBatch> made = MakeRef<SymbolBatch>();
    if (!classifier || !made) return Fail(error, "out of memory for the symbol batch");
    made->Setup(std::move(classifier), kBatchLargestComponent, kBatchLargestComponent);
    *batch = std::move(made);
    return true;
  });
}

bool MakeExactSymbolBatch(double match_threshold, double match_weight, double refine_limit,
                          Ref<SymbolBatch>* batch, std::string* error) {
  Ref<SymbolBatch> made;
  if (!MakeSymbolBatch(match_threshold, match_weight, &made, error)) return false;
  made->Classifier()->SetExact(refine_limit);
  *batch = std::move(made);
  return true;
}

bool AddPageToBatch(SymbolBatch& batch, const BiLevelBitmap& page, std::string* error) {
  return FailOnOutOfMemory(error, [&] {
    Ref<PageSymbols> symbols;
    if (!AnalysePage(batch, page, &symbols, error)) return false;
    batch.Pages().push_back(std::move(symbols));
    return true;
  });
}

bool AddPageImageToBatch(SymbolBatch& batch, const PageImage& image, std::string* error) {
  return FailOnOutOfMemory(error, [&] {
    Ref<BiLevelBitmap> page = BitmapFromPageImage(image, error);
    return page && AddPageToBatch(batch, *page, error);
  });
}

bool FindBatchCandidates(const PageImage& image, Ref<PageCandidates>* found, std::string* error) {
  return FailOnOutOfMemory(error, [&] {
    Ref<BiLevelBitmap> page = BitmapFromPageImage(image, error);
    return page &&
           FindPageCandidates(*page, kBatchLargestComponent, kBatchLargestComponent, found, error);
  });
}

bool AddCandidatesToBatch(SymbolBatch& batch, PageCandidates& page, std::string* error) {
  return FailOnOutOfMemory(error, [&] {
    Ref<PageSymbols> symbols;
    if (!ClassifyPage(batch, page, &symbols, error)) return false;
    batch.Pages().push_back(std::move(symbols));
    return true;
  });
}

namespace {

// CodeSymbolBatch inside its allocation border.
bool CodeBatch(const SymbolBatch& batch, Ref<ByteBlock>* globals,
               std::vector<Jbig2CodedPage>* pages, std::string* error, int refinement_template) {
  if (batch.Pages().empty()) return Fail(error, "the batch holds no page");
  TextRegionOptions text;
  text.refine = batch.Classifier() && batch.Classifier()->Exact();
  text.refinement_template = refinement_template;
  SymbolDictionary dictionary;
  if (!dictionary.BuildSymbolDictionary(batch, error)) return false;
  Ref<ByteBlock> dict;
  if (!dictionary.WriteSymbolDictionary(&dict, error)) return false;

  std::vector<Jbig2CodedPage> coded;
  coded.reserve(batch.Pages().size());
  for (const Ref<PageSymbols>& page : batch.Pages()) {
    Ref<ByteStream> stream = MakeRef<ByteStream>();
    if (!stream) return Fail(error, "out of memory for a page stream");
    if (!WritePageInformation(stream.get(), static_cast<uint32_t>(page->width),
                              static_cast<uint32_t>(page->height))) {
      return Fail(error, "cannot write the page information");
    }
    if (page->residual && !IsBlank(*page->residual) &&
        !WriteGenericRegion(stream.get(), *page->residual, error)) {
      return false;
    }
    if (!page->instances.empty() &&
        !WriteTextRegion(stream.get(), dictionary, *page, error, text)) {
      return false;
    }
    if (stream->Failed()) return Fail(error, "out of memory for a page stream");
    Jbig2CodedPage out;
    out.data = stream->DetachBlock();
    if (!out.data || !out.data->HasData()) return Fail(error, "out of memory for a page stream");
    out.width = page->width;
    out.height = page->height;
    coded.push_back(std::move(out));
  }
  *globals = std::move(dict);
  *pages = std::move(coded);
  return true;
}

}  // namespace

bool CodeSymbolBatch(const SymbolBatch& batch, Ref<ByteBlock>* globals,
                     std::vector<Jbig2CodedPage>* pages, std::string* error,
                     int refinement_template) {
  return FailOnOutOfMemory(
      error, [&] { return CodeBatch(batch, globals, pages, error, refinement_template); });
}

}  // namespace zendry
