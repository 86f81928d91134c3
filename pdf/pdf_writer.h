// The top layer of the PDF writer: pages, image placement and the image
// XObjects, over PdfDocument (file structure) and PdfFile (serialisation).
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
//   const std::string& LastError() const;  why the last failing call failed
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/page_image.h"
#include "common/page_text.h"
#include "common/ref_counted.h"
#include "pdf/image_encoders.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_image_preparer.h"
#include "pdf/pdf_page_record.h"
#include "pdf/pdf_text_layer.h"
#include "pdf/pdf_types.h"

namespace zendry {

// What a reader must know of a JPEG stream the writer did not make.
struct JpegFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t components = 0;  // 1 DeviceGray, 3 DeviceRGB, 4 DeviceCMYK
  bool inverted = false;   // CMYK stored inverted (Adobe): /Decode [1 0 1 0 1 0 1 0]
};

// How the batch writer writes the JBIG2 page at one position.
struct Jbig2BatchImage {
  bool image_mask = false;  // /ImageMask true instead of DeviceGray
  // A piece of a placement that failed part-way: coded with the batch, never written.
  bool dropped = false;
  // When it holds data: the colour image drawn through this page as its
  // /Mask. Its dictionary names the mask's object, so it is written right
  // after the batch, and the image name resolves to it.
  EncodedImage masked;
};

// The JBIG2 symbol batch being collected.
struct Jbig2BatchState {
  Ref<Jbig2BatchCoder> collector;                  // made on the first symbol-coded image
  std::unordered_map<std::string, int32_t> names;  // image name → position in the batch
  std::vector<Jbig2BatchImage> images;             // by position in the batch
  double t1 = 0.95;                                // SymbolMatchThreshold
  double t2 = 0.5;                                 // SymbolMatchWeight
  bool exact = false;                              // BilevelEncoder is kBilevelJbig2Exact
  int32_t mode = 0;   // BatchMode: 1 writes when the classes pass the limit, else every page
  int32_t limit = 0;  // BatchSymbolLimit, in classes
};

class PdfWriter : public PdfDocument {
 public:
  PdfWriter();
  // Ends an open page, forces a flush and closes an open file; pages still
  // pending are discarded.
  ~PdfWriter();

  EncodingSettings& Settings() { return settings_; }
  // Replaces the encoders this writer calls (tests hand it fixed results).
  void SetImageEncoders(const ImageEncoders& encoders) { encoders_ = encoders; }

  // PdfDocument::Open, then resets the page state and copies the batch settings.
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
  // PdfDocument::Close; also false when pages are still pending (their
  // images never written), with the reason in LastError.
  bool Close();

  int32_t ImageCounter() const { return image_counter_; }
  const std::vector<PageRecord>& PendingPages() const { return pending_pages_; }
  const Jbig2BatchState& BatchState() const { return batch_; }

  // The image objects; each returns the object's index. mask: the object
  // of an explicit stencil (/Mask), or kNoObject. image_mask: a stencil
  // (/ImageMask true) instead of a DeviceGray image.
  int32_t WriteDctImageObject(const uint8_t* bytes, size_t n, int32_t colour, int32_t bits,
                              int32_t width, int32_t height, int32_t mask = kNoObject);
  int32_t WriteJpxImageObject(const uint8_t* bytes, size_t n, int32_t colour, int32_t bits,
                              int32_t width, int32_t height, int32_t mask = kNoObject);
  int32_t WriteCcittImageObject(const uint8_t* bytes, size_t n, int32_t k, int32_t width,
                                int32_t height, bool image_mask = false);
  // A JPEG the writer did not make, with its colour space and inversion.
  int32_t WriteSourceJpegObject(const uint8_t* bytes, size_t n, const JpegFrame& frame);
  // globals: the JBIG2Globals stream's index, or kNoObject.
  int32_t WriteJbig2ImageObject(const uint8_t* bytes, size_t n, int32_t globals, int32_t width,
                                int32_t height, bool image_mask = false);

 private:
  // "Im" and the running counter.
  std::string NextImageName();
  // `rect` (points) in the units of the open page.
  PdfBox PageUnits(const PdfBox& rect) const;
  // Takes the pieces of a placement that failed part-way out of the batch:
  // their names leave the page and the batch, their positions are not written.
  void DropFromBatch(const std::vector<std::string>& names);
  int32_t WriteEncodedImage(const EncodedImage& image, bool image_mask, int32_t mask);
  // Buffers a kind 3 image in the batch, to be written as `use` says, and
  // marks `name` pending on the current page; the batch is unchanged on failure.
  bool AddPageImageToBatch(const PageImage& image, const std::string& name, Jbig2BatchImage use);
  // The same for a mask analysed by the preparer.
  bool AddAnalysisToBatch(Jbig2PageAnalysis& analysis, const std::string& name,
                          Jbig2BatchImage use);
  // Their common part: `add` puts the page in the collector.
  bool AddToBatch(const std::function<int32_t(Jbig2BatchCoder&, std::string*)>& add,
                  const std::string& name, Jbig2BatchImage use);
  // Appends the drawing of image `name` into rect (page units) to the current
  // page, with `state` (finished operator lines, maybe none) set inside its q ... Q.
  void DrawImage(const std::string& name, const PdfBox& rect, const std::string& state);
  bool WriteBatch();
  // The text layer's font objects, once, when a page has text.
  void WriteTextFont();
  // Gives pending names of the batch just written their objects.
  void ResolvePendingNames(PageRecord* record, const std::vector<int32_t>& objects);
  bool Fail(std::string reason);

  std::unique_ptr<PageRecord> current_page_;
  int32_t page_sequence_ = 0;
  std::vector<PageRecord> pending_pages_;
  EncodingSettings settings_;
  Jbig2BatchState batch_;
  int32_t image_counter_ = 0;
  ImageEncoders encoders_;
  TextGlyphs text_glyphs_;
};

}  // namespace zendry
