/*
 * Turns placed images, text and links into page content and objects of an open PDF, one page at a
 * time. Open resets the state kept per document, BeginPage makes the record the placing calls
 * fill, and EndPage hands that record on. A page with unresolved image names goes to the pending
 * list instead of the page list; WriteBatch writes the collected JBIG2 pages, gives the names
 * their objects, and FlushBatch then releases the page. Close does not force the batch out, so
 * FlushBatch(true) has to come before it if the last pages are to be written. Failures go through
 * Fail, which stores the reason for LastError.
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

// Run before the size tests in BeginPage: a NaN compares false with everything, so a test such as
// unit > kMaxUserUnit would let it through.
bool Finite(const PdfBox& box) {
  return std::isfinite(box.x0) && std::isfinite(box.y0) && std::isfinite(box.x1) &&
         std::isfinite(box.y1);
}

std::string SizeText(const PdfBox& box) {
  return FormatPdfReal(box.x1 - box.x0) + " x " + FormatPdfReal(box.y1 - box.y0) + " points";
}

}  // namespace

PdfWriter::PdfWriter() = default;

// The forced flush stands between EndPage and Close because Close leaves a waiting batch
// unwritten. The results are dropped, as a destructor has no way to return them; a caller who
// needs them makes these calls itself.
PdfWriter::~PdfWriter() {
  if (!IsOpen()) return;
  EndPage();
  FlushBatch(true);
  Close();
}

// Returns false whatever the reason, so a caller can store the error and leave in one statement.
bool PdfWriter::Fail(std::string reason) {
  SetError(std::move(reason));
  return false;
}

bool PdfWriter::Open(const std::string& path, const DocumentInfo* info,
                     const DocumentOptions* options, int32_t minor, int32_t major) {
  // The base class opens first; if it fails, the page and batch state below is left as it was.
  if (!PdfDocument::Open(path, info, options, minor, major)) return false;
  current_page_.reset();
  page_sequence_ = 0;
  pending_pages_.clear();
  image_counter_ = 0;
  text_glyphs_.Clear();
  if (batch_.collector) batch_.collector->Empty();
  batch_.names.clear();
  batch_.images.clear();
  // These are copies: a change made through Settings() after this leaves the batch fields as they
  // are until the next Open.
  batch_.t1 = settings_.SymbolMatchThreshold;
  batch_.t2 = settings_.SymbolMatchWeight;
  batch_.exact = settings_.BilevelEncoder == kBilevelJbig2Exact;
  batch_.mode = settings_.BatchMode;
  batch_.limit = settings_.BatchSymbolLimit;
  return true;
}

bool PdfWriter::BeginPage(const PdfBox& media, const PdfBox& crop) {
  // Runs before any check, so even a refused BeginPage has ended the previous page and leaves none
  // open.
  EndPage();
  if (!IsOpen()) return Fail("no PDF file is open");
  if (!Finite(media) || !Finite(crop)) return Fail("a page box is not a finite number of points");
  if (media.Empty()) return Fail("cannot begin a page of " + SizeText(media));
  const double unit = UserUnitFor(media);
  if (unit > kMaxUserUnit) {
    return Fail("a page of " + SizeText(media) + " is larger than PDF viewers draw");
  }
  // The nothrow form turns a failed allocation into an ordinary error return instead of an
  // exception.
  std::unique_ptr<PageRecord> page(new (std::nothrow) PageRecord);
  if (!page) return Fail("out of memory for a page record");
  // Numbers pages in the order they begin, which can differ from the order they reach the page
  // list, since pending pages arrive later. Refused pages have returned by now and use up no
  // number.
  page->sequence = page_sequence_++;
  page->media = media;
  page->user_unit = unit;
  // An empty crop box is accepted and means the page has none: the flag stays unset.
  if (!crop.Empty()) {
    page->crop = crop;
    page->box_flags |= kCropBoxPresent;
  }
  current_page_ = std::move(page);
  return true;
}

bool PdfWriter::PlaceImage(PageImage* image, const PdfBox& rect, int32_t blend, ColourRoute route) {
  // Tested before preparing, so no encoding work is spent on an image that has no page to go to.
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
  // The name is taken before the write, so a failed write uses up a number but leaves the page
  // content untouched.
  const std::string name = NextImageName();
  const int32_t index = WriteSourceJpegObject(jpeg.Data(), jpeg.Size(), frame);
  if (WriteFailed()) return Fail(LastError());
  current_page_->SetXObject(name, index);
  DrawImage(name, PageUnits(rect), std::string());
  return true;
}

bool PdfWriter::PlaceText(const PageText& text, double points_per_pixel_x,
                          double points_per_pixel_y) {
  if (!current_page_) return Fail("no page is open");
  if (current_page_->has_text) return Fail("the page has its text already");
  if (!std::isfinite(points_per_pixel_x) || !std::isfinite(points_per_pixel_y) ||
      points_per_pixel_x <= 0 || points_per_pixel_y <= 0) {
    return Fail("the text's scale is not a positive number of points a pixel");
  }
  const double unit = current_page_->user_unit;
  const PdfBox media = InUnits(current_page_->media, unit);
  // Scales are divided by the user unit because content is written in page units: 0.24 points a
  // pixel on a page with unit 2 becomes 0.12. The glyph set passed below is shared by all pages of
  // the document, so one font serves them all.
  const TextPlacement at{points_per_pixel_x / unit, points_per_pixel_y / unit, media.x1 - media.x0,
                         media.y1 - media.y0};
  if (!AppendTextLayer(text, at, kTextFontResource, &text_glyphs_, &current_page_->content)) {
    return Fail("the page's text has no word");
  }
  // Set after success, so a call refused for having no word does not use up the page's one text
  // layer.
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
  // A page number of zero or more wins; the address is then neither checked nor stored.
  if (link.page >= 0) {
    record.page = link.page;
  } else {
    // Only schemes that open a page or a mail form; javascript:, file: and
    // the like would run or open something on the reader's machine.
    const size_t colon = link.uri.find(':');
    // Without a colon the scheme is empty and matches nothing below, so "readme.txt" is refused.
    // Lower-casing lets "HTTPS:" pass, while the stored address keeps its own case.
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
  // Link boxes count y downward from the top and PDF counts it upward, so y1 gives the lower edge.
  // With height 800 and scale 0.5, a box from y 100 to 140 becomes 730 to 750.
  record.rect = {link.box.x0 * sx, height - link.box.y1 * sy, link.box.x1 * sx,
                 height - link.box.y0 * sy};
  current_page_->links.push_back(std::move(record));
  return true;
}

// Writes the font from the inside out: program, character map, descriptor, CID font, then the
// Type0 font, so each object's index is known before another refers to it. Close calls it once the
// last page has ended, when the glyph set is complete. Does nothing if no text was placed or the
// font already has an object.
void PdfWriter::WriteTextFont() {
  if (text_glyphs_.Empty() || text_font_index_ != kNoObject) return;
  const std::vector<char32_t>& points = text_glyphs_.CodePoints();
  // One glyph more than there are code points, since glyph 0 is the one TrueType keeps for missing
  // characters: 120 code points give 121 glyphs.
  const std::vector<uint8_t> program =
      MakeGlyphlessFontProgram(static_cast<int32_t>(points.size()) + 1);
  EntryMap file;
  // Length1 is the size of the font program before compression, so it is taken from the raw bytes.
  file.Set("Length1", std::to_string(program.size()));
  const int32_t file_index =
      WriteFlateStreamObject(file, program.data(), program.size(), FlateLevel::kBest);
  const std::string cmap = MakeToUnicodeCMap(points);
  const int32_t cmap_index = WriteFlateStreamObject(
      EntryMap(), reinterpret_cast<const uint8_t*>(cmap.data()), cmap.size(), FlateLevel::kBest);

  static constexpr char kFontName[] = "/ZendryText";
  const int32_t descriptor = BeginObject();
  BeginDictionary();
  WriteEntry("Type", "/FontDescriptor");
  WriteEntry("FontName", kFontName);
  WriteIntegerEntry("Flags", 4);  // symbolic: its glyphs are no standard character set
  const int32_t bbox[] = {0, kTextFontDescent, kTextGlyphAdvance, kTextFontAscent};
  WriteNumberArrayEntry("FontBBox", bbox);
  WriteIntegerEntry("ItalicAngle", 0);
  WriteIntegerEntry("Ascent", kTextFontAscent);
  WriteIntegerEntry("Descent", kTextFontDescent);
  WriteIntegerEntry("CapHeight", kTextFontAscent);
  WriteIntegerEntry("StemV", 80);
  WriteReferenceEntry("FontFile2", file_index);
  EndDictionary();
  EndObject();

  const int32_t cid_font = BeginObject();
  BeginDictionary();
  WriteEntry("Type", "/Font");
  WriteEntry("Subtype", "/CIDFontType2");
  WriteEntry("BaseFont", kFontName);
  WriteEntry("CIDSystemInfo", "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>");
  WriteReferenceEntry("FontDescriptor", descriptor);
  // One default width covers all glyphs, so no per-glyph width array is needed.
  WriteIntegerEntry("DW", kTextGlyphAdvance);
  // Together with Identity-H below, this makes the two-byte code in the text, the CID and the
  // glyph index the same number.
  WriteEntry("CIDToGIDMap", "/Identity");
  EndDictionary();
  EndObject();

  text_font_index_ = BeginObject();
  BeginDictionary();
  WriteEntry("Type", "/Font");
  WriteEntry("Subtype", "/Type0");
  WriteEntry("BaseFont", kFontName);
  WriteEntry("Encoding", "/Identity-H");
  // Indices count from zero and PDF object numbers from one, so index 41 is written as "42 0 R".
  // The sum is made in 64 bits and cannot overflow.
  WriteArrayEntry("DescendantFonts", {std::to_string(int64_t{cid_font} + 1) + " 0 R"});
  WriteReferenceEntry("ToUnicode", cmap_index);
  EndDictionary();
  EndObject();
}

// The counter runs through the whole document rather than each page, because batch_.names holds
// names from several pages in one map.
std::string PdfWriter::NextImageName() {
  return "Im" + std::to_string(image_counter_++);
}

// Needs an open page, as does DrawImage.
PdfBox PdfWriter::PageUnits(const PdfBox& rect) const {
  return InUnits(rect, current_page_->user_unit);
}

void PdfWriter::DrawImage(const std::string& name, const PdfBox& rect, const std::string& state) {
  const PdfBox media = InUnits(current_page_->media, current_page_->user_unit);
  // The image's lower edge sits exactly at page height − rect.y1 (PDF's y runs upward).
  const double y = (media.y1 - media.y0) - rect.y1;
  std::string& content = current_page_->content;
  // An image fills the unit square, so the second matrix scales it to the rectangle's size and the
  // first moves it into place. The q and Q pair keeps both matrices and `state` from affecting
  // later drawing.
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
  // Taken out of current_page_ first, so the flush below finds the page in the pending list, where
  // it can be released at once if its batch is written.
  std::unique_ptr<PageRecord> page = std::move(current_page_);
  if (!page->pending_names.empty()) {
    pending_pages_.push_back(std::move(*page));
  } else {
    AddToPageList(std::move(*page));
  }
  FlushBatch(false);
}

bool PdfWriter::FlushBatch(bool force) {
  const bool has_pages = batch_.collector && batch_.collector->PageCount() > 0;
  if (!force) {
    if (!has_pages) return true;
    // In mode 1 a batch exactly at the limit still waits: with a limit of 500, 501 classes trigger
    // the write.
    if (batch_.mode == 1 && batch_.collector->ClassCount() <= batch_.limit) return true;
  }
  bool ok = true;
  std::string batch_error;
  if (has_pages && !WriteBatch()) {
    ok = false;
    // Kept aside because the Fail further down replaces the stored error, and its message quotes
    // this one.
    batch_error = LastError();
  }
  // One pass that keeps the waiting pages in order and hands on the others
  // together, so a batch of many pages costs time linear in them.
  std::vector<PageRecord> ready;
  size_t kept = 0;
  for (PageRecord& page : pending_pages_) {
    if (page.pending_names.empty()) {
      ready.push_back(std::move(page));
    } else {
      // Moves a waiting page down over the gaps left by released ones: if the second of three is
      // ready, the third goes to slot 1 and the tail is erased. The address test avoids moving a
      // page onto itself.
      if (&pending_pages_[kept] != &page) pending_pages_[kept] = std::move(page);
      ++kept;
    }
  }
  pending_pages_.erase(pending_pages_.begin() + static_cast<ptrdiff_t>(kept), pending_pages_.end());
  AddToPageList(std::move(ready));
  if (force && !pending_pages_.empty()) {
    std::string reason = std::to_string(pending_pages_.size()) +
                         (pending_pages_.size() == 1 ? " page waits" : " pages wait") +
                         " for JBIG2 images that could not be written";
    if (!batch_error.empty()) reason += " (" + batch_error + ")";
    return Fail(std::move(reason));
  }
  return ok;
}

bool PdfWriter::WriteBatch() {
  Jbig2BatchCoder* coder = batch_.collector.get();
  if (!coder || coder->PageCount() == 0) return Fail("the JBIG2 batch holds no page");
  if (!IsOpen()) return Fail("no PDF file is open");
  Ref<ByteBlock> globals;
  std::vector<Jbig2PageStream> pages;
  std::string error;
  // The coder's output is checked in full before anything is written, so an incomplete result adds
  // no objects to the file and leaves the pending names in place.
  if (!coder->Code(&globals, &pages, &error)) return Fail("JBIG2 symbol encoder: " + error);
  const size_t count = static_cast<size_t>(coder->PageCount());
  if (!globals || !globals->HasData() || pages.size() != count) {
    return Fail("JBIG2 symbol encoder: incomplete batch output");
  }
  for (const Jbig2PageStream& page : pages) {
    if (!page.data || !page.data->HasData()) {
      return Fail("JBIG2 symbol encoder: a page stream is missing");
    }
  }

  std::vector<Jbig2BatchImage>& uses = batch_.images;
  // Makes uses[i] valid for each coded page, as both lists are indexed by batch position.
  uses.resize(pages.size());
  bool any = false;
  for (const Jbig2BatchImage& use : uses) any = any || !use.dropped;
  // With all positions dropped, nothing would refer to the shared symbols, so their stream is not
  // written.
  const int32_t globals_index =
      any ? WriteStreamObject(globals->Data(), globals->Size()) : kNoObject;
  globals.reset();
  std::vector<int32_t> objects;
  objects.reserve(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    Jbig2PageStream& page = pages[i];
    objects.push_back(uses[i].dropped ? kNoObject
                                      : WriteJbig2ImageObject(page.data->Data(), page.data->Size(),
                                                              globals_index, page.width,
                                                              page.height, uses[i].image_mask));
    page.data.reset();
  }
  // Masked images name their masks, so they follow them; their names resolve to them.
  for (size_t i = 0; i < uses.size(); ++i) {
    if (uses[i].masked.data && !uses[i].dropped) {
      // The mask's index goes in as an argument and the colour image's index replaces it: if the
      // mask is object 12 and the image 13, the page name resolves to 13.
      objects[i] = WriteEncodedImage(uses[i].masked, false, objects[i]);
    }
  }
  for (PageRecord& record : pending_pages_) ResolvePendingNames(&record, objects);
  // A page still open keeps its names too: it must not lose them when the batch empties.
  if (current_page_) ResolvePendingNames(current_page_.get(), objects);

  // Emptied after the names are resolved, since ResolvePendingNames looks positions up in
  // batch_.names.
  coder->Empty();
  batch_.names.clear();
  batch_.images.clear();
  if (WriteFailed()) return Fail(LastError());
  return true;
}

void PdfWriter::ResolvePendingNames(PageRecord* record, const std::vector<int32_t>& objects) {
  auto& names = record->pending_names;
  // Goes backward so that erasing an entry does not shift those still to be visited. Names the
  // batch does not know stay pending.
  for (size_t i = names.size(); i-- > 0;) {
    auto found = batch_.names.find(names[i]);
    if (found == batch_.names.end() || found->second < 0 ||
        static_cast<size_t>(found->second) >= objects.size()) {
      continue;
    }
    record->SetXObject(names[i], objects[static_cast<size_t>(found->second)]);
    names.erase(names.begin() + static_cast<ptrdiff_t>(i));
  }
}

bool PdfWriter::Close() {
  if (!IsOpen()) return PdfDocument::Close();
  // A page left open would be lost otherwise.
  EndPage();
  const size_t pending = pending_pages_.size();
  // Has to come before the base Close, which finishes the file.
  WriteTextFont();
  bool ok = PdfDocument::Close();
  // Reported when the base Close succeeded; otherwise its own error is kept.
  if (ok && pending != 0) {
    ok = Fail(std::to_string(pending) + (pending == 1 ? " page was" : " pages were") +
              " not written: " + (pending == 1 ? "its" : "their") +
              " JBIG2 images were never coded");
    close_result_ = false;
  }
  return ok;
}

}  // namespace zendry
