// The part of image placement that needs no file: checking an image, cutting
// it into the pieces readers draw and encoding each piece. It holds no state
// of the writer, so any thread may prepare the images of a later page while
// the writer writes an earlier one; PdfWriter::PlacePrepared then takes the
// names, the batch positions and the objects in page order, so the file is
// the same whichever thread prepared what.
//
// A preparation that fails part-way keeps the pieces made before the
// failure: the writer replays them (names taken, masks analysed into the
// batch and dropped again) exactly as a placement that failed there would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/page_image.h"
#include "common/ref_counted.h"
#include "pdf/image_encoders.h"
#include "pdf/pdf_image_tiles.h"
#include "pdf/pdf_types.h"

namespace zendry {

// An image coded for its object: the filter's bytes and what its dictionary needs.
struct EncodedImage {
  enum class Filter { kDct, kJpx, kCcitt, kJbig2 } filter = Filter::kDct;
  Ref<ByteBlock> data;
  int32_t width = 0;
  int32_t height = 0;
  int32_t colour = 0;  // 0 DeviceGray, 1 DeviceRGB; bi-level filters ignore it
};

struct PreparedPiece {
  PixelSpan column;
  PixelSpan row;
  EncodedImage image;      // the image's coding (for a batched masked piece: its colour image)
  EncodedImage stencil;    // the explicit mask of a masked piece not batched
  Ref<PageImage> bilevel;  // a batched piece's mask, analysed when placed
  // Or its analysis, made here when the build's own coder takes it.
  Ref<Jbig2PageAnalysis> analysis;
};

struct PreparedImage {
  bool image_mask = false;  // a stencil (/ImageMask true) or drawn through `stencil`
  bool masked = false;      // a colour image drawn through a mask
  bool batched = false;     // the bi-level parts wait in the JBIG2 symbol batch
  std::string state;        // operator lines set inside the drawing's q ... Q
  int32_t x_extent = 0;     // the sides the cut was made over, in pixels
  int32_t y_extent = 0;
  int32_t x_pieces = 0;
  int32_t y_pieces = 0;
  std::vector<PreparedPiece> pieces;  // in drawing order, those made before a failure
  // Set when the placement fails after `pieces`; `takes_name` when it failed
  // on a piece whose name was already taken.
  std::string error;
  bool takes_name = false;

  // Bytes held: what a queue of prepared pages should count against its budget.
  int64_t HeldBytes() const;
};

class ImagePreparer {
 public:
  ImagePreparer() = default;
  ImagePreparer(const EncodingSettings& settings, const ImageEncoders& encoders)
      : settings_(settings), encoders_(encoders) {}

  // The preparations of PdfWriter::PlaceImage, PlaceImageMask and
  // PlaceMaskedImage; a failure is carried in the result.
  PreparedImage PrepareImage(const PageImage* image, int32_t blend,
                             ColourRoute route = ColourRoute::kBySettings) const;
  PreparedImage PrepareImageMask(const PageImage* mask, uint32_t rgb) const;
  PreparedImage PrepareMaskedImage(const PageImage* image, const PageImage* mask,
                                   ColourRoute route = ColourRoute::kBySettings) const;
  // A placement that fails with `error` before any piece.
  static PreparedImage Failed(std::string error);

  // Encodes by kind, settings and route (not the symbol batch); false with *error.
  bool EncodeImage(const PageImage& image, EncodedImage* out, std::string* error,
                   ColourRoute route = ColourRoute::kBySettings) const;
  const EncodingSettings& Settings() const { return settings_; }

 private:
  PreparedImage PrepareTiles(const PageImage& image, bool image_mask, std::string state,
                             ColourRoute route) const;
  PreparedImage PrepareMaskedTiles(const PageImage& image, const PageImage& mask,
                                   ColourRoute route) const;
  // A batched piece's mask: analysed now when the batch is the build's own
  // coder, otherwise (or when the analysis fails) kept for the writer.
  void PrepareBatched(Ref<PageImage> mask, PreparedPiece* piece) const;

  EncodingSettings settings_;
  ImageEncoders encoders_;
};

}  // namespace zendry
