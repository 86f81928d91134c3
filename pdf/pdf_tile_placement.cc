// Placement of images in pieces PDF readers can draw: an image of more than
// kMaxImageSideInPdf pixels a side becomes a grid of images, each drawn into
// its share of the rectangle, computed from its pixel positions (PieceStart,
// PieceEnd) so that every renderer draws each piece on its own pixels: no
// seam shows and nothing is lost. Most images are one piece and take
// exactly the path of an uncut image.
//
// A placement is all or nothing: every piece is encoded (or analysed into
// the batch) before any object is written or anything drawn. The encoding
// happens in ImagePreparer, possibly on another thread; here the names,
// batch positions and objects are taken in page order.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pdf/pdf_image_tiles.h"
#include "pdf/pdf_page_units.h"
#include "pdf/pdf_writer.h"

namespace zendry {
namespace {

// How one side was cut: its extent in pixels, in how many spans.
struct PixelCut {
  int32_t extent = 0;
  int32_t pieces = 0;
};

// Rows run downward in rect as on a renderer's raster, so starts are tops.
PdfBox PieceRect(const PdfBox& rect, const PixelCut& x, const PixelSpan& column, const PixelCut& y,
                 const PixelSpan& row) {
  PdfBox piece{PieceStart(rect.x0, rect.x1, column.begin, x.extent),
               PieceStart(rect.y0, rect.y1, row.begin, y.extent),
               PieceEnd(rect.x0, rect.x1, column.end, x.extent),
               PieceEnd(rect.y0, rect.y1, row.end, y.extent)};
  if (y.pieces > 1 && row.begin == 0) piece.y0 = MovedInward(rect.y0, rect.y1);
  if (x.pieces > 1 && column.end == x.extent) piece.x1 = MovedInward(rect.x1, rect.x0);
  return piece;
}

}  // namespace

bool PdfWriter::PlacePrepared(PreparedImage* prepared, const PdfBox& points) {
  if (!current_page_) return Fail("no page is open");
  PreparedImage& p = *prepared;
  if (p.pieces.empty() && !p.takes_name) return Fail(p.error);
  const PdfBox rect = PageUnits(points);
  const PixelCut x{p.x_extent, p.x_pieces};
  const PixelCut y{p.y_extent, p.y_pieces};
  // Names and batch positions are taken here, in page order, piece by piece
  // as an unprepared placement takes them.
  std::vector<std::string> names;
  std::vector<std::string> in_batch;
  names.reserve(p.pieces.size());
  for (PreparedPiece& piece : p.pieces) {
    names.push_back(NextImageName());
    if (!p.batched) continue;
    if (!router_.AddToBatch(&piece, p.image_mask, p.masked, names.back(), current_page_.get())) {
      router_.DropFromBatch(in_batch, current_page_.get());
      return Fail(router_.Error());
    }
    in_batch.push_back(names.back());
  }
  if (!p.error.empty()) {
    if (p.takes_name) NextImageName();
    router_.DropFromBatch(in_batch, current_page_.get());
    return Fail(p.error);
  }
  if (!p.batched) {
    PdfFile& file = document_.File();
    for (size_t i = 0; i < p.pieces.size(); ++i) {
      PreparedPiece& piece = p.pieces[i];
      int32_t index = kNoObject;
      if (p.masked) {
        const int32_t mask_index = WriteEncodedImageObject(file, piece.stencil, true, kNoObject);
        index = WriteEncodedImageObject(file, piece.image, false, mask_index);
      } else {
        index = WriteEncodedImageObject(file, piece.image, p.image_mask, kNoObject);
      }
      if (file.WriteFailed()) return Fail(file.Error());
      current_page_->SetXObject(names[i], index);
      piece.image = {};
      piece.stencil = {};
    }
  }
  for (size_t i = 0; i < p.pieces.size(); ++i) {
    DrawImage(names[i], PieceRect(rect, x, p.pieces[i].column, y, p.pieces[i].row), p.state);
  }
  return true;
}

}  // namespace zendry
