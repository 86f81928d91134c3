// The worker writes the PDF into a temporary file in the destination's
// folder and renames it over the destination only once the file is
// complete, so a failed or interrupted conversion never leaves a broken
// file nor destroys the one that was there.
#include "app/conversion_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>

#include "app/background_fill.h"
#include "app/page_layers.h"
#include "app/page_read_ahead.h"
#include "pdf/pdf_writer.h"

namespace zendry {
namespace {

constexpr double kFallbackDpi = 300;

std::string ErrnoText(int error) {
  return error ? std::strerror(error) : "unknown error";
}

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

// The permissions open(..., 0666) would have given: mkstemp makes 0600.
mode_t NewFileMode() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  // umask can only be read by setting it; this process-wide blip is the
  // fallback for kernels that do not report it.
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// The temporary file beside the destination; removed unless committed.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }

  bool Create(const std::string& destination, std::string* error) {
    const size_t slash = destination.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    const std::string name =
        slash == std::string::npos ? destination : destination.substr(slash + 1);
    struct stat st;
    if (name.empty() || (stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      *error = "cannot create " + destination + ": " + ErrnoText(EISDIR);
      return false;
    }
    // Renaming would replace a file that opening for writing may not.
    if (access(destination.c_str(), F_OK) == 0 && access(destination.c_str(), W_OK) != 0) {
      *error = "cannot create " + destination + ": " + ErrnoText(errno);
      return false;
    }
    // Short enough for any file system's name limit whatever the name.
    std::string tmpl = folder + "." + name.substr(0, 200) + ".XXXXXX";
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot create " + destination + ": " + ErrnoText(errno);
      return false;
    }
    path_ = tmpl;
    const bool moded = fchmod(fd, NewFileMode()) == 0;
    const int mode_error = errno;
    close(fd);
    if (!moded) {
      *error = "cannot create " + destination + ": " + ErrnoText(mode_error);
      return false;
    }
    return true;
  }

  // Makes the file durable and moves it over the destination.
  bool Commit(const std::string& destination, std::string* error) {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
      *error = "cannot write " + destination + ": " + ErrnoText(errno);
      if (fd >= 0) close(fd);
      return false;
    }
    close(fd);
    if (rename(path_.c_str(), destination.c_str()) != 0) {
      *error = "cannot write " + destination + ": " + ErrnoText(errno);
      return false;
    }
    path_.clear();
    return true;
  }

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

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

// The document's own separation: its background at its own resolution, and
// the text drawn through its mask in its colours.
void PlaceStoredLayers(PdfWriter* writer, const StoredLayers& layers, const PageInfo& info,
                       const PdfBox& page_box, const Warn& warn) {
  if (layers.background && !writer->PlaceImage(layers.background.get(), page_box, 0)) {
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
    text = writer->PlaceMaskedImage(layers.foreground.get(), layers.mask.get(), page_box);
  } else {
    text = writer->PlaceImageMask(layers.mask.get(), page_box, layers.colour);
  }
  if (!text) warn(JobWarning::kLayerNotPlaced, "text: " + writer->LastError());
}

// The rendered page split by darkness into a background, cut to its ink,
// and a mask. False when there is no page image to split.
bool PlaceSplitLayers(PdfWriter* writer, ReadPage* page, const PdfBox& page_box, const Warn& warn) {
  const PageInfo& info = page->info;
  if (page->layers.damaged) {
    warn(JobWarning::kLayersSplit,
         page->layers_error.empty() ? "a layer cannot be decoded" : page->layers_error);
  }
  Ref<PageImage> image = std::move(page->image);
  if (!image) {
    warn(JobWarning::kPageUnreadable,
         page->error.empty() ? "the page could not be read" : page->error);
    return false;
  }
  PageLayers layers = SplitLayers(image);
  image.reset();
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
    Ref<PageImage> cropped;
    const CropResult crop = CropWhiteMargins(*layers.background, &box, &cropped);
    PageImage* placed = crop == CropResult::kCropped    ? cropped.get()
                        : crop == CropResult::kDeclined ? layers.background.get()
                                                        : nullptr;
    if (placed && layers.mask) FillUnderMask(placed, *layers.mask, box);
    const PdfBox rect{Scale(box.x0, info.dpi_x), Scale(box.y0, info.dpi_y),
                      Scale(box.x1, info.dpi_x), Scale(box.y1, info.dpi_y)};
    if (placed && !writer->PlaceImage(placed, rect, 0)) {
      warn(JobWarning::kLayerNotPlaced, "background: " + writer->LastError());
    }
  }
  if (layers.mask && !writer->PlaceImage(layers.mask.get(), page_box, had_background ? 1 : 0)) {
    warn(JobWarning::kLayerNotPlaced, "mask: " + writer->LastError());
  }
  return true;
}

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
  error_ = std::move(text);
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
  if (listener) listener->Warning(page, kind, text);
}

int ConversionJob::Run() {
  SetError({});
  const bool ok = Convert();
  running_.store(0);
  ReportFinished(ok);
  return 0;
}

bool ConversionJob::Convert() {
  // Setters leave these alone while running; the worker reads them once.
  const Ref<PageSource> source = source_;
  const std::string destination = destination_;
  if (!source || source->PageCount() == 0) {
    SetError("the document has no pages");
    return false;
  }

  std::string error;
  TempFile temp;
  if (!temp.Create(destination, &error)) {
    SetError(std::move(error));
    return false;
  }

  {
    // Declared before the writer so that a read still in progress after a
    // Stop overlaps the final flush instead of delaying it.
    std::optional<PageReadAhead> pages;
    PdfWriter writer;
    writer.Settings() = settings_;
    writer.SetOutline(outline_);
    if (!writer.Open(temp.Path(), &info_, &options_, 6, 1)) {
      SetError("cannot create " + destination + ": " +
               WriterReason(writer.LastError(), temp.Path()));
      return false;
    }

    const int32_t count = source->PageCount();
    pages.emplace(source, count, keep_source_jpegs_, keep_stored_layers_);
    for (int32_t i = 0; i < count && Running(); ++i) {
      ReadPage page = pages->Next();
      const PageInfo& info = page.info;
      const PdfBox page_box{0, 0, ToPoints(info.width, info.dpi_x),
                            ToPoints(info.height, info.dpi_y)};
      writer.BeginPage(page_box, page_box);

      const Warn warn = [&](JobWarning kind, const std::string& text) {
        ReportWarning(i, kind, text);
      };
      if (page.jpeg.data) {
        PlaceSourceJpeg(&writer, page.jpeg, page_box, warn);
      } else if (page.layers.mask) {
        PlaceStoredLayers(&writer, page.layers, info, page_box, warn);
      } else if (!PlaceSplitLayers(&writer, &page, page_box, warn)) {
        // Left pending: the next BeginPage or the final EndPage writes it blank.
        continue;
      }
      // Released before EndPage, which may code a whole JBIG2 batch.
      page.jpeg = {};
      page.layers = {};
      ReportProgress(i);
      writer.EndPage();
    }

    writer.EndPage();
    const bool flushed = writer.FlushBatch(true);
    const std::string flush_error = flushed ? std::string() : writer.LastError();
    const bool closed = writer.Close();
    if (!flushed || !closed) {
      SetError("cannot write " + destination + ": " +
               WriterReason(flushed ? writer.LastError() : flush_error, temp.Path()));
      return false;
    }
  }

  if (!temp.Commit(destination, &error)) {
    SetError(std::move(error));
    return false;
  }
  return true;
}

}  // namespace zendry
