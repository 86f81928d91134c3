// Everything a page needs is analysed when the page arrives; the flush only
// codes, so a failed coding leaves the batch whole for the next attempt.
#include "codecs/bilevel/jbig2_batch.h"

#include "codecs/bilevel/jbig2_generic_region.h"
#include "codecs/bilevel/jbig2_segments.h"
#include "codecs/bilevel/jbig2_symbol_dictionary.h"
#include "codecs/bilevel/jbig2_text_region.h"
#include "common/byte_stream.h"

namespace zendry {
namespace {

bool Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

Ref<SymbolCollector> MakeSymbolCollector(double t1, double t2, std::string* error) {
  Ref<SymbolClassifier> classifier = MakeRef<SymbolClassifier>(t1, t2);
  Ref<SymbolCollector> collector = MakeRef<SymbolCollector>();
  if (!classifier || !collector) {
    Fail(error, "out of memory for the symbol collector");
    return nullptr;
  }
  collector->Setup(std::move(classifier), kBatchLargestComponent, kBatchLargestComponent);
  return collector;
}

Ref<SymbolCollector> MakeExactSymbolCollector(double t1, double t2, double refine_limit,
                                              std::string* error) {
  Ref<SymbolCollector> collector = MakeSymbolCollector(t1, t2, error);
  if (collector) collector->Classifier()->SetExact(refine_limit);
  return collector;
}

int32_t AddPageToBatch(SymbolCollector& collector, const BiLevelBitmap& page, std::string* error) {
  Ref<PageSymbols> symbols = AnalysePage(collector, page, error);
  if (!symbols) return -1;
  collector.Pages().push_back(std::move(symbols));
  return static_cast<int32_t>(collector.Pages().size() - 1);
}

int32_t AddPageImageToBatch(SymbolCollector& collector, const PageImage& image,
                            std::string* error) {
  Ref<BiLevelBitmap> page = BitmapFromPageImage(image, error);
  if (!page) return -1;
  return AddPageToBatch(collector, *page, error);
}

bool CodeSymbolBatch(const SymbolCollector& collector, Ref<ByteBlock>* globals,
                     std::vector<Jbig2CodedPage>* pages, std::string* error,
                     int refinement_template) {
  if (collector.Pages().empty()) return Fail(error, "the batch holds no page");
  TextRegionOptions text;
  text.refine = collector.Classifier() && collector.Classifier()->Exact();
  text.refinement_template = refinement_template;
  SymbolDictionary dictionary;
  if (!dictionary.BuildSymbolDictionary(collector, error)) return false;
  Ref<ByteBlock> dict = dictionary.WriteSymbolDictionary(error);
  if (!dict) return false;

  std::vector<Jbig2CodedPage> coded;
  coded.reserve(collector.Pages().size());
  for (const Ref<PageSymbols>& page : collector.Pages()) {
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

}  // namespace zendry
