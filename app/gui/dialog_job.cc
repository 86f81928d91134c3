// Reports reach the dialog through DialogJobEvents only; warnings stay here
// until the conversion ends, so that a document with many damaged pages
// costs one summary, not a message per page.
#include "app/gui/dialog_job.h"

#include <mutex>

#include "app/conversion_job.h"
#include "app/cpu_count.h"
#include "app/gui/page_notes.h"
#include "app/source_document.h"
#include "pdf/pdf_types.h"

namespace zendry {
namespace {

QString WhatBecameOf(JobWarning kind) {
  switch (kind) {
    case JobWarning::kPageUnreadable: return QStringLiteral("written blank");
    case JobWarning::kPageRefused: return QStringLiteral("written blank, too large to decode");
    case JobWarning::kLayerNotPlaced: return QStringLiteral("a layer is missing");
    case JobWarning::kLayersSplit: return QStringLiteral("its layers were split from the render");
  }
  return QStringLiteral("changed");
}

QString Sentence(const std::string& text) {
  QString sentence = QString::fromStdString(text);
  if (!sentence.isEmpty()) sentence[0] = sentence[0].toUpper();
  return sentence;
}

// Without a test's opener, the command line's opening: the further readers
// of a DjVu document run in page workers. DjVu readers of every thread in
// this process crashed the library when a stopped conversion released some
// of them while others still decoded.
bool OpenPages(const DialogJob::SourceOpener& opener, const std::string& source,
               Ref<DocumentReader>* reader, Ref<PageSource>* pages) {
  std::string reason;
  if (!opener) {
    SourceDocument document;
    if (!OpenSourceDocument(source, &document, &reason)) return false;
    *reader = std::move(document.reader);
    *pages = std::move(document.pages);
    return true;
  }
  *reader = opener(source, &reason);
  if (!*reader) return false;
  // Each thread of the conversion reads through a reader of its own.
  PageSource::Opener again = [opener, source]() -> Ref<DocumentReader> {
    std::string ignored;
    return opener(source, &ignored);
  };
  *pages = MakeRef<PageSource>(*reader, std::move(again));
  return true;
}

class Listener final : public JobListener {
 public:
  explicit Listener(DialogJobEvents* events) : events_(events) {}

  void Progress(int32_t page) override { events_->Progress(page + 1); }
  void Finished(bool success) override { events_->Finished(success); }
  void Warning(int32_t page, JobWarning kind, const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    notes_.Add(page, WhatBecameOf(kind), QString::fromStdString(text));
  }

  QString Summary() {
    std::lock_guard<std::mutex> hold(lock_);
    return notes_.Summary();
  }

 private:
  ~Listener() override = default;
  DialogJobEvents* const events_;
  std::mutex lock_;
  PageNotes notes_;
};

}  // namespace

struct DialogJob::State {
  SourceOpener opener;
  std::string source;
  ConversionJob job;
  // The last conversion's, kept after it ends for its notes.
  Ref<Listener> listener;
  std::string outline_warning;  // why bookmarks were left out; said with the notes
};

DialogJob::DialogJob(SourceOpener opener) : state_(std::make_unique<State>()) {
  state_->opener = std::move(opener);
}

DialogJob::~DialogJob() {
  Stop();
}

DialogJob::Prepared DialogJob::Prepare(const std::string& source, const std::string& destination,
                                       int32_t* page_count) {
  ConversionJob& job = state_->job;
  if (job.Running()) return Prepared::kInternalError;
  job.SetDestination(destination);
  job.Settings() = ConversionDefaults();
  UseAvailableEncoders(&job.Settings(), nullptr);
  job.SetThreads(UsableCpuCount());
  // The last conversion's reader goes before the next one opens: a DjVu
  // document released while another one's decoding threads run can crash
  // the library.
  job.SetPageSource(nullptr);

  Ref<DocumentReader> reader;
  Ref<PageSource> pages;
  if (!OpenPages(state_->opener, source, &reader, &pages)) return Prepared::kCannotOpen;
  if (!pages) return Prepared::kInternalError;
  AttachOutline(reader.get(), source, &job, &state_->outline_warning);
  *page_count = pages->PageCount();
  job.SetPageSource(std::move(pages));
  state_->source = source;
  return Prepared::kReady;
}

bool DialogJob::Start(DialogJobEvents* events) {
  ConversionJob& job = state_->job;
  if (job.Running()) return false;
  Ref<Listener> listener = MakeRef<Listener>(events);
  if (!listener) return false;
  state_->listener = listener;
  job.SetListener(listener);
  if (job.Start()) return true;
  job.SetListener(nullptr);
  return false;
}

void DialogJob::Stop() {
  state_->job.SetListener(nullptr);
  state_->job.Stop();
}

void DialogJob::Wait() {
  state_->job.Wait();
}

QString DialogJob::FailureReason() const {
  const ConversionJob& job = state_->job;
  const std::string reason = job.LastError();
  switch (job.LastOutcome()) {
    case JobOutcome::kUnreadable:
      return QStringLiteral("Cannot convert ") + QString::fromStdString(state_->source) +
             QStringLiteral(": ") + QString::fromStdString(reason);
    case JobOutcome::kDone:
    case JobOutcome::kStopped:
    case JobOutcome::kFailed: break;
  }
  return reason.empty() ? QStringLiteral("The conversion failed.") : Sentence(reason);
}

QString DialogJob::PageNotesSummary() const {
  QString summary = state_->listener ? state_->listener->Summary() : QString();
  if (!state_->outline_warning.empty()) {
    if (!summary.isEmpty()) summary += QStringLiteral("\n");
    summary += Sentence(state_->outline_warning) + QStringLiteral(".");
  }
  return summary;
}

}  // namespace zendry
