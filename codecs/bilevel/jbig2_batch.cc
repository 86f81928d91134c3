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
// Builds the collector in a local and moves it out as the last step, so a failure at any point
// before that leaves the caller's reference as it was.
bool MakeSymbolCollector(double t1, double t2, Ref<SymbolCollector>* collector,
                         std::string* error) {
  return FailOnOutOfMemory(error, [&] {
    Ref<SymbolClassifier> classifier = MakeRef<SymbolClassifier>(t1, t2);
    Ref<SymbolCollector> made = MakeRef<SymbolCollector>();
    if (!classifier || !made) return Fail(error, "out of memory for the symbol collector");
    // The same limit serves for width and height, and FindBatchCandidates passes it too, so both
    // routes into a batch select components alike.
    made->Setup(std::move(classifier), kBatchLargestComponent, kBatchLargestComponent);
    *collector = std::move(made);
    return true;
  });
}

bool MakeExactSymbolCollector(double t1, double t2, double refine_limit,
                              Ref<SymbolCollector>* collector, std::string* error) {
  Ref<SymbolCollector> made;
  if (!MakeSymbolCollector(t1, t2, &made, error)) return false;
  // Exact mode is set before the collector is handed out, so no page can be classified without it.
  made->Classifier()->SetExact(refine_limit);
  *collector = std::move(made);
  return true;
}

bool AddPageToBatch(SymbolCollector& collector, const BiLevelBitmap& page, std::string* error) {
  return FailOnOutOfMemory(error, [&] {
    Ref<PageSymbols> symbols;
    if (!AnalysePage(collector, page, &symbols, error)) return false;
    // The page joins the list only after its analysis succeeded. Its place in the list is also its
    // place in CodeSymbolBatch's output.
    collector.Pages().push_back(std::move(symbols));
    return true;
  });
}

// AddPageToBatch has its own out-of-memory border; the one here also covers the packing of the
// image.
bool AddPageImageToBatch(SymbolCollector& collector, const PageImage& image, std::string* error) {
  return FailOnOutOfMemory(error, [&] {
    Ref<BiLevelBitmap> page = BitmapFromPageImage(image, error);
    return page && AddPageToBatch(collector, *page, error);
  });
}

bool FindBatchCandidates(const PageImage& image, Ref<PageCandidates>* found, std::string* error) {
  return FailOnOutOfMemory(error, [&] {
    Ref<BiLevelBitmap> page = BitmapFromPageImage(image, error);
    return page &&
           FindPageCandidates(*page, kBatchLargestComponent, kBatchLargestComponent, found, error);
  });
}

// This step changes the shared collector without a lock, so calls for one collector must not
// overlap. Pages are coded in the order of these calls, whatever order their candidates were found
// in.
bool AddCandidatesToBatch(SymbolCollector& collector, PageCandidates& page, std::string* error) {
  return FailOnOutOfMemory(error, [&] {
    Ref<PageSymbols> symbols;
    if (!ClassifyPage(collector, page, &symbols, error)) return false;
    collector.Pages().push_back(std::move(symbols));
    return true;
  });
}

namespace {

// CodeSymbolBatch inside its allocation border.
bool CodeBatch(const SymbolCollector& collector, Ref<ByteBlock>* globals,
               std::vector<Jbig2CodedPage>* pages, std::string* error, int refinement_template) {
  if (collector.Pages().empty()) return Fail(error, "the batch holds no page");
  TextRegionOptions text;
  text.refine = collector.Classifier() && collector.Classifier()->Exact();
  text.refinement_template = refinement_template;
  SymbolDictionary dictionary;
  // Symbols come from the whole batch, and each text region is written against this dictionary, so
  // it has to be complete before the first page is coded.
  if (!dictionary.BuildSymbolDictionary(collector, error)) return false;
  Ref<ByteBlock> dict;
  if (!dictionary.WriteSymbolDictionary(&dict, error)) return false;

  // Coded pages gather in a local list: if the third of five pages fails, the two finished ones
  // are dropped and neither output has been touched.
  std::vector<Jbig2CodedPage> coded;
  coded.reserve(collector.Pages().size());
  for (const Ref<PageSymbols>& page : collector.Pages()) {
    Ref<ByteStream> stream = MakeRef<ByteStream>();
    if (!stream) return Fail(error, "out of memory for a page stream");
    if (!WritePageInformation(stream.get(), static_cast<uint32_t>(page->width),
                              static_cast<uint32_t>(page->height))) {
      return Fail(error, "cannot write the page information");
    }
    // A page with a blank or absent residual and no instances gets a stream of page information
    // alone, and still takes its slot in the result.
    if (page->residual && !IsBlank(*page->residual) &&
        !WriteGenericRegion(stream.get(), *page->residual, error)) {
      return false;
    }
    if (!page->instances.empty() &&
        !WriteTextRegion(stream.get(), dictionary, *page, error, text)) {
      return false;
    }
    // Some writes into the stream return nothing that is checked, so its failure flag is tested
    // before the block is taken out of it.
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

bool CodeSymbolBatch(const SymbolCollector& collector, Ref<ByteBlock>* globals,
                     std::vector<Jbig2CodedPage>* pages, std::string* error,
                     int refinement_template) {
  return FailOnOutOfMemory(
      error, [&] { return CodeBatch(collector, globals, pages, error, refinement_template); });
}

}  // namespace zendry
