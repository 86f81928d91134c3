// Where the writer's images go: an image coded by itself becomes its object
// at once; a mask for the JBIG2 symbol batch waits in the batch, and its
// page waits in the pending list, until the batch is written and the page's
// image names have objects. A colour image drawn through a batched mask
// names the mask's object, so it waits too, encoded, and is written right
// after the batch.
//
// Pending pages go into the document's page list as their names resolve;
// the page list keeps them in page order whatever order they arrive in.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ref_counted.h"
#include "pdf/image_encoders.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_image_preparer.h"
#include "pdf/pdf_page_record.h"
#include "pdf/pdf_types.h"
#include "pdf/pdf_write_error.h"

namespace zendry {

class ImageRouter {
 public:
  // Writes into `document` and makes its batch coder with `encoders`; both
  // outlive the router.
  ImageRouter(PdfDocument* document, const ImageEncoders* encoders)
      : document_(document), encoders_(encoders) {}

  // Drops every pending page and batched image, and takes the batch
  // settings for the next file.
  void Reset(const EncodingSettings& settings);
  // Puts a batched piece's mask (its analysis, or its image) into the batch
  // under `name`, to be written as a stencil when `image_mask`, with the
  // piece's colour image drawn through it when `masked`; `name` waits on
  // `page`. Uses up the piece's mask. False with Error() set, the batch unchanged.
  bool AddToBatch(PreparedPiece* piece, bool image_mask, bool masked, const std::string& name,
                  PageRecord* page);
  // Takes the pieces of a placement that failed part-way out of the batch:
  // their names leave `page` and the batch, their positions are not written.
  void DropFromBatch(const std::vector<std::string>& names, PageRecord* page);
  // Hands on a finished page: to the page list, or to the pending list while
  // its names wait for the batch.
  void EndPage(PageRecord page);
  // Writes the batch when forced or due (batch mode 1: when its classes pass
  // the limit; otherwise whenever it holds a page), then hands on every
  // pending page whose images all have objects; `open_page`, when given,
  // keeps the objects of its names. False with Error() set when a batch
  // holding pages could not be written, or when forced and pages still wait.
  bool Flush(bool force, PageRecord* open_page);
  size_t PendingPageCount() const { return pending_pages_.size(); }
  // Positions of the batch being collected.
  size_t BatchImageCount() const { return images_.size(); }
  const WriteError& Error() const { return error_; }

 private:
  // How the batch writes the page at one position.
  struct BatchImage {
    bool image_mask = false;  // /ImageMask true instead of DeviceGray
    // A piece of a placement that failed part-way: coded with the batch, never written.
    bool dropped = false;
    // When it holds data: the colour image drawn through this page as its /Mask.
    EncodedImage masked;
  };

  bool WriteBatch(PageRecord* open_page);
  // Gives pending names of the batch just written their objects.
  void ResolvePendingNames(PageRecord* record, const std::vector<int32_t>& objects) const;
  bool Fail(WriteOperation operation, std::string detail);

  PdfDocument* document_;
  const ImageEncoders* encoders_;
  EncodingSettings settings_;
  Ref<SymbolBatchCoder> coder_;                     // made on the first batched image
  std::unordered_map<std::string, int32_t> names_;  // image name → position in the batch
  std::vector<BatchImage> images_;                  // by position in the batch
  std::vector<PageRecord> pending_pages_;
  WriteError error_;
};

}  // namespace zendry
