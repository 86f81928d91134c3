// Checks, cuts and encodes images for the writer, away from its file. The
// failures are the writer's own words, in the order it met them, so a
// placement prepared here fails as one the writer prepared itself.
#include "pdf/pdf_image_preparer.h"

#include <algorithm>
#include <utility>

#include "pdf/pdf_document.h"

namespace zendry {
namespace {

// The writer's checks of an image to place; empty when it can be placed.
std::string PlaceableError(const PageImage* image, const char* what, const char* a_what) {
  if (!image) return std::string("no ") + what + " to place";
  if (image->Width() <= 0 || image->Height() <= 0) {
    return std::string("cannot place ") + a_what + " of " + std::to_string(image->Width()) + "x" +
           std::to_string(image->Height()) + " pixels";
  }
  if (!image->Pixels()) return std::string("the ") + what + " has no pixels";
  return {};
}

std::string MaskKindError(const PageImage& mask) {
  if (mask.Kind() == kKindBilevel) return {};
  return "a mask must be bi-level, not of kind " + std::to_string(KindNumber(mask.Kind()));
}

// A reference of the piece's own to the caller's image, which outlives no
// placement but may outlive this call.
Ref<PageImage> Shared(const PageImage& image) {
  // The cast only meets the type that Share takes. The image remains the caller's const one, so
  // nothing may write pixels through this reference.
  return Ref<PageImage>::Share(const_cast<PageImage*>(&image));
}

int64_t BlockBytes(const EncodedImage& image) {
  return image.data ? static_cast<int64_t>(image.data->Size()) : 0;
}

}  // namespace

int64_t PreparedImage::HeldBytes() const {
  int64_t bytes = 0;
  for (const PreparedPiece& piece : pieces) {
    bytes += BlockBytes(piece.image) + BlockBytes(piece.stencil);
    // Widened before the multiplication, since a stride of 50000 over 50000 rows is 2500000000 and
    // would overflow 32 bits. An uncut piece shares the caller's bitmap, which is counted in full
    // all the same.
    if (piece.bilevel) bytes += int64_t{piece.bilevel->Stride()} * piece.bilevel->Height();
    if (piece.analysis) bytes += piece.analysis->Bytes();
  }
  return bytes;
}

PreparedImage ImagePreparer::Failed(std::string error) {
  PreparedImage prepared;
  prepared.error = std::move(error);
  return prepared;
}

PreparedImage ImagePreparer::PrepareImage(const PageImage* image, int32_t blend,
                                          ColourRoute route) const {
  if (std::string error = PlaceableError(image, "image", "an image"); !error.empty()) {
    return Failed(std::move(error));
  }
  // Must come before the table lookup below, which uses blend as its index. State 0 passes and
  // adds no operator line.
  if (blend < 0 || blend >= kBlendStateCount) {
    return Failed("blend state " + std::to_string(blend) + " does not exist");
  }
  std::string state;
  if (blend != 0) state.append("/").append(kBlendStateTable[blend].resource).append(" gs\r\n");
  return PrepareTiles(*image, false, std::move(state), route);
}

PreparedImage ImagePreparer::PrepareImageMask(const PageImage* mask, uint32_t rgb) const {
  if (std::string error = PlaceableError(mask, "mask", "a mask"); !error.empty()) {
    return Failed(std::move(error));
  }
  if (std::string error = MaskKindError(*mask); !error.empty()) return Failed(std::move(error));
  // Each component rounded up to the next millionth: renderers that truncate
  // (MuPDF) then get the byte back exactly, as rounding ones (poppler) do.
  std::string fill;
  // Runs from bits 16-23 down to bits 0-7, the operand order of rg for a 0xRRGGBB value. Byte 128
  // gives 128000254 / 255 = 501961 millionths; 0.501961 * 255 is 128.00006, which truncates to
  // 128, whereas 0.501960 would fall to 127. Bytes 0 and 255 come out as exactly 0 and 1.
  for (int shift = 16; shift >= 0; shift -= 8) {
    const uint32_t millionths = (((rgb >> shift) & 0xFF) * 1000000 + 254) / 255;
    fill.append(FormatPdfReal(millionths / 1e6)).append(" ");
  }
  // The mask is known to be bi-level here, and EncodeImage heeds the route for colour and grey
  // only, so the route passed changes nothing.
  return PrepareTiles(*mask, true, fill + "rg\r\n", ColourRoute::kBySettings);
}

PreparedImage ImagePreparer::PrepareMaskedImage(const PageImage* image, const PageImage* mask,
                                                ColourRoute route) const {
  if (std::string error = PlaceableError(image, "image", "an image"); !error.empty()) {
    return Failed(std::move(error));
  }
  if (std::string error = PlaceableError(mask, "mask", "a mask"); !error.empty()) {
    return Failed(std::move(error));
  }
  // These are the three kinds EncodeImage has a colour coding for; a bi-level base image is turned
  // away here, before any cutting.
  if (image->Kind() != kKindBgrx && image->Kind() != kKindBgr && image->Kind() != kKindGrey) {
    return Failed("a masked image must be colour or grey, not of kind " +
                  std::to_string(KindNumber(image->Kind())));
  }
  if (std::string error = MaskKindError(*mask); !error.empty()) return Failed(std::move(error));
  return PrepareMaskedTiles(*image, *mask, route);
}

// Cuts the image into a grid and fills it row by row, so piece i lies in row i / x_pieces and
// column i % x_pieces. An image that fits in one piece is used as it stands, without a copy.
// Batched pieces go to PrepareBatched, the others are coded at once by EncodeImage. A piece is
// pushed only when complete, so a failed one leaves no half-filled entry.
PreparedImage ImagePreparer::PrepareTiles(const PageImage& image, bool image_mask,
                                          std::string state, ColourRoute route) const {
  PreparedImage p;
  p.image_mask = image_mask;
  p.batched = image.Kind() == kKindBilevel && IsBatchedBilevel(settings_.BilevelEncoder);
  p.state = std::move(state);
  p.x_extent = image.Width();
  p.y_extent = image.Height();
  const std::vector<PixelSpan> columns = SplitSide(p.x_extent, PiecesFor(p.x_extent));
  const std::vector<PixelSpan> rows = SplitSide(p.y_extent, PiecesFor(p.y_extent));
  p.x_pieces = static_cast<int32_t>(columns.size());
  p.y_pieces = static_cast<int32_t>(rows.size());
  const bool whole = columns.size() == 1 && rows.size() == 1;
  // Moves p out through the captured reference, so the caller must return the result at once and
  // not touch p again. The pieces already pushed travel with the error.
  const auto fail = [&p](std::string error) {
    p.error = std::move(error);
    p.takes_name = true;
    return std::move(p);
  };
  for (const PixelSpan& row : rows) {
    for (const PixelSpan& column : columns) {
      PreparedPiece piece{column, row, {}, {}, {}, {}};
      Ref<PageImage> cut;
      if (!whole) {
        std::string error;
        // The last value is the span's own length: a column from 1000 to 2500 asks for 1500
        // samples, so the cut keeps the source resolution.
        const SourceRange xs{double(column.begin), double(column.end), column.end - column.begin};
        const SourceRange ys{double(row.begin), double(row.end), row.end - row.begin};
        cut = CopyImageRegion(image, xs, ys, &error);
        if (!cut) return fail("cannot cut the image into pieces: " + error);
      }
      if (p.batched) {
        PrepareBatched(whole ? Shared(image) : std::move(cut), &piece);
      } else if (std::string error;
                 !EncodeImage(whole ? image : *cut, &piece.image, &error, route)) {
        return fail(std::move(error));
      }
      p.pieces.push_back(std::move(piece));
    }
  }
  return p;
}

// Cuts both pictures over one common grid, so the colour part and the mask part of a piece cover
// the same area though their pixel counts may differ. Each piece carries its coded colour image,
// plus either a coded stencil or a mask meant for the batch.
PreparedImage ImagePreparer::PrepareMaskedTiles(const PageImage& image, const PageImage& mask,
                                                ColourRoute route) const {
  PreparedImage p;
  p.image_mask = true;
  p.masked = true;
  p.batched = IsBatchedBilevel(settings_.BilevelEncoder);
  // The finer of the two sets each side's cut; the other is sampled over it.
  p.x_extent = std::max(image.Width(), mask.Width());
  // Each side is decided alone: a 1000x800 image with a 2000x600 mask is cut over 2000x800.
  p.y_extent = std::max(image.Height(), mask.Height());
  const std::vector<PixelSpan> columns = SplitSide(p.x_extent, PiecesFor(p.x_extent));
  const std::vector<PixelSpan> rows = SplitSide(p.y_extent, PiecesFor(p.y_extent));
  p.x_pieces = static_cast<int32_t>(columns.size());
  p.y_pieces = static_cast<int32_t>(rows.size());
  const bool whole = columns.size() == 1 && rows.size() == 1;
  const auto fail = [&p](std::string error) {
    p.error = std::move(error);
    p.takes_name = true;
    return std::move(p);
  };
  // `from`'s share of the piece; none with *error.
  const auto part_of = [&](const PageImage& from, const PixelSpan& column, const PixelSpan& row,
                           std::string* error) -> Ref<PageImage> {
    if (whole) return Shared(from);
    // Spans count pixels of the common extent and are mapped to the source's own: with an extent
    // of 2000 and a source 1000 wide, the span from 1000 to 2000 is the source's right half.
    Ref<PageImage> cut = CopyImageRegion(from, CoveredRange(column, p.x_extent, from.Width()),
                                         CoveredRange(row, p.y_extent, from.Height()), error);
    if (!cut) *error = "cannot cut the image into pieces: " + *error;
    return cut;
  };
  for (const PixelSpan& row : rows) {
    for (const PixelSpan& column : columns) {
      PreparedPiece piece{column, row, {}, {}, {}, {}};
      std::string error;
      {
        // The inner block drops this reference before the mask is cut, so a colour cut and a mask
        // cut are not held at the same time.
        const Ref<PageImage> image_part = part_of(image, column, row, &error);
        if (!image_part || !EncodeImage(*image_part, &piece.image, &error, route)) {
          return fail(std::move(error));
        }
      }
      Ref<PageImage> mask_part = part_of(mask, column, row, &error);
      if (!mask_part) return fail(std::move(error));
      if (p.batched) {
        PrepareBatched(std::move(mask_part), &piece);
      } else if (!EncodeImage(*mask_part, &piece.stencil, &error, route)) {
        return fail(std::move(error));
      }
      p.pieces.push_back(std::move(piece));
    }
  }
  return p;
}

void ImagePreparer::PrepareBatched(Ref<PageImage> mask, PreparedPiece* piece) const {
  // An analysis is made only for the factory it belongs to; with another symbol_batch, or without
  // an analyser, the bitmap is kept instead.
  if (encoders_.symbol_batch == &MakeSymbolBatchCoder && encoders_.jbig2_analyse) {
    // A failure is met again, with the same reason, when the writer adds
    // the mask itself.
    if ((piece->analysis = encoders_.jbig2_analyse(*mask, nullptr))) return;
  }
  // A piece thus holds either an analysis or a bitmap. ImageRouter::AddToBatch relies on this,
  // since it dereferences the bitmap whenever there is no analysis.
  piece->bilevel = std::move(mask);
}

// Picks an encoder by kind, then by route and settings, runs it, and fills *out only once a usable
// block has come back. A caller that gets false finds the reason in *failure and *out unchanged.
bool ImagePreparer::EncodeImage(const PageImage& image, EncodedImage* out, std::string* failure,
                                ColourRoute route) const {
  using Filter = EncodedImage::Filter;
  const PageKind kind = image.Kind();
  std::string error;
  Ref<ByteBlock> block;
  const char* encoder = nullptr;
  Filter filter = Filter::kDct;

  // The smooth route is tested before the settings, so it overrides ColourEncoder, and an unknown
  // value there is not reported on this route.
  if ((kind == kKindBgrx || kind == kKindBgr || kind == kKindGrey) &&
      route == ColourRoute::kSmooth) {
    encoder = "JPEG 2000 encoder";
    filter = Filter::kJpx;
    block = encoders_.jpx_irreversible(image, settings_.ColourQuality, &error);
  } else if (kind == kKindBgrx || kind == kKindBgr || kind == kKindGrey) {
    switch (settings_.ColourEncoder) {
      case kColourJpeg:
        encoder = "JPEG encoder";
        filter = Filter::kDct;
        block = encoders_.jpeg(image, settings_.ColourQuality, &error);
        break;
      case kColourJpx:
        encoder = "JPEG 2000 encoder";
        filter = Filter::kJpx;
        block = encoders_.jpx(image, settings_.ColourQuality, &error);
        break;
      default:
        *failure =
            "colour encoder setting " + std::to_string(settings_.ColourEncoder) + " is unknown";
        return false;
    }
  } else if (kind == kKindBilevel) {
    // Symbol-coded images never come here: they go to the batch unencoded.
    switch (settings_.BilevelEncoder) {
      case kBilevelCcittG4:
        encoder = "CCITT G4 encoder";
        filter = Filter::kCcitt;
        block = encoders_.ccitt_g4(image, &error);
        break;
      case kBilevelJbig2Generic:
        encoder = "JBIG2 generic-region encoder";
        filter = Filter::kJbig2;
        block = encoders_.jbig2_generic(image, &error);
        break;
      default:
        *failure =
            "bi-level encoder setting " + std::to_string(settings_.BilevelEncoder) + " is unknown";
        return false;
    }
  } else {
    *failure = "image kind " + std::to_string(KindNumber(kind)) + " has no encoder";
    return false;
  }

  // A null block and an empty one both count as failures. Each path to this point has set encoder,
  // so the message can name it even when the encoder gave no reason.
  if (!block || !block->HasData()) {
    if (error.empty()) error = "no output";
    *failure = std::string(encoder) + ": " + error;
    return false;
  }
  if (route == ColourRoute::kSmaller && kind != kKindBilevel) {
    // The irreversible coding only competes (also with the reversible one
    // that --colour jpx sets); its failure leaves the first.
    std::string ignored;
    Ref<ByteBlock> other = encoders_.jpx_irreversible(image, settings_.ColourQuality, &ignored);
    // Only a strictly smaller result wins: 95000 bytes replace 120000, while a tie keeps the first
    // coding. The filter must change with the block, because it chooses /DCTDecode or /JPXDecode
    // for the dictionary.
    if (other && other->HasData() && other->Size() < block->Size()) {
      block = std::move(other);
      filter = Filter::kJpx;
    }
  }
  *out = EncodedImage{filter, std::move(block), image.Width(), image.Height(),
                      kind == kKindGrey ? 0 : 1};
  return true;
}

}  // namespace zendry
