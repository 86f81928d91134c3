// One conversion, from a page source to a finished PDF, on a worker thread.
// Pages are read, split and encoded on as many threads as it is given; the
// worker writes them in page order, so the file is the same for any number.
//
// The PDF is written to a temporary file in the destination's folder (an
// unnamed one where the file system has them) and put in place of the
// destination only when complete (also after Stop); on failure the
// temporary file is removed and an existing destination is left untouched.
// The first write error ends the conversion. A document none of whose pages
// can be read, or one stopped before its first page, gives no file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/memory_budget.h"
#include "app/page_source.h"
#include "common/ref_counted.h"
#include "pdf/image_encoders.h"
#include "pdf/pdf_outline_tree.h"
#include "pdf/pdf_types.h"

namespace zendry {

enum class JobWarning {
  kPageUnreadable,  // the reader gave no image: the page is written blank
  kLayerNotPlaced,  // a background or mask could not be encoded or made
  kLayersSplit,     // the page's stored layers could not be read: it was split instead
  kPageRefused,     // the page is larger than the page limit: it is written blank
};

// How the last conversion ended.
enum class JobOutcome {
  kDone,        // the PDF is in place (after Stop: the pages done so far)
  kStopped,     // stopped before a page could be read: no file
  kUnreadable,  // no page of the document could be read: no file
  kFailed,      // anything else, with the reason in LastError: no file
};

// Large enough for an A0 sheet scanned at 600 dpi (558 megapixels).
inline constexpr double kDefaultMaxPageMegapixels = 1000;
// What the pages in work may hold at once, unless told otherwise.
inline constexpr int64_t kDefaultMemoryBytes = int64_t{1} << 30;

// Receives reports on the worker thread, under the job's listener lock: an
// implementation must hand work to another thread without waiting for it.
class JobListener : public RefCounted {
 public:
  // Zero-based index of the page just placed.
  virtual void Progress(int32_t page) = 0;
  virtual void Finished(bool success) = 0;
  // Something on a page was lost; `text` says what and why, on one line.
  // Unreadable pages before the first readable one are told only once one
  // is found (none at all fails the conversion with one reason instead).
  virtual void Warning(int32_t page, JobWarning kind, const std::string& text) {
    (void)page, (void)kind, (void)text;
  }
};

class ConversionJob {
 public:
  ConversionJob();
  ConversionJob(const ConversionJob&) = delete;
  ConversionJob& operator=(const ConversionJob&) = delete;
  // Stops and waits for a running worker.
  ~ConversionJob();

  // False when already running or no thread could be had.
  bool Start();
  // Asks the worker to stop after the page in hand and waits for it.
  void Stop();
  // Asks the worker to stop after the page in hand, without waiting.
  void RequestStop() { running_.store(0); }
  // Waits for a worker that is ending by itself (after Finished).
  void Wait();
  bool Running() const { return running_.load() != 0; }

  // Ignored while running.
  void SetPageSource(Ref<PageSource> source);
  void SetOutline(Ref<OutlineTree> outline);
  // At any time.
  void SetListener(Ref<JobListener> listener);
  // Where the PDF goes; an existing file there must be a regular one.
  void SetDestination(std::string path);
  EncodingSettings& Settings() { return settings_; }
  // The encoders the job's writer calls (tests hand it failing ones).
  void SetImageEncoders(const ImageEncoders& encoders) { encoders_ = encoders; }
  // Pages that are JPEG streams already go into the PDF unchanged (the
  // default) or are decoded, split and encoded like any other page.
  void SetKeepSourceJpegs(bool keep) { keep_source_jpegs_ = keep; }
  // Pages whose document stores them as layers (DjVu compound pages) keep
  // those layers (the default) or are rendered whole and split by darkness.
  void SetKeepStoredLayers(bool keep) { keep_stored_layers_ = keep; }
  // Pages whose declared size passes this many million pixels are not
  // decoded: each is written blank with a warning. 0 sets no limit.
  void SetMaxPageMegapixels(double megapixels) { max_page_megapixels_ = megapixels; }
  // Pages with hidden text get it as invisible text over their images (the default).
  void SetKeepText(bool keep) { keep_text_ = keep; }
  // What the PDF's document information says; a title, author, subject or
  // keywords left empty here take the document's own.
  // Pages are read, split and encoded on this many threads (1 or more);
  // the PDF is the same whatever the number. 1 by default.
  void SetThreads(int32_t threads) { threads_ = threads < 1 ? 1 : threads; }
  // The bytes the pages in work may hold at once; a page larger than this
  // waits until it can run alone.
  void SetMemoryBudget(int64_t bytes) { memory_bytes_ = bytes < 1 ? 1 : bytes; }
  // Pages take their bytes from `budget`, shared with other jobs, instead:
  // the budget holds for all of them at once. None: back to the job's own.
  void ShareMemoryBudget(Ref<MemoryBudget> budget) { shared_budget_ = std::move(budget); }
  DocumentInfo& Info() { return info_; }

  // The worker's body; returns 0.
  int Run();
  // Why the last conversion failed, on one line; empty after success.
  std::string LastError() const;
  JobOutcome LastOutcome() const { return outcome_.load(); }
  // Pages of the last conversion handed to the PDF so far, blank ones included.
  int32_t PagesWritten() const { return pages_written_.load(); }

 private:
  void ReportProgress(int32_t page);
  void ReportFinished(bool success);
  void ReportWarning(int32_t page, JobWarning kind, const std::string& text);
  void SetError(std::string text);
  // Everything between Start and Finished; the outcome, with the reason set.
  JobOutcome Convert();

  std::thread thread_;
  std::atomic<int32_t> running_{0};
  std::string destination_;
  DocumentInfo info_;
  DocumentOptions options_;
  EncodingSettings settings_;
  ImageEncoders encoders_;
  bool keep_source_jpegs_ = true;
  bool keep_stored_layers_ = true;
  bool keep_text_ = true;
  double max_page_megapixels_ = kDefaultMaxPageMegapixels;
  int32_t threads_ = 1;
  int64_t memory_bytes_ = kDefaultMemoryBytes;
  Ref<MemoryBudget> shared_budget_;
  std::atomic<JobOutcome> outcome_{JobOutcome::kDone};
  std::atomic<int32_t> pages_written_{0};
  Ref<PageSource> source_;
  Ref<OutlineTree> outline_;
  Ref<JobListener> listener_;
  // Recursive: a listener may replace itself from inside a report.
  std::recursive_mutex listener_lock_;
  mutable std::mutex error_lock_;
  std::string error_;
};

}  // namespace zendry
