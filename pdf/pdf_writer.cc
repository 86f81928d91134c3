/*
 * Carries one PDF from Open to Close, keeping at most one page open at a time. BeginPage makes a
 * page record, the Place calls append operators to its content and AddLink adds to its links, and
 * EndPage moves the record to the router, which holds it while its images wait in a batch. Image
 * names and text glyphs run on across pages and start afresh only at Open. Failures found here go
 * through Fail, which keeps the reason and returns false.
 */
#include "pdf/pdf_writer.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <new>

#include "pdf/pdf_page_units.h"
#include "pdf/pdf_text_font.h"

namespace zendry {
namespace {

bool Finite(const PdfBox& box) {
  return std::isfinite(box.x0) && std::isfinite(box.y0) && std::isfinite(box.x1) &&
         std::isfinite(box.y1);
}

std::string SizeText(const PdfBox& box) {
  return FormatPdfReal(box.x1 - box.x0) + " x " + FormatPdfReal(box.y1 - box.y0) + " points";
}

}  // namespace

PdfWriter::PdfWriter() = default;

PdfWriter::~PdfWriter() {
  if (!document_.IsOpen()) return;
  // Also run while an exception unwinds (memory that ran out): one that
  // escaped a destructor would end the process.
  try {
    // EndPage flushes only a batch that is due, so the forced flush must follow it and come before
    // Close, which counts the pages still pending.
    EndPage();
    FlushBatch(true);
    Close();
  } catch (...) {
  }
}

bool PdfWriter::Fail(WriteError error) {
  error_ = std::move(error);
  error_text_ = error_.Text();
  return false;
}

bool PdfWriter::Open(const std::string& path, const DocumentInfo* info,
                     const DocumentOptions* options, int32_t minor, int32_t major) {
  // A refused Open returns before the resets below, so a file already being written keeps its open
  // page, counters and glyphs.
  if (!document_.Open(path, info, options, minor, major)) return Fail(document_.Error());
  error_ = {};
  error_text_.clear();
  close_result_ = false;
  current_page_.reset();
  page_sequence_ = 0;
  image_counter_ = 0;
  text_glyphs_.Clear();
  router_.Reset(settings_);
  return true;
}

bool PdfWriter::BeginPage(const PdfBox& media, const PdfBox& crop) {
  // Runs before the checks, so a refused BeginPage still ends the page before it and leaves none
  // open.
  EndPage();
  if (!document_.IsOpen()) return Fail("no PDF file is open");
  // Must come before Empty, which lets an infinite box pass as a large one.
  if (!Finite(media) || !Finite(crop)) return Fail("a page box is not a finite number of points");
  if (media.Empty()) return Fail("cannot begin a page of " + SizeText(media));
  const double unit = UserUnitFor(media);
  if (unit > kMaxUserUnit) {
    return Fail("a page of " + SizeText(media) + " is larger than PDF viewers draw");
  }
  std::unique_ptr<PageRecord> page(new (std::nothrow) PageRecord);
  if (!page) return Fail("out of memory for a page record");
  // Numbered only once the checks have passed, so a refused page leaves no gap in the sequence.
  page->sequence = page_sequence_++;
  page->media = media;
  page->user_unit = unit;
  // An empty crop box means the page has none; it is no error.
  if (!crop.Empty()) {
    page->crop = crop;
    page->box_flags |= kCropBoxPresent;
  }
  current_page_ = std::move(page);
  return true;
}

bool PdfWriter::PlaceImage(PageImage* image, const PdfBox& rect, int32_t blend, ColourRoute route) {
  // PlacePrepared checks this too, but only after the image has been encoded for nothing.
  if (!current_page_) return Fail("no page is open");
  PreparedImage prepared = Preparer().PrepareImage(image, blend, route);
  return PlacePrepared(&prepared, rect);
}

bool PdfWriter::PlaceImageMask(PageImage* mask, const PdfBox& rect, uint32_t rgb) {
  if (!current_page_) return Fail("no page is open");
  PreparedImage prepared = Preparer().PrepareImageMask(mask, rgb);
  return PlacePrepared(&prepared, rect);
}

bool PdfWriter::PlaceMaskedImage(PageImage* image, PageImage* mask, const PdfBox& rect,
                                 ColourRoute route) {
  if (!current_page_) return Fail("no page is open");
  PreparedImage prepared = Preparer().PrepareMaskedImage(image, mask, route);
  return PlacePrepared(&prepared, rect);
}

bool PdfWriter::PlaceJpeg(const ByteBlock& jpeg, const JpegFrame& frame, const PdfBox& rect) {
  if (!current_page_) return Fail("no page is open");
  if (!jpeg.HasData() || jpeg.Size() == 0) return Fail("no JPEG stream to place");
  if (frame.width <= 0 || frame.height <= 0 ||
      (frame.components != 1 && frame.components != 3 && frame.components != 4)) {
    return Fail("cannot place a JPEG of " + std::to_string(frame.width) + "x" +
                std::to_string(frame.height) + " pixels and " + std::to_string(frame.components) +
                " components");
  }
  const std::string name = NextImageName();
  PdfFile& file = document_.File();
  const int32_t index = WriteSourceJpegObject(file, jpeg.Data(), jpeg.Size(), frame);
  // Leaves before the page names the object or draws it, so its content stays as it was.
  if (file.WriteFailed()) return Fail(file.Error());
  current_page_->SetXObject(name, index);
  DrawImage(name, PageUnits(rect), std::string());
  return true;
}

bool PdfWriter::PlaceText(const PageText& text, double points_per_pixel_x,
                          double points_per_pixel_y) {
  if (!current_page_) return Fail("no page is open");
  // The flag is set only after words were added, so a text without any leaves the page free to
  // take another.
  if (current_page_->has_text) return Fail("the page has its text already");
  if (!std::isfinite(points_per_pixel_x) || !std::isfinite(points_per_pixel_y) ||
      points_per_pixel_x <= 0 || points_per_pixel_y <= 0) {
    return Fail("the text's scale is not a positive number of points a pixel");
  }
  const double unit = current_page_->user_unit;
  const PdfBox media = InUnits(current_page_->media, unit);
  // Scale and page size are both in page units: at 0.24 points a pixel and a user unit of 2, a
  // pixel is 0.12 units.
  const TextPlacement at{points_per_pixel_x / unit, points_per_pixel_y / unit, media.x1 - media.x0,
                         media.y1 - media.y0};
  if (!AppendTextLayer(text, at, PdfDocument::kTextFontResource, &text_glyphs_,
                       &current_page_->content)) {
    return Fail("the page's text has no word");
  }
  current_page_->has_text = true;
  return true;
}

bool PdfWriter::AddLink(const PageLink& link, double points_per_pixel_x,
                        double points_per_pixel_y) {
  if (!current_page_) return Fail("no page is open");
  if (!std::isfinite(points_per_pixel_x) || !std::isfinite(points_per_pixel_y) ||
      points_per_pixel_x <= 0 || points_per_pixel_y <= 0) {
    return Fail("the link's scale is not a positive number of points a pixel");
  }
  PageLinkRecord record;
  // A page number of zero or more wins, and the address is then not looked at.
  if (link.page >= 0) {
    record.page = link.page;
  } else {
    // Only schemes that open a page or a mail form; javascript:, file: and
    // the like would run or open something on the reader's machine.
    const size_t colon = link.uri.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : link.uri.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "ftp") {
      return Fail("a link to \"" + link.uri.substr(0, 64) + "\" is not a web or mail address");
    }
    record.uri = link.uri;
  }
  const double unit = current_page_->user_unit;
  const double height =
      InUnits(current_page_->media, unit).y1 - InUnits(current_page_->media, unit).y0;
  const double sx = points_per_pixel_x / unit, sy = points_per_pixel_y / unit;
  // Flips y, so the box's lower edge y1 gives the smaller value: with a height of 800 and sy of
  // 0.5, y0 = 100 and y1 = 140 become 730 to 750.
  record.rect = {link.box.x0 * sx, height - link.box.y1 * sy, link.box.x1 * sx,
                 height - link.box.y0 * sy};
  current_page_->links.push_back(std::move(record));
  return true;
}

std::string PdfWriter::NextImageName() {
  // Never restarts at a new page, as a batch can hold images of several pages and tells them apart
  // by name.
  return "Im" + std::to_string(image_counter_++);
}

PdfBox PdfWriter::PageUnits(const PdfBox& rect) const {
  return InUnits(rect, current_page_->user_unit);
}

void PdfWriter::DrawImage(const std::string& name, const PdfBox& rect, const std::string& state) {
  const PdfBox media = InUnits(current_page_->media, current_page_->user_unit);
  // The image's lower edge sits exactly at page height − rect.y1 (PDF's y runs upward).
  const double y = (media.y1 - media.y0) - rect.y1;
  std::string& content = current_page_->content;
  // An image fills the unit square, so the first cm moves the origin to its lower left corner and
  // the second stretches it. On a page 800 high, the rect 10, 20, 110, 70 gives y = 730, then a
  // scale of 100 by 50. Q undoes both and the state.
  content.append("q\r\n")
      .append(state)
      .append("1 0 0 1 ")
      .append(FormatPdfReal(rect.x0))
      .append(" ")
      .append(FormatPdfReal(y))
      .append(" cm\r\n")
      .append(FormatPdfReal(rect.x1 - rect.x0))
      .append(" 0 0 ")
      .append(FormatPdfReal(rect.y1 - rect.y0))
      .append(" 0 0 cm\r\n\r\n/")
      .append(name)
      .append(" Do\r\nQ\r\n");
}

void PdfWriter::EndPage() {
  if (!current_page_) return;
  // Moved out first, so the flush below sees no open page and this one only through the router.
  std::unique_ptr<PageRecord> page = std::move(current_page_);
  router_.EndPage(std::move(*page));
  FlushBatch(false);
}

bool PdfWriter::FlushBatch(bool force) {
  // The open page goes along because a flush may come in the middle of it, when the batch can hold
  // its images.
  if (router_.Flush(force, current_page_.get())) return true;
  return Fail(router_.Error());
}

bool PdfWriter::Close() {
  // Lets the destructor or a second call follow a Close without writing anything again.
  if (!document_.IsOpen()) return close_result_;
  // A page left open would be lost otherwise.
  EndPage();
  // Nothing here forces the batch: without a FlushBatch(true) beforehand, pages waiting for it are
  // counted as lost.
  const size_t pending = router_.PendingPageCount();
  // Comes after the last page has ended, when no more glyphs can be added.
  document_.WriteTextFont(text_glyphs_);
  close_result_ = document_.Close();
  if (!close_result_) return Fail(document_.Error());
  if (pending != 0) {
    // The file is closed by now; Fail records the loss and returns the false that later calls to
    // Close repeat.
    close_result_ = Fail(std::to_string(pending) + (pending == 1 ? " page was" : " pages were") +
                         " not written: " + (pending == 1 ? "its" : "their") +
                         " JBIG2 images were never coded");
  }
  return close_result_;
}

}  // namespace zendry
