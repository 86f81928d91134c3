// What the writer tests look at inside a writer: the pages, names and
// objects in work, which no caller of the writer needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/pdf_writer.h"

namespace zendry {

struct PdfWriterProbe {
  // Image names taken so far.
  static int32_t ImageCounter(const PdfWriter& w) { return w.image_counter_; }
  static size_t PendingPages(const PdfWriter& w) { return w.router_.PendingPageCount(); }
  static size_t ListedPages(const PdfWriter& w) { return w.document_.PageList().size(); }
  static size_t BatchImages(const PdfWriter& w) { return w.router_.BatchImageCount(); }
  static PdfFile& File(PdfWriter& w) { return w.document_.File(); }
  static const PdfDocument& Document(const PdfWriter& w) { return w.document_; }
};

}  // namespace zendry
