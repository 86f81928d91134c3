// Everything a page needs is analysed when the page arrives; the flush only
// codes, so a failed coding leaves the batch whole for the next attempt.
#include "codecs/bilevel/jbig2_batch.h"

#include <algorithm>
#include <atomic>

#include "codecs/bilevel/jbig2_generic_region.h"
#include "codecs/bilevel/jbig2_segments.h"
#include "codecs/bilevel/jbig2_symbol_dictionary.h"
#include "codecs/bilevel/jbig2_text_region.h"
#include "common/byte_stream.h"
#include "common/fail.h"
#include "common/run_on_threads.h"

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

// One page's stream: its page information, residual and text region.
bool CodePage(const SymbolDictionary& dictionary, const PageSymbols& page,
              const TextRegionOptions& text, Jbig2CodedPage* out, std::string* error) {
  Ref<ByteStream> stream = MakeRef<ByteStream>();
  if (!stream) return Fail(error, "out of memory for a page stream");
  if (!WritePageInformation(stream.get(), static_cast<uint32_t>(page.width),
                            static_cast<uint32_t>(page.height))) {
    return Fail(error, "cannot write the page information");
  }
  if (page.residual && !IsBlank(*page.residual) &&
      !WriteGenericRegion(stream.get(), *page.residual, error)) {
    return false;
  }
  if (!page.instances.empty() && !WriteTextRegion(stream.get(), dictionary, page, error, text)) {
    return false;
  }
  if (stream->Failed()) return Fail(error, "out of memory for a page stream");
  out->data = stream->DetachBlock();
  if (!out->data || !out->data->HasData()) return Fail(error, "out of memory for a page stream");
  out->width = page.width;
  out->height = page.height;
  return true;
}

// Runs task(0) .. task(count - 1), each once and taken in order, on up to
// `threads` threads, the calling one among them (one thread: in order on
// it alone). Once a task fails no further task is taken; since every task
// before it was taken, the first failure in order is the one serial coding
// meets, and its reason goes into *error.
template <class Task>
bool RunTasks(size_t count, int threads, Task&& task, std::string* error) {
  if (threads <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) {
      if (!task(i, error)) return false;
    }
    return true;
  }
  std::vector<std::string> reasons(count);
  std::vector<char> failed(count, 0);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  const auto work = [&]() noexcept {
    while (!stop.load(std::memory_order_relaxed)) {
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      std::string* reason = &reasons[i];
      if (!FailOnOutOfMemory(reason, [&] { return task(i, reason); })) {
        failed[i] = 1;
        stop.store(true, std::memory_order_relaxed);
      }
    }
  };
  // A thread that cannot be started runs its loop on this one, which then
  // finds the tasks taken.
  RunOnThreads(static_cast<int>(std::min(static_cast<size_t>(threads), count)),
               [&](int) noexcept { work(); });
  for (size_t i = 0; i < count; ++i) {
    if (failed[i]) return Fail(error, reasons[i]);
  }
  return true;
}

// CodeSymbolBatch inside its allocation border. The text regions need the
// dictionary's symbol IDs, not its bytes, so once the IDs are fixed the
// dictionary's stream and every page's are independent tasks; the
// dictionary, the longest, is taken first.
bool CodeBatch(const SymbolBatch& batch, Ref<ByteBlock>* globals,
               std::vector<Jbig2CodedPage>* pages, std::string* error, int refinement_template,
               int threads) {
  if (batch.Pages().empty()) return Fail(error, "the batch holds no page");
  TextRegionOptions text;
  text.refine = batch.Classifier() && batch.Classifier()->Exact();
  text.refinement_template = refinement_template;
  SymbolDictionary dictionary;
  if (!dictionary.BuildSymbolDictionary(batch, error)) return false;

  Ref<ByteBlock> dict;
  std::vector<Jbig2CodedPage> coded(batch.Pages().size());
  const auto task = [&](size_t i, std::string* reason) {
    if (i == 0) return dictionary.WriteSymbolDictionary(&dict, reason);
    return CodePage(dictionary, *batch.Pages()[i - 1], text, &coded[i - 1], reason);
  };
  if (!RunTasks(coded.size() + 1, threads, task, error)) return false;
  *globals = std::move(dict);
  *pages = std::move(coded);
  return true;
}

}  // namespace

bool CodeSymbolBatch(const SymbolBatch& batch, Ref<ByteBlock>* globals,
                     std::vector<Jbig2CodedPage>* pages, std::string* error,
                     int refinement_template, int threads) {
  return FailOnOutOfMemory(
      error, [&] { return CodeBatch(batch, globals, pages, error, refinement_template, threads); });
}

}  // namespace zendry
