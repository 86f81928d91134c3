// The worker writes the PDF into a temporary file in the destination's
// folder and puts it in place of the destination only once the file is
// complete, so a failed or interrupted conversion never leaves a broken
// file nor destroys the one that was there.
//
// Warnings of pages that cannot be read are held back until the first page
// that can: a document none of whose pages can be read fails with one
// reason instead of a warning per page and a PDF of blank pages.
#include "app/conversion_job.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "app/background_fill.h"
#include "app/background_scale.h"
#include "app/message_text.h"
#include "app/page_layers.h"
#include "app/page_read_ahead.h"
#include "app/temp_output.h"
#include "pdf/pdf_writer.h"

namespace zendry {
namespace {

constexpr double kFallbackDpi = 300;

// Viewers show at most 14 400 units a side (200 inches without /UserUnit);
// a blank page declared larger than that takes a sane size instead.
constexpr double kMaxBlankSide = 14400;
// A4, for a blank page with no sane page before it.
constexpr PdfBox kBlankFallback{0, 0, 595.27559, 841.889763};

// Held warnings of unreadable leading pages are let go past this many (a few
// megabytes of text), so that the memory they take stays bounded.
constexpr size_t kMaxHeldWarnings = 100000;

constexpr char kStoppedText[] = "stopped before the first page was written";

// Readers may report nothing usable; a page must still get a size.
double UsableDpi(double dpi) {
  return std::isfinite(dpi) && dpi > 0 ? dpi : kFallbackDpi;
}

// pixels ÷ dpi × 72 in millionths of a point, just below the exact value:
// renderers size a page by rounding points × dpi ÷ 72 up, some with no
// tolerance, so 192.48 (401 pixels at 150 dpi) could come back as 402 from
// its binary value a hair high; 192.479999 gives 401 in every renderer.
double ToPoints(int32_t pixels, double dpi) {
  if (pixels <= 0) return 0;
  const double points = static_cast<double>(pixels) / UsableDpi(dpi) * 72;
  const double units = std::floor(points * 1e6 - 0.5);
  return std::clamp(units, 1.0, 1e13) / 1e6;
}

// `part` at its place on a blank mask of the page's size; none when it does
// not fit there or the memory cannot be had.
Ref<PageImage> PageOfMask(const ColouredMask& part, int32_t width, int32_t height) {
  if (!part.mask || part.mask->Kind() != kKindBilevel || part.x < 0 || part.y < 0 ||
      int64_t{part.x} + part.mask->Width() > width ||
      int64_t{part.y} + part.mask->Height() > height) {
    return {};
  }
  Ref<PageImage> whole = PageImage::Make(kKindBilevel, width, height, 0);
  if (!whole) return {};
  for (int32_t y = 0; y < part.mask->Height(); ++y) {
    std::memcpy(whole->Row(part.y + y) + part.x, part.mask->Row(y),
                static_cast<size_t>(part.mask->Width()));
  }
  return whole;
}

// Where pixel edge `pixel` of a page lies, in points: exactly, not through
// the page's size (held a millionth of a point short), so that an image
// placed from a pixel box falls on whole device pixels and is not resampled.
double Scale(int32_t pixel, double dpi) {
  return static_cast<double>(pixel) * 72.0 / UsableDpi(dpi);
}

bool SaneBlankBox(const PdfBox& box) {
  const double w = box.x1 - box.x0, h = box.y1 - box.y0;
  return w > 0 && h > 0 && w <= kMaxBlankSide && h <= kMaxBlankSide;
}

// The writer's reason without its own lead-in, which names the temporary file.
std::string WriterReason(const std::string& reason, const std::string& temp_path) {
  for (const std::string& lead :
       {std::string("cannot write the PDF file: "), "cannot create " + temp_path + ": "}) {
    if (reason.rfind(lead, 0) == 0) return reason.substr(lead.size());
  }
  return reason.empty() ? "unknown error" : reason;
}

using Warn = std::function<void(JobWarning, const std::string&)>;

// A page that is a JPEG already: the stream shows the page as its reader
// saw it, and a mask split from it would only add bytes.
void PlaceSourceJpeg(PdfWriter* writer, const SourceJpeg& jpeg, const PdfBox& page_box,
                     const Warn& warn) {
  const JpegFrame frame{jpeg.width, jpeg.height, jpeg.components, jpeg.inverted};
  if (!writer->PlaceJpeg(*jpeg.data, frame, page_box)) {
    warn(JobWarning::kLayerNotPlaced, "page: " + writer->LastError());
  }
}

// Readers draw a reduced image with the nearest sample (MuPDF and poppler
// do, at any zoom), where DjVu's renderer interpolates. At the usual
// reduction of 3 that costs little, but a background stored 6 to 12 times
// smaller than its page shows its samples as blocks: such a background is
// enlarged by interpolation to about a third of the page first (6 to 3, 12
// to 3), which gains poppler 1 to 4 dB on such pages. Smooth, the enlarged
// image costs the wavelet coder little; enlarging further costs it twice
// the bytes for a few tenths of a dB more.
int32_t EnlargementFor(const PageImage& background, const PageInfo& info) {
  const int64_t side = std::max(background.Width(), background.Height());
  const int64_t page = std::max(info.width, info.height);
  if (side <= 0 || page <= 0) return 1;
  const int64_t reduction = (page + side / 2) / side;
  return reduction >= 6 ? static_cast<int32_t>(reduction / 3) : 1;
}

// The document's own separation: its background at its own resolution, and
// the text drawn through its mask in its colours.
void PlaceStoredLayers(PdfWriter* writer, const StoredLayers& layers, const PageInfo& info,
                       const PdfBox& page_box, const Warn& warn) {
  // The stored layers are decoded at their own resolution: a wavelet-coded
  // background is smooth, which JPEG 2000's irreversible path codes in a
  // half to a third of JPEG's bytes; but a JPEG-coded one, and foregrounds
  // (cells of the text's colours, flat between glyphs), are often smaller
  // as JPEG. Each layer is coded both ways and keeps the smaller.
  Ref<PageImage> background = layers.background;
  const int32_t factor = background ? EnlargementFor(*background, info) : 1;
  if (factor > 1) {
    // Without it the background only loses smoothness, so a failure costs
    // nothing else and is not worth a warning.
    std::string why;
    if (Ref<PageImage> larger = EnlargeBackground(*background, factor, &why)) {
      background = std::move(larger);
    }
  }
  if (background && !writer->PlaceImage(background.get(), page_box, 0, ColourRoute::kSmaller)) {
    warn(JobWarning::kLayerNotPlaced, "background: " + writer->LastError());
  }
  bool text = true;
  if (!layers.colour_masks.empty()) {
    // A few exact colours: each its own stencil over the whole page. Boxes
    // at fractional points would be snapped to device pixels a pixel off by
    // renderers that compute in single precision; a page-size mask, mostly
    // blank, costs little in either coding.
    for (const ColouredMask& part : layers.colour_masks) {
      Ref<PageImage> whole = PageOfMask(part, info.width, info.height);
      text = whole && writer->PlaceImageMask(whole.get(), page_box, part.colour) && text;
    }
  } else if (layers.foreground) {
    text = writer->PlaceMaskedImage(layers.foreground.get(), layers.mask.get(), page_box,
                                    ColourRoute::kSmaller);
  } else {
    text = writer->PlaceImageMask(layers.mask.get(), page_box, layers.colour);
  }
  if (!text) warn(JobWarning::kLayerNotPlaced, "text: " + writer->LastError());
}

// The rendered page split by darkness into a background, cut to its ink,
// and a mask. The page's pixels are gone before the mask is unpacked for
// the writer, so the two never take memory at once. False when there is no
// page image to split.
bool PlaceSplitLayers(PdfWriter* writer, ReadPage* page, const PdfBox& page_box, const Warn& warn) {
  const PageInfo& info = page->info;
  if (page->layers.damaged) {
    warn(JobWarning::kLayersSplit,
         page->layers_error.empty() ? "a layer cannot be decoded" : page->layers_error);
  }
  if (!page->image) {
    warn(page->refused ? JobWarning::kPageRefused : JobWarning::kPageUnreadable,
         page->error.empty() ? "the page could not be read" : page->error);
    return false;
  }
  PageLayers layers = SplitLayers(std::move(page->image));
  if (!layers.error.empty()) {
    if (layers.background) {
      warn(JobWarning::kLayerNotPlaced, "mask: " + layers.error);
    } else {
      warn(JobWarning::kPageUnreadable, layers.error);
    }
  }

  const bool had_background = bool(layers.background);
  if (layers.background) {
    PixelBox box;
    PageImage* background = layers.background.get();
    if (CropWhiteMargins(background, &box) != CropResult::kAllWhite) {
      if (!layers.mask.Empty()) FillUnderMask(background, layers.mask, box);
      const PdfBox rect{Scale(box.x0, info.dpi_x), Scale(box.y0, info.dpi_y),
                        Scale(box.x1, info.dpi_x), Scale(box.y1, info.dpi_y)};
      if (!writer->PlaceImage(background, rect, 0)) {
        warn(JobWarning::kLayerNotPlaced, "background: " + writer->LastError());
      }
    }
    layers.background.reset();
  }
  if (!layers.HasMask()) return true;
  std::string why;
  Ref<PageImage> mask =
      layers.mask_page ? std::move(layers.mask_page) : UnpackMask(layers.mask, &why);
  layers.mask.Reset();
  if (!mask) {
    warn(JobWarning::kLayerNotPlaced, "mask: " + why);
  } else if (!writer->PlaceImage(mask.get(), page_box, had_background ? 1 : 0)) {
    warn(JobWarning::kLayerNotPlaced, "mask: " + writer->LastError());
  }
  return true;
}

// Drops what was read of a page that cannot be shown: it is written blank,
// and `why` is its warning.
void MakeBlank(ReadPage* page, std::string why) {
  ReadPage blank;
  blank.info = page->info;
  blank.title = std::move(page->title);
  blank.links = std::move(page->links);
  blank.error = std::move(why);
  *page = std::move(blank);
}

// The page's declared size, except that a page with no size is made blank,
// and a blank page larger than viewers show takes the last sane size (A4
// before any): only a page with content keeps such a size, for the writer
// to scale.
PdfBox ChoosePageBox(ReadPage* page, std::optional<PdfBox>* last_sane) {
  const PageInfo& info = page->info;
  const PdfBox box{0, 0, ToPoints(info.width, info.dpi_x), ToPoints(info.height, info.dpi_y)};
  if (box.x1 <= 0 || box.y1 <= 0) {
    MakeBlank(page, "a page of " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                        " pixels has no size");
  }
  if (SaneBlankBox(box)) {
    *last_sane = box;
    return box;
  }
  const bool blank = !page->image && !page->jpeg.data && !page->layers.mask;
  return blank ? last_sane->value_or(kBlankFallback) : box;
}

// The page's label, hidden text and links, taken out of *page. A page
// written blank lost its text with its image, a page whose text has no
// word gets none, and a link of an unsafe kind is left out while the page
// keeps its other links.
void PlaceTextAndLinks(PdfWriter* writer, ReadPage* page) {
  const double x = Scale(1, page->info.dpi_x), y = Scale(1, page->info.dpi_y);
  writer->SetPageLabel(std::move(page->title));
  for (const PageLink& link : page->links) writer->AddLink(link, x, y);
  page->links = {};
  if (!page->text.Empty()) writer->PlaceText(page->text, x, y);
  page->text = {};
}

// The caller's document information, its empty texts filled from the document.
DocumentInfo WithMetadata(DocumentInfo info, const DocumentMetadata& meta) {
  const std::pair<std::u16string*, const std::u16string*> texts[] = {
      {&info.title, &meta.title},
      {&info.author, &meta.author},
      {&info.subject, &meta.subject},
      {&info.keywords, &meta.keywords},
  };
  for (const auto& [mine, theirs] : texts) {
    if (mine->empty()) *mine = *theirs;
  }
  return info;
}

// Warnings of the leading pages that cannot be read, held until a page
// that can be read shows the document is worth a PDF.
class HeldWarnings {
 public:
  using Report = std::function<void(int32_t, JobWarning, const std::string&)>;
  explicit HeldWarnings(Report report) : report_(std::move(report)) {}

  void Add(int32_t page, JobWarning kind, const std::string& text) {
    if (first_.text.empty() &&
        (kind == JobWarning::kPageUnreadable || kind == JobWarning::kPageRefused)) {
      first_ = {page, kind, text};
    }
    if (!holding_) {
      report_(page, kind, text);
      return;
    }
    held_.push_back({page, kind, text});
    if (held_.size() > kMaxHeldWarnings) Release();
  }
  // From now on every warning is reported as it comes.
  void Release() {
    holding_ = false;
    for (const Held& h : held_) report_(h.page, h.kind, h.text);
    held_.clear();
    held_.shrink_to_fit();
  }
  // The first unreadable page's reason, as "page N: why" when `numbered`.
  std::string FirstReason(bool numbered) const {
    if (first_.text.empty()) return "no reason given";
    return numbered ? "page " + std::to_string(first_.page + 1) + ": " + first_.text : first_.text;
  }

 private:
  struct Held {
    int32_t page;
    JobWarning kind;
    std::string text;
  };
  Report report_;
  bool holding_ = true;
  std::vector<Held> held_;
  Held first_{0, JobWarning::kPageUnreadable, std::string()};
};

}  // namespace

PageSource::PageSource(Ref<DocumentReader> reader) : reader_(std::move(reader)) {}

int32_t PageSource::PageCount() {
  if (!reader_) return 0;
  const int32_t count = reader_->PageCount();
  return count > 0 ? count : 0;
}

void PageSource::GetPageInfo(int32_t index, PageInfo* info) {
  if (index < 0 || index >= PageCount()) return;
  info->width = reader_->PageWidth(index);
  info->height = reader_->PageHeight(index);
  info->dpi_x = reader_->ResolutionX(index);
  info->dpi_y = reader_->ResolutionY(index);
}

Ref<PageImage> PageSource::GetPageImage(int32_t index) {
  if (index < 0 || index >= PageCount()) return {};
  return reader_->GetPage(index, 1.0);
}

bool PageSource::GetStoredLayers(int32_t index, StoredLayers* out) {
  if (index < 0 || index >= PageCount()) return false;
  StoredLayers layers;
  const bool ok = reader_->GetStoredLayers(index, &layers) && layers.mask;
  if (!ok) {
    *out = StoredLayers();
    out->damaged = layers.damaged;
    return false;
  }
  *out = std::move(layers);
  return true;
}

bool PageSource::GetSourceJpeg(int32_t index, SourceJpeg* out) {
  if (index < 0 || index >= PageCount()) return false;
  SourceJpeg jpeg;
  if (!reader_->GetSourceJpeg(index, &jpeg) || !jpeg.data || !jpeg.data->HasData()) return false;
  *out = std::move(jpeg);
  return true;
}

bool PageSource::GetPageText(int32_t index, PageText* out) {
  *out = PageText();
  if (index < 0 || index >= PageCount()) return false;
  if (!reader_->GetPageText(index, out) || out->Empty()) {
    *out = PageText();
    return false;
  }
  return true;
}

bool PageSource::GetPageLinks(int32_t index, std::vector<PageLink>* out) {
  out->clear();
  if (index < 0 || index >= PageCount()) return false;
  if (!reader_->GetPageLinks(index, out)) out->clear();
  return !out->empty();
}

std::u16string PageSource::PageTitle(int32_t index) {
  if (index < 0 || index >= PageCount()) return {};
  return reader_->PageTitle(index);
}

DocumentMetadata PageSource::Metadata() {
  return reader_ ? reader_->Metadata() : DocumentMetadata();
}

std::string PageSource::LastError() const {
  return reader_ ? reader_->LastError() : "no reader";
}

ConversionJob::ConversionJob() = default;

ConversionJob::~ConversionJob() {
  // The worker uses the source, outline and listener: it ends first.
  running_.store(0);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  source_.reset();
  outline_.reset();
  SetListener(nullptr);
}

bool ConversionJob::Start() {
  int32_t idle = 0;
  if (!running_.compare_exchange_strong(idle, 1)) return false;
  // A worker that cleared the flag may still be reporting Finished.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    running_.store(0);
    return false;
  }
  return true;
}

void ConversionJob::Stop() {
  running_.store(0);
  // From a listener, on the worker itself, the request is all that can be done.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ConversionJob::Wait() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ConversionJob::SetPageSource(Ref<PageSource> source) {
  if (!Running()) source_ = std::move(source);
}

void ConversionJob::SetOutline(Ref<OutlineTree> outline) {
  if (!Running()) outline_ = std::move(outline);
}

void ConversionJob::SetListener(Ref<JobListener> listener) {
  Ref<JobListener> old;  // released after the lock, in case it calls back
  std::lock_guard<std::recursive_mutex> guard(listener_lock_);
  old = std::move(listener_);
  listener_ = std::move(listener);
}

void ConversionJob::SetDestination(std::string path) {
  destination_ = std::move(path);
}

std::string ConversionJob::LastError() const {
  std::lock_guard<std::mutex> guard(error_lock_);
  return error_;
}

void ConversionJob::SetError(std::string text) {
  std::lock_guard<std::mutex> guard(error_lock_);
  error_ = OneLine(text);
}

// Each report holds its own reference, so a listener replaced from inside
// its own call lives until the call returns.
void ConversionJob::ReportProgress(int32_t page) {
  Ref<JobListener> listener;
  std::lock_guard<std::recursive_mutex> guard(listener_lock_);
  listener = listener_;
  if (listener) listener->Progress(page);
}

void ConversionJob::ReportFinished(bool success) {
  Ref<JobListener> listener;
  std::lock_guard<std::recursive_mutex> guard(listener_lock_);
  listener = listener_;
  if (listener) listener->Finished(success);
}

void ConversionJob::ReportWarning(int32_t page, JobWarning kind, const std::string& text) {
  Ref<JobListener> listener;
  std::lock_guard<std::recursive_mutex> guard(listener_lock_);
  listener = listener_;
  if (listener) listener->Warning(page, kind, OneLine(text));
}

int ConversionJob::Run() {
  SetError({});
  pages_written_.store(0);
  const JobOutcome outcome = Convert();
  outcome_.store(outcome);
  running_.store(0);
  ReportFinished(outcome == JobOutcome::kDone);
  return 0;
}

JobOutcome ConversionJob::Convert() {
  // Setters leave these alone while running; the worker reads them once.
  const Ref<PageSource> source = source_;
  const std::string destination = destination_;
  if (!source || source->PageCount() == 0) {
    SetError("the document has no pages");
    return JobOutcome::kFailed;
  }

  std::string error;
  TempOutput temp;
  if (!temp.Create(destination, &error)) {
    SetError(std::move(error));
    return JobOutcome::kFailed;
  }

  HeldWarnings held([this](int32_t page, JobWarning kind, const std::string& text) {
    ReportWarning(page, kind, text);
  });
  {
    // Declared before the writer so that a read still in progress after a
    // Stop overlaps the final flush instead of delaying it.
    std::optional<PageReadAhead> pages;
    PdfWriter writer;
    writer.Settings() = settings_;
    writer.SetOutline(outline_);
    // Read before the read-ahead thread takes the reader over.
    const DocumentInfo document_info = WithMetadata(info_, source->Metadata());
    if (!writer.Open(temp.Path(), &document_info, &options_, 6, 1)) {
      SetError("cannot create " + destination + ": " +
               WriterReason(writer.LastError(), temp.Path()));
      return JobOutcome::kFailed;
    }
    // A full disk fails every later page too: the first error ends the work.
    const auto write_failed = [&] {
      SetError("cannot write " + destination + ": " +
               WriterReason(writer.LastError(), temp.Path()));
      return JobOutcome::kFailed;
    };

    const int32_t count = source->PageCount();
    ReadAheadOptions read;
    read.jpegs = keep_source_jpegs_;
    read.layers = keep_stored_layers_;
    read.text = keep_text_;
    read.max_page_pixels = max_page_megapixels_ > 0
                               ? static_cast<int64_t>(std::min(max_page_megapixels_ * 1e6, 1e18))
                               : 0;
    pages.emplace(source, count, read);
    std::optional<PdfBox> last_sane;
    int32_t done = 0;
    int32_t readable = 0;
    for (; done < count && Running(); ++done) {
      const int32_t i = done;
      ReadPage page = pages->Next();
      const PageInfo& info = page.info;
      PdfBox page_box = ChoosePageBox(&page, &last_sane);
      if (!writer.BeginPage(page_box, page_box)) {
        MakeBlank(&page, writer.LastError());
        page_box = last_sane.value_or(kBlankFallback);
        if (!writer.BeginPage(page_box, page_box)) return write_failed();
      }

      bool lost = false;
      const Warn warn = [&](JobWarning kind, const std::string& text) {
        if (writer.WriteFailed()) return;  // the conversion fails with the write error
        lost = lost || kind == JobWarning::kPageUnreadable || kind == JobWarning::kPageRefused;
        held.Add(i, kind, text);
      };
      bool placed = true;
      if (page.jpeg.data) {
        PlaceSourceJpeg(&writer, page.jpeg, page_box, warn);
      } else if (page.layers.mask) {
        PlaceStoredLayers(&writer, page.layers, info, page_box, warn);
      } else {
        placed = PlaceSplitLayers(&writer, &page, page_box, warn);
      }
      PlaceTextAndLinks(&writer, &page);
      pages_written_.store(i + 1);
      if (writer.WriteFailed()) return write_failed();
      if (!lost && readable++ == 0) held.Release();
      // Left pending: the next BeginPage or the final EndPage writes it blank.
      if (!placed) continue;
      // Released before EndPage, which may code a whole JBIG2 batch.
      page.jpeg = {};
      page.layers = {};
      ReportProgress(i);
      writer.EndPage();
      if (writer.WriteFailed()) return write_failed();
    }

    if (readable == 0) {
      if (done < count) {
        SetError(kStoppedText);
        return JobOutcome::kStopped;
      }
      SetError(count == 1 ? "the page could not be read: " + held.FirstReason(false)
                          : "none of its " + std::to_string(count) + " pages could be read (" +
                                held.FirstReason(true) + ")");
      return JobOutcome::kUnreadable;
    }

    writer.EndPage();
    const bool flushed = writer.FlushBatch(true);
    const std::string flush_error = flushed ? std::string() : writer.LastError();
    const bool closed = writer.Close();
    if (!flushed || !closed) {
      SetError("cannot write " + destination + ": " +
               WriterReason(flushed ? writer.LastError() : flush_error, temp.Path()));
      return JobOutcome::kFailed;
    }
  }

  if (!temp.Commit(destination, &error)) {
    SetError(std::move(error));
    return JobOutcome::kFailed;
  }
  return JobOutcome::kDone;
}

}  // namespace zendry
