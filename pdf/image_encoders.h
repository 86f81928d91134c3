// The seam between the PDF writer and the image encoders: one entry point per
// route. The writer reaches them through an ImageEncoders table, so tests can
// hand it fixed results and the encoders can land without touching the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bilevel/jbig2_coded_page.h"
#include "common/byte_block.h"
#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry {

// Each returns the finished stream with one reference for the caller, or none
// with the reason in *error.
// Baseline JPEG of a kind 0, 1 or 2 image at quality 0..1.
Ref<ByteBlock> EncodeJpeg(const PageImage& image, float quality, std::string* error);
// JPEG 2000 code stream (six resolutions) of a kind 0, 1 or 2 image at this rate.
Ref<ByteBlock> EncodeJpx(const PageImage& image, float rate, std::string* error);
// The same on the irreversible 9/7 path, at quality 0..1.
Ref<ByteBlock> EncodeJpxIrreversible(const PageImage& image, float quality, std::string* error);
// CCITT Group 4 (K = -1) of a kind 3 image.
Ref<ByteBlock> EncodeCcittG4(const PageImage& image, std::string* error);
// One embedded JBIG2 generic-region page of a kind 3 image, without globals.
Ref<ByteBlock> EncodeJbig2Generic(const PageImage& image, std::string* error);

// What the symbol coder finds of a page before any class is consulted: made
// on any thread, added to a batch of the same build's coder in page order.
class Jbig2PageAnalysis : public RefCounted {
 public:
  virtual int64_t Bytes() const = 0;
};
// The build's analysis of a kind 3 image; none with *error.
Ref<Jbig2PageAnalysis> AnalyseJbig2Page(const PageImage& image, std::string* error);

// The symbol coder's side of a JBIG2 batch: pages are analysed and their
// components classified when placed, and coded together against one shared
// dictionary when the batch is flushed.
class SymbolBatchCoder : public RefCounted {
 public:
  // Analyses a kind 3 image and buffers it; its position in the batch, or -1
  // with *error (the batch is then unchanged).
  virtual int32_t AddPage(const PageImage& image, std::string* error) = 0;
  // The same for a page AnalyseJbig2Page analysed; the analysis is used up.
  // Only the build's own coder takes one.
  virtual int32_t AddAnalysedPage(Jbig2PageAnalysis& analysis, std::string* error) {
    (void)analysis;
    if (error) *error = "this coder takes no analysed pages";
    return -1;
  }
  virtual int32_t PageCount() const = 0;
  // The symbols its dictionary would hold now (what the batch limit counts).
  virtual int32_t ClassCount() const = 0;
  // The globals block and one stream per buffered page, in batch order; false
  // with *error, leaving the batch as it was.
  virtual bool Code(Ref<ByteBlock>* globals, std::vector<Jbig2CodedPage>* pages,
                    std::string* error) = 0;
  // Drops every page and class; the coder is reused by the next batch.
  virtual void Clear() = 0;
  // Threads Code may use (1, the default, codes on the caller's alone;
  // above 1 the coder may also free what it is done with on a thread of
  // its own); the bytes are the same for any count.
  virtual void SetThreads(int32_t threads) { (void)threads; }
};

// The build's symbol coder with this match threshold and weight, or with
// `exact` the one whose pages decode exactly (its thresholds are its own);
// none with *error when there is none.
Ref<SymbolBatchCoder> MakeSymbolBatchCoder(double match_threshold, double match_weight, bool exact,
                                           std::string* error);

// The entry points a writer calls; defaults are the build's own.
struct ImageEncoders {
  Ref<ByteBlock> (*jpeg)(const PageImage&, float, std::string*) = &EncodeJpeg;
  Ref<ByteBlock> (*jpx)(const PageImage&, float, std::string*) = &EncodeJpx;
  Ref<ByteBlock> (*jpx_irreversible)(const PageImage&, float,
                                     std::string*) = &EncodeJpxIrreversible;
  Ref<ByteBlock> (*ccitt_g4)(const PageImage&, std::string*) = &EncodeCcittG4;
  Ref<ByteBlock> (*jbig2_generic)(const PageImage&, std::string*) = &EncodeJbig2Generic;
  Ref<SymbolBatchCoder> (*symbol_batch)(double, double, bool, std::string*) = &MakeSymbolBatchCoder;
  // Used only together with the build's own symbol_batch.
  Ref<Jbig2PageAnalysis> (*jbig2_analyse)(const PageImage&, std::string*) = &AnalyseJbig2Page;
};

}  // namespace zendry
