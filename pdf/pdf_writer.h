// The top layer of the PDF writer: pages and image placement. It holds the
// document (file structure), which holds the file (serialisation), and
// routes images through an ImageRouter (objects now, or the JBIG2 batch).
// One writer writes one file, on one thread.
//
// Images are encoded and written when placed; page objects only at Close, so
// a page whose JBIG2 images wait in a batch waits in the pending list until
// the batch is written and its names have object numbers. A colour image
// drawn through a symbol-coded mask names the mask's object in its
// dictionary, so it waits too, encoded, and is written right after the batch.
//
// Two limits of PDF readers are kept here, so callers need not know them: a
// page larger than viewers draw gets a /UserUnit (see pdf_page_units.h), and
// an image larger than readers draw is placed as pieces side by side (see
// pdf_image_tiles.h).
//
// CONTRACT used by app/ (keep these public members and their meaning):
//   PdfWriter(); ~PdfWriter();
//   EncodingSettings& Settings();                 copied in before Open
//   void SetOutline(Ref<OutlineTree> outline);    before Open; may be none
//   bool Open(const std::string& path, const DocumentInfo* info,
//             const DocumentOptions* options, int32_t minor, int32_t major);
//   bool BeginPage(const PdfBox& media, const PdfBox& crop);
//   bool PlaceImage(PageImage* image, const PdfBox& rect, int32_t blend, ColourRoute route);
//   bool PlaceImageMask(PageImage* mask, const PdfBox& rect, uint32_t rgb);
//   bool PlaceMaskedImage(PageImage* image, PageImage* mask, const PdfBox& rect,
//                         ColourRoute route);
//   bool PlaceJpeg(const ByteBlock& jpeg, const JpegFrame& frame, const PdfBox& rect);
//   bool PlaceText(const PageText& text, double points_per_pixel_x, double points_per_pixel_y);
//   void SetPageLabel(std::u16string label);
//   bool AddLink(const PageLink& link, double points_per_pixel_x, double points_per_pixel_y);
//   ImagePreparer Preparer() const;             after Open; usable on any thread
//   bool PlacePrepared(PreparedImage* prepared, const PdfBox& rect);
//   void EndPage();
//   bool FlushBatch(bool force);  false when a forced flush leaves a batch unwritten
//   bool Close();                 false when any write failed or the file grew too large
//   bool WriteFailed() const;     the file failed: every later write fails too
//   const WriteError& Error() const;       why the last failing call failed, as data
//   const std::string& LastError() const;  the same as the writer's sentence
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/page_image.h"
#include "common/page_text.h"
#include "common/ref_counted.h"
#include "pdf/image_encoders.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_image_objects.h"
#include "pdf/pdf_image_preparer.h"
#include "pdf/pdf_image_router.h"
#include "pdf/pdf_page_record.h"
#include "pdf/pdf_text_layer.h"
#include "pdf/pdf_types.h"
#include "pdf/pdf_write_error.h"

namespace zendry {

class PdfWriter {
 public:
  PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;
  // Ends an open page, forces a flush and closes an open file; pages still
  // pending are discarded.
  ~PdfWriter();

  EncodingSettings& Settings() { return settings_; }
  // Replaces the encoders this writer calls (tests hand it fixed results).
  void SetImageEncoders(const ImageEncoders& encoders) { encoders_ = encoders; }
  // The outline written at Close; the writer keeps its own reference until then.
  void SetOutline(Ref<OutlineTree> outline) { document_.SetOutline(std::move(outline)); }

  // Creates the file and writes header, info (when given) and blend states,
  // then resets the page state and takes the batch settings. False, writing
  // nothing, when a file is open or cannot be created.
  bool Open(const std::string& path, const DocumentInfo* info, const DocumentOptions* options,
            int32_t minor, int32_t major);
  // Ends any open page first. False, with no page open, when no file is
  // open, a box is not finite, the media box is empty, or it is larger than
  // kMaxPageUnits × kMaxUserUnit points a side.
  bool BeginPage(const PdfBox& media, const PdfBox& crop);
  // Encodes the image, writes its object and draws it into rect with blend
  // state `blend` (0..11), coded by `route`. False with LastError set, the
  // content untouched.
  // An image of more than kMaxImageSideInPdf pixels a side is placed as
  // pieces, each its own image; so are the images of the calls below.
  bool PlaceImage(PageImage* image, const PdfBox& rect, int32_t blend,
                  ColourRoute route = ColourRoute::kBySettings);
  // Draws `mask` (kind 3) into rect as a stencil filled with `rgb`
  // (0xRRGGBB): an /ImageMask image coded by the bi-level route, so a
  // symbol-coded mask waits in the batch as any mask does. False with
  // LastError set, the content untouched.
  bool PlaceImageMask(PageImage* mask, const PdfBox& rect, uint32_t rgb);
  // Draws `image` (kinds 0 to 2) into rect through `mask` (kind 3, of any
  // size) as an explicit stencil (/Mask): the image shows only where the
  // mask is black. False with LastError set, the content untouched. Pieces
  // are cut at the pixels of the finer of the two; the other is sampled over
  // each piece at its own resolution (exactly, where the cut falls between
  // its pixels).
  bool PlaceMaskedImage(PageImage* image, PageImage* mask, const PdfBox& rect,
                        ColourRoute route = ColourRoute::kBySettings);
  // What PlaceImage and the others do before they touch the file, as a
  // copy of this writer's settings and encoders that any thread may use;
  // taken after Open (and after SetImageEncoders).
  ImagePreparer Preparer() const { return ImagePreparer(settings_, encoders_); }
  // Places an image prepared by Preparer() into rect, as the Place call it
  // was prepared for would: names, batch positions and objects are taken
  // now, so placements prepared out of order but placed in order give the
  // same file. Consumes `prepared`'s pieces. False with LastError set.
  bool PlacePrepared(PreparedImage* prepared, const PdfBox& rect);
  // Writes a source's JPEG stream unchanged as a DCTDecode image and draws
  // it into rect with no blend state. False with LastError set.
  bool PlaceJpeg(const ByteBlock& jpeg, const JpegFrame& frame, const PdfBox& rect);
  // Sets the page's words as invisible text, at their boxes (page pixels
  // from the top-left corner, scaled to points by the factors given). A page
  // takes one text layer: a second call adds nothing. False, the content
  // untouched, when no page is open or the text has no word.
  bool PlaceText(const PageText& text, double points_per_pixel_x, double points_per_pixel_y);
  // The open page's label as viewers show it (/PageLabels); pages whose
  // labels are all empty or their own numbers get none. No-op without a page.
  void SetPageLabel(std::u16string label) {
    if (current_page_) current_page_->label = std::move(label);
  }
  // A Link annotation over the link's box (page pixels, scaled as in
  // PlaceText). Addresses other than http, https, mailto and ftp ones are
  // refused as unsafe to open (false); a link to a page the document does
  // not have is dropped at Close.
  bool AddLink(const PageLink& link, double points_per_pixel_x, double points_per_pixel_y);
  // Hands the current page on (page list or pending list), then FlushBatch(false).
  void EndPage();
  // Writes the batch when forced or due, then hands on every pending page
  // whose images all have objects. False when a batch holding pages could
  // not be written, or when forced and pages are still pending.
  bool FlushBatch(bool force);
  // Finishes and closes the file; false when any write failed, the file
  // grew too large, or pages are still pending (their images never
  // written). On a closed writer, the result of the close that closed it.
  bool Close();

  // True once any write to the file has failed: every later write fails too.
  bool WriteFailed() const { return document_.File().WriteFailed(); }
  // Why the last failing call failed, as data and as the writer's sentence.
  const WriteError& Error() const { return error_; }
  const std::string& LastError() const { return error_text_; }

 private:
  friend struct PdfWriterProbe;  // tests look at the pages and names in work

  // "Im" and the running counter.
  std::string NextImageName();
  // `rect` (points) in the units of the open page.
  PdfBox PageUnits(const PdfBox& rect) const;
  // Appends the drawing of image `name` into rect (page units) to the current
  // page, with `state` (finished operator lines, maybe none) set inside its q ... Q.
  void DrawImage(const std::string& name, const PdfBox& rect, const std::string& state);
  bool Fail(WriteError error);
  bool Fail(std::string reason) { return Fail({WriteOperation::kContent, 0, std::move(reason)}); }

  PdfDocument document_;
  EncodingSettings settings_;
  ImageEncoders encoders_;
  ImageRouter router_{&document_, &encoders_};
  std::unique_ptr<PageRecord> current_page_;
  int32_t page_sequence_ = 0;
  int32_t image_counter_ = 0;
  TextGlyphs text_glyphs_;
  bool close_result_ = false;
  WriteError error_;
  std::string error_text_;
};

}  // namespace zendry
