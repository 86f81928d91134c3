/*
 * Gathers bi-level images in one symbol coder and holds back the pages that draw them until the
 * batch has been written to the file. AddToBatch ties an image's name to its position in the
 * coder, and the same position indexes images_ and the object list that WriteBatch builds. EndPage
 * parks a page with names still waiting; Flush decides when to write, then hands on the pages
 * whose names have all been resolved. A forced Flush belongs before Reset, which discards pages
 * still waiting.
 */
#include "pdf/pdf_image_router.h"

#include <algorithm>
#include <utility>

#include "pdf/pdf_image_objects.h"

namespace zendry {

void ImageRouter::Reset(const EncodingSettings& settings) {
  settings_ = settings;
  // The next file's coder is made with its own thresholds and route.
  coder_.reset();
  names_.clear();
  images_.clear();
  pending_pages_.clear();
  error_ = {};
}

bool ImageRouter::Fail(WriteOperation operation, std::string detail) {
  error_ = {operation, 0, std::move(detail)};
  return false;
}

bool ImageRouter::AddToBatch(PreparedPiece* piece, bool image_mask, bool masked,
                             const std::string& name, PageRecord* page) {
  std::string error;
  if (!coder_) {
    coder_ = encoders_->symbol_batch(settings_.SymbolMatchThreshold, settings_.SymbolMatchWeight,
                                     settings_.BilevelEncoder == kBilevelJbig2Exact, &error);
    if (coder_) coder_->SetThreads(settings_.BatchThreads);
  }
  int32_t position = -1;
  if (coder_) {
    position = piece->analysis ? coder_->AddAnalysedPage(*piece->analysis, &error)
                               : coder_->AddPage(*piece->bilevel, &error);
  }
  piece->bilevel.reset();
  piece->analysis.reset();
  if (position < 0) return Fail(WriteOperation::kContent, "JBIG2 symbol encoder: " + error);
  names_[name] = position;
  if (images_.size() <= static_cast<size_t>(position)) {
    images_.resize(static_cast<size_t>(position) + 1);
  }
  BatchImage& use = images_[static_cast<size_t>(position)];
  use = {image_mask, false, {}};
  // The colour coding waits here because its dictionary must name the mask's object, which has no
  // index until the batch is written.
  if (masked) use.masked = std::move(piece->image);
  page->pending_names.push_back(name);
  return true;
}

void ImageRouter::DropFromBatch(const std::vector<std::string>& names, PageRecord* page) {
  std::vector<std::string>& pending = page->pending_names;
  for (const std::string& name : names) {
    const auto found = names_.find(name);
    if (found != names_.end()) {
      // The coder still holds the image, so the entry is only marked: removing it would shift the
      // positions of the images after it.
      images_[static_cast<size_t>(found->second)].dropped = true;
      names_.erase(found);
    }
    pending.erase(std::remove(pending.begin(), pending.end(), name), pending.end());
  }
}

void ImageRouter::EndPage(PageRecord page) {
  if (!page.pending_names.empty()) {
    pending_pages_.push_back(std::move(page));
  } else {
    document_->AddToPageList(std::move(page));
  }
}

bool ImageRouter::Flush(bool force, PageRecord* open_page) {
  const bool has_pages = coder_ && coder_->PageCount() > 0;
  if (!force) {
    if (!has_pages) return true;
    // With a limit of 5000 in mode 1, a batch of 5000 classes goes on waiting and one of 5001 is
    // written. Other modes write any batch that holds a page.
    if (settings_.BatchMode == 1 && coder_->ClassCount() <= settings_.BatchSymbolLimit) {
      return true;
    }
  }
  bool ok = true;
  std::string batch_error;
  if (has_pages && !WriteBatch(open_page)) {
    ok = false;
    // Copied now, because the Fail call below overwrites error_.
    batch_error = error_.Text();
  }
  // One pass that keeps the waiting pages in order and hands on the others
  // together, so a batch of many pages costs time linear in them.
  std::vector<PageRecord> ready;
  size_t kept = 0;
  for (PageRecord& page : pending_pages_) {
    if (page.pending_names.empty()) {
      ready.push_back(std::move(page));
    } else {
      // With waiting pages A, B and C of which B is ready, A stays at 0, C moves from 2 to 1, and
      // the erase below removes the tail. The test avoids moving a record onto itself, which could
      // empty it.
      if (&pending_pages_[kept] != &page) pending_pages_[kept] = std::move(page);
      ++kept;
    }
  }
  pending_pages_.erase(pending_pages_.begin() + static_cast<ptrdiff_t>(kept), pending_pages_.end());
  document_->AddToPageList(std::move(ready));
  if (force && !pending_pages_.empty()) {
    std::string reason = std::to_string(pending_pages_.size()) +
                         (pending_pages_.size() == 1 ? " page waits" : " pages wait") +
                         " for JBIG2 images that could not be written";
    if (!batch_error.empty()) reason += " (" + batch_error + ")";
    return Fail(WriteOperation::kContent, std::move(reason));
  }
  return ok;
}

// Checks the coder's output in full before writing the first object, so a coding failure leaves
// the names, the images and the waiting pages as they were.
bool ImageRouter::WriteBatch(PageRecord* open_page) {
  PdfFile& file = document_->File();
  if (!coder_ || coder_->PageCount() == 0) {
    return Fail(WriteOperation::kInternal, "the JBIG2 batch holds no page");
  }
  if (!file.IsOpen()) return Fail(WriteOperation::kContent, "no PDF file is open");
  Ref<ByteBlock> globals;
  std::vector<Jbig2CodedPage> pages;
  std::string error;
  if (!coder_->Code(&globals, &pages, &error)) {
    return Fail(WriteOperation::kContent, "JBIG2 symbol encoder: " + error);
  }
  const size_t count = static_cast<size_t>(coder_->PageCount());
  if (!globals || !globals->HasData() || pages.size() != count) {
    return Fail(WriteOperation::kContent, "JBIG2 symbol encoder: incomplete batch output");
  }
  for (const Jbig2CodedPage& page : pages) {
    if (!page.data || !page.data->HasData()) {
      return Fail(WriteOperation::kContent, "JBIG2 symbol encoder: a page stream is missing");
    }
  }

  images_.resize(pages.size());
  bool any = false;
  // When all images were dropped, no globals stream is written, as nothing would refer to it.
  for (const BatchImage& use : images_) any = any || !use.dropped;
  const int32_t globals_index =
      any ? file.WriteStreamObject(globals->Data(), globals->Size()) : kNoObject;
  globals.reset();
  std::vector<int32_t> objects;
  objects.reserve(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    Jbig2CodedPage& page = pages[i];
    objects.push_back(images_[i].dropped
                          ? kNoObject
                          : WriteJbig2ImageObject(file, page.data->Data(), page.data->Size(),
                                                  globals_index, page.width, page.height,
                                                  images_[i].image_mask));
    page.data.reset();
  }
  // Masked images name their masks, so they follow them; their names resolve to them.
  for (size_t i = 0; i < images_.size(); ++i) {
    // If the mask has index 41, the colour image gets /Mask 42 0 R and its own index replaces 41
    // in objects, so the page's name leads to the colour image.
    if (images_[i].masked.data && !images_[i].dropped) {
      objects[i] = WriteEncodedImageObject(file, images_[i].masked, false, objects[i]);
    }
  }
  for (PageRecord& record : pending_pages_) ResolvePendingNames(&record, objects);
  // A page still open keeps its names too: it must not lose them when the batch empties.
  if (open_page) ResolvePendingNames(open_page, objects);

  // Must follow the resolving above, which looks the names up in names_. It also precedes the
  // check of the file, so a failed write leaves an empty batch that a later Flush does not write
  // again.
  coder_->Clear();
  names_.clear();
  images_.clear();
  if (file.WriteFailed()) {
    error_ = file.Error();
    return false;
  }
  return true;
}

void ImageRouter::ResolvePendingNames(PageRecord* record,
                                      const std::vector<int32_t>& objects) const {
  auto& names = record->pending_names;
  // Runs backwards, so an erase shifts only entries already visited.
  for (size_t i = names.size(); i-- > 0;) {
    auto found = names_.find(names[i]);
    // A name the batch does not know stays pending, and its page goes on waiting.
    if (found == names_.end() || found->second < 0 ||
        static_cast<size_t>(found->second) >= objects.size()) {
      continue;
    }
    record->SetXObject(names[i], objects[static_cast<size_t>(found->second)]);
    names.erase(names.begin() + static_cast<ptrdiff_t>(i));
  }
}

}  // namespace zendry
