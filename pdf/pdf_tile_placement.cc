// Placement of images in pieces PDF readers can draw: an image of more than
// kMaxImageSideInPdf pixels a side becomes a grid of images, each drawn into
// its share of the rectangle, computed from its pixel positions (PieceStart,
// PieceEnd) so that every renderer draws each piece on its own pixels: no
// seam shows and nothing is lost. Most images are one piece and take
// exactly the path of an uncut image.
//
// A placement is all or nothing: every piece is encoded (or analysed into
// the batch) before any object is written or anything drawn.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "pdf/pdf_image_tiles.h"
#include "pdf/pdf_page_units.h"
#include "pdf/pdf_writer.h"

namespace zendry {
namespace {

struct Piece {
  std::string name;
  PdfBox rect;
  EncodedImage image;    // unless it waits in the batch
  EncodedImage stencil;  // the explicit mask of a masked image, likewise
};

// How one side is cut: spans of the finer grid (the side of `extent` pixels).
struct Cut {
  int32_t extent = 0;
  std::vector<PixelSpan> spans;
  explicit Cut(int32_t pixels) : extent(pixels), spans(SplitSide(pixels, PiecesFor(pixels))) {}
};

// Rows run downward in rect as on a renderer's raster, so starts are tops.
PdfBox PieceRect(const PdfBox& rect, const Cut& x, const PixelSpan& column, const Cut& y,
                 const PixelSpan& row) {
  PdfBox piece{PieceStart(rect.x0, rect.x1, column.begin, x.extent),
               PieceStart(rect.y0, rect.y1, row.begin, y.extent),
               PieceEnd(rect.x0, rect.x1, column.end, x.extent),
               PieceEnd(rect.y0, rect.y1, row.end, y.extent)};
  if (y.spans.size() > 1 && row.begin == 0) piece.y0 = MovedInward(rect.y0, rect.y1);
  if (x.spans.size() > 1 && column.end == x.extent) piece.x1 = MovedInward(rect.x1, rect.x0);
  return piece;
}

}  // namespace

void PdfWriter::DropFromBatch(const std::vector<std::string>& names) {
  std::vector<std::string>& pending = current_page_->pending_names;
  for (const std::string& name : names) {
    const auto found = batch_.names.find(name);
    if (found != batch_.names.end()) {
      batch_.images[static_cast<size_t>(found->second)].dropped = true;
      batch_.names.erase(found);
    }
    pending.erase(std::remove(pending.begin(), pending.end(), name), pending.end());
  }
}

bool PdfWriter::PlaceTiles(const PageImage& image, const PdfBox& rect, bool image_mask,
                           const std::string& state) {
  const bool batched = image.Kind() == kKindBilevel && IsBatchedBilevel(settings_.BilevelEncoder);
  const Cut x(image.Width());
  const Cut y(image.Height());
  const bool whole = x.spans.size() == 1 && y.spans.size() == 1;
  std::vector<Piece> pieces;
  std::vector<std::string> in_batch;
  for (const PixelSpan& row : y.spans) {
    for (const PixelSpan& column : x.spans) {
      Piece piece{NextImageName(), PieceRect(rect, x, column, y, row), {}, {}};
      Ref<PageImage> cut;
      if (!whole) {
        std::string error;
        const SourceRange xs{double(column.begin), double(column.end), column.end - column.begin};
        const SourceRange ys{double(row.begin), double(row.end), row.end - row.begin};
        cut = CopyImageRegion(image, xs, ys, &error);
        if (!cut) {
          DropFromBatch(in_batch);
          return Fail("cannot cut the image into pieces: " + error);
        }
      }
      const PageImage& part = whole ? image : *cut;
      if (batched) {
        if (!AddPageImageToBatch(part, piece.name, Jbig2BatchImage{image_mask, false, {}})) {
          DropFromBatch(in_batch);
          return false;
        }
        in_batch.push_back(piece.name);
      } else if (!EncodeImage(part, &piece.image)) {
        return false;
      }
      pieces.push_back(std::move(piece));
    }
  }
  for (Piece& piece : pieces) {
    if (batched) continue;
    const int32_t index = WriteEncodedImage(piece.image, image_mask, kNoObject);
    if (WriteFailed()) return Fail(LastError());
    current_page_->SetXObject(piece.name, index);
    piece.image = {};
  }
  for (const Piece& piece : pieces) DrawImage(piece.name, piece.rect, state);
  return true;
}

bool PdfWriter::PlaceMaskedTiles(const PageImage& image, const PageImage& mask,
                                 const PdfBox& rect) {
  const bool batched = IsBatchedBilevel(settings_.BilevelEncoder);
  // The finer of the two sets each side's cut; the other is sampled over it.
  const Cut x(std::max(image.Width(), mask.Width()));
  const Cut y(std::max(image.Height(), mask.Height()));
  const bool whole = x.spans.size() == 1 && y.spans.size() == 1;
  std::vector<Piece> pieces;
  std::vector<std::string> in_batch;
  auto part_of = [&](const PageImage& from, const PixelSpan& column, const PixelSpan& row,
                     Ref<PageImage>* cut) -> const PageImage* {
    if (whole) return &from;
    std::string error;
    *cut = CopyImageRegion(from, CoveredRange(column, x.extent, from.Width()),
                           CoveredRange(row, y.extent, from.Height()), &error);
    if (!*cut) Fail("cannot cut the image into pieces: " + error);
    return cut->get();
  };
  for (const PixelSpan& row : y.spans) {
    for (const PixelSpan& column : x.spans) {
      Piece piece{NextImageName(), PieceRect(rect, x, column, y, row), {}, {}};
      // Nothing is written until both are coded, so a failure leaves no object behind.
      Ref<PageImage> image_cut;
      const PageImage* image_part = part_of(image, column, row, &image_cut);
      if (!image_part || !EncodeImage(*image_part, &piece.image)) {
        DropFromBatch(in_batch);
        return false;
      }
      image_cut.reset();
      Ref<PageImage> mask_cut;
      const PageImage* mask_part = part_of(mask, column, row, &mask_cut);
      if (!mask_part) {
        DropFromBatch(in_batch);
        return false;
      }
      if (batched) {
        // The image's dictionary names the mask's object, which exists only
        // once the batch is coded: the image waits with it, already encoded.
        if (!AddPageImageToBatch(*mask_part, piece.name,
                                 Jbig2BatchImage{true, false, std::move(piece.image)})) {
          DropFromBatch(in_batch);
          return false;
        }
        in_batch.push_back(piece.name);
      } else if (!EncodeImage(*mask_part, &piece.stencil)) {
        return false;
      }
      pieces.push_back(std::move(piece));
    }
  }
  for (Piece& piece : pieces) {
    if (batched) continue;
    const int32_t mask_index = WriteEncodedImage(piece.stencil, true, kNoObject);
    const int32_t index = WriteEncodedImage(piece.image, false, mask_index);
    if (WriteFailed()) return Fail(LastError());
    current_page_->SetXObject(piece.name, index);
    piece.image = {};
    piece.stencil = {};
  }
  for (const Piece& piece : pieces) DrawImage(piece.name, piece.rect, std::string());
  return true;
}

}  // namespace zendry
