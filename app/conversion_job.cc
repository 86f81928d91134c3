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
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "app/message_text.h"
#include "app/page_pipeline.h"
#include "app/page_preparation.h"
#include "app/temp_output.h"
#include "common/fail.h"
#include "pdf/pdf_writer.h"

namespace zendry {
namespace {

// Viewers show at most 14 400 units a side (200 inches without /UserUnit);
// a blank page declared larger than that takes a sane size instead.
constexpr double kMaxBlankSide = 14400;
// A4, for a blank page with no sane page before it.
constexpr PdfBox kBlankFallback{0, 0, 595.27559, 841.889763};

// Held warnings of unreadable leading pages are let go past this many (a few
// megabytes of text), so that the memory they take stays bounded.
constexpr size_t kMaxHeldWarnings = 100000;

constexpr char kStoppedText[] = "stopped before the first page was written";

bool SaneBlankBox(const PdfBox& box) {
  const double w = box.x1 - box.x0, h = box.y1 - box.y0;
  return w > 0 && h > 0 && w <= kMaxBlankSide && h <= kMaxBlankSide;
}

// The writer's failure after the job's own lead-in, which names the
// destination: a file that cannot be created or written by the system's
// reason alone, anything else in the writer's words.
std::string WriterReason(const WriteError& error) {
  if (error.operation == WriteOperation::kCreate || error.operation == WriteOperation::kWrite) {
    return error.detail;
  }
  std::string text = error.Text();
  return text.empty() ? "unknown error" : text;
}

using Warn = std::function<void(JobWarning, const std::string&)>;

// A page that is a JPEG already: the stream shows the page as its reader
// saw it, and a mask split from it would only add bytes.
void PlaceSourceJpeg(PdfWriter* writer, const SourceJpeg& jpeg, const PdfBox& page_box,
                     const std::string& lead, const Warn& warn) {
  const JpegFrame frame{jpeg.width, jpeg.height, jpeg.components, jpeg.inverted};
  if (!writer->PlaceJpeg(*jpeg.data, frame, page_box)) {
    warn(JobWarning::kLayerNotPlaced, lead + writer->LastError());
  }
}

// Writes a prepared page's steps in their order: its warnings, and its
// images with a warning for each that cannot be placed (one for a run of
// joined ones).
void WriteSteps(PdfWriter* writer, PreparedPage* page, const PdfBox& page_box, const Warn& warn) {
  std::vector<PageStep>& steps = page->steps;
  bool run_failed = false;
  for (size_t i = 0; i < steps.size(); ++i) {
    PageStep& step = steps[i];
    switch (step.type) {
      case PageStep::Type::kWarning: warn(step.kind, step.text); break;
      case PageStep::Type::kJpeg:
        PlaceSourceJpeg(writer, page->jpeg, page_box, step.text, warn);
        page->jpeg = {};
        break;
      case PageStep::Type::kPlace: {
        run_failed = !writer->PlacePrepared(&step.image, step.rect) || run_failed;
        step.image = {};
        const bool run_goes_on = step.joined && i + 1 < steps.size() && steps[i + 1].joined;
        if (run_goes_on) break;
        if (run_failed) warn(JobWarning::kLayerNotPlaced, step.text + writer->LastError());
        run_failed = false;
        break;
      }
    }
  }
}

// The page's declared size, except that a blank page larger than viewers
// show takes the last sane size (A4 before any): only a page with content
// keeps such a size, for the writer to scale.
PdfBox ChoosePageBox(const PreparedPage& page, std::optional<PdfBox>* last_sane) {
  if (SaneBlankBox(page.box)) {
    *last_sane = page.box;
    return page.box;
  }
  return page.has_content ? page.box : last_sane->value_or(kBlankFallback);
}

// The page's label, hidden text and links, taken out of *page. A page
// written blank lost its text with its image, a page whose text has no
// word gets none, and a link of an unsafe kind is left out while the page
// keeps its other links.
void PlaceTextAndLinks(PdfWriter* writer, PreparedPage* page) {
  const double x = PointsPerPixel(page->info.dpi_x), y = PointsPerPixel(page->info.dpi_y);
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
  JobOutcome outcome = JobOutcome::kFailed;
  // The worker's border: memory that runs out while a page is written, its
  // batch coded or the file closed fails the job cleanly (its temporary
  // file removed), never the process.
  try {
    outcome = Convert();
  } catch (const std::bad_alloc&) {
    SetError(std::string(kOutOfMemory));
  }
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
    // Declared before the writer so that pages still in work after a Stop
    // overlap the final flush instead of delaying it.
    std::optional<PagePipeline> pages;
    PdfWriter writer;
    writer.Settings() = settings_;
    // While a batch is coded the pages wait for the writer: it may take their threads.
    writer.Settings().BatchThreads = threads_;
    writer.SetImageEncoders(encoders_);
    writer.SetOutline(outline_);
    // Read before the read-ahead thread takes the reader over.
    const DocumentInfo document_info = WithMetadata(info_, source->Metadata());
    if (!writer.Open(temp.Path(), &document_info, &options_, 6, 1)) {
      SetError("cannot create " + destination + ": " + WriterReason(writer.Error()));
      return JobOutcome::kFailed;
    }
    // A full disk fails every later page too: the first error ends the work.
    const auto write_failed = [&] {
      SetError("cannot write " + destination + ": " + WriterReason(writer.Error()));
      return JobOutcome::kFailed;
    };

    const int32_t count = source->PageCount();
    PipelineOptions pipeline;
    pipeline.threads = threads_;
    pipeline.memory_bytes = memory_bytes_;
    pipeline.budget = shared_budget_;
    pipeline.read.jpegs = keep_source_jpegs_;
    pipeline.read.layers = keep_stored_layers_;
    pipeline.read.text = keep_text_;
    pipeline.read.max_page_pixels =
        max_page_megapixels_ > 0 ? static_cast<int64_t>(std::min(max_page_megapixels_ * 1e6, 1e18))
                                 : 0;
    pages.emplace(source, count, writer.Preparer(), pipeline);
    std::optional<PdfBox> last_sane;
    int32_t done = 0;
    int32_t readable = 0;
    for (; done < count && Running(); ++done) {
      const int32_t i = done;
      PreparedPage page = pages->Next();
      PdfBox page_box = ChoosePageBox(page, &last_sane);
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
      WriteSteps(&writer, &page, page_box, warn);
      const bool placed = page.placed;
      PlaceTextAndLinks(&writer, &page);
      pages_written_.store(i + 1);
      if (writer.WriteFailed()) return write_failed();
      if (!lost && readable++ == 0) held.Release();
      // Left pending: the next BeginPage or the final EndPage writes it blank.
      if (!placed) continue;
      // Released before EndPage, which may code a whole JBIG2 batch.
      page = {};
      ReportProgress(i);
      writer.EndPage();
      if (writer.WriteFailed()) return write_failed();
    }
    // Pages read ahead of a stop give their bytes back to the jobs sharing
    // the budget now, not after the final flush.
    if (done < count) pages->Stop();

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
    const WriteError flush_error = flushed ? WriteError() : writer.Error();
    const bool closed = writer.Close();
    if (!flushed || !closed) {
      SetError("cannot write " + destination + ": " +
               WriterReason(flushed ? writer.Error() : flush_error));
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
