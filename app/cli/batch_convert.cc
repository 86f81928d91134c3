// The batch is planned before anything is written: sources whose names
// would give the same PDF fail (all but the first), so that no file of the
// batch replaces another's output.
#include "app/cli/batch_convert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/progress_listener.h"
#include "app/conversion_job.h"
#include "app/memory_budget.h"
#include "app/message_text.h"
#include "app/source_check.h"
#include "app/source_document.h"

namespace zendry {
namespace {

// One source from Start to End. Members are destroyed in reverse order, so the job goes before the
// listener and the document it was given; keep it declared after them.
struct Running {
  std::string source;
  std::string destination;
  SourceDocument document;
  Ref<ProgressListener> listener;
  std::unique_ptr<ConversionJob> job;
  int32_t threads = 0;
  std::string outline_warning;
};

class Batch {
 public:
  // At least one thread: with threads_ at 0, Busy() < threads_ could not hold and the loop in Run
  // would spin without starting a file.
  Batch(const CliOptions& options, int32_t threads, bool show_progress)
      : options_(options),
        threads_(std::max(threads, 1)),
        show_progress_(show_progress),
        line_(std::make_shared<TerminalLine>()),
        budget_(MakeRef<MemoryBudget>(options.memory_bytes)),
        start_(std::chrono::steady_clock::now()) {}

  int Run(const std::atomic<int>& signal);

 private:
  // One line for a file that failed.
  void FailFile(const std::string& source, const std::string& text);
  // Opens and starts the file; false when it failed (told already).
  bool Start(const std::string& source, const std::string& destination);
  // Tells how a finished file ended.
  void End(Running& file, bool interrupted);
  void Draw(bool interrupted);
  int32_t Busy() const;

  const CliOptions& options_;
  const int32_t threads_;
  const bool show_progress_;
  // Handed to the listener of each file as well. The batch holds its lock around what it prints
  // while jobs run, so that lines do not mix.
  std::shared_ptr<TerminalLine> line_;
  const Ref<MemoryBudget> budget_;
  const std::chrono::steady_clock::time_point start_;
  std::list<Running> running_;
  // Failed files count here too, so files_done_ - failed_ is the number converted.
  int32_t files_done_ = 0;
  int32_t failed_ = 0;
  // Draw adds the pages of the running files to this, so the total does not fall when Run erases
  // an ended file.
  int64_t pages_of_ended_ = 0;
  size_t total_ = 0;
};

// Takes the line's lock, a plain mutex, so a caller must not hold it already. It raises both
// counters; a caller must not count the file again.
void Batch::FailFile(const std::string& source, const std::string& text) {
  std::lock_guard<std::mutex> guard(line_->lock);
  line_->Clear(stderr);
  std::fprintf(stderr, "zendry-convert: %s: %s\n", OneLine(source).c_str(), OneLine(text).c_str());
  ++failed_;
  ++files_done_;
}

int32_t Batch::Busy() const {
  int32_t busy = 0;
  for (const Running& file : running_) busy += file.threads;
  return busy;
}

// Each failure is told once through FailFile and returns before push_back, so End sees only files
// whose job has started.
bool Batch::Start(const std::string& source, const std::string& destination) {
  std::string error;
  if (!CheckSourceFile(source, &error)) {
    FailFile(source, "cannot open source: " + error);
    return false;
  }
  if (!CheckDestination(source, destination, &error)) {
    FailFile(source, error);
    return false;
  }
  if (!options_.force && access(destination.c_str(), F_OK) == 0) {
    FailFile(source, destination + " already exists (use --force to replace it)");
    return false;
  }
  Running file;
  file.source = source;
  file.destination = destination;
  if (!OpenSourceDocument(source, &file.document, &error)) {
    // The error is compared word for word: rewording "no pages" where the document is opened would
    // change the message given here.
    FailFile(source,
             error == "no pages" ? "cannot convert: no pages" : "cannot open source: " + error);
    return false;
  }
  const int32_t pages = file.document.page_count;
  // No more threads than pages: of 8 threads, a file of 3 pages gets 3 and one of 20 gets 8. The
  // inner max gives a file with a page count of 0 one thread.
  file.threads = std::min(threads_, std::max(pages, 1));
  file.listener = MakeRef<ProgressListener>(stderr, pages, false,
                                            "zendry-convert: " + OneLine(source) + ": ", line_);
  file.job = std::make_unique<ConversionJob>();
  if (!file.listener || !file.job) {
    FailFile(source, "out of memory");
    return false;
  }
  // A copy for each file, because the next call may change it while options_ stays as the user
  // gave it.
  EncodingSettings settings = options_.settings;
  UseAvailableEncoders(&settings, nullptr);
  ConversionJob& job = *file.job;
  job.SetDestination(destination);
  job.Settings() = settings;
  job.SetKeepSourceJpegs(!options_.recompress);
  job.SetKeepStoredLayers(!options_.split_layers);
  job.SetMaxPageMegapixels(options_.max_page_megapixels);
  job.SetKeepText(!options_.no_text);
  job.Info().title = options_.title;
  job.Info().author = options_.author;
  job.Info().subject = options_.subject;
  job.Info().keywords = options_.keywords;
  job.SetThreads(file.threads);
  // One budget for every file: shares of it would each let a page past
  // their own share at once, one per file. (Should the shared one not be
  // had, each file has a whole one of its own.)
  job.SetMemoryBudget(options_.memory_bytes);
  job.ShareMemoryBudget(budget_);
  job.SetPageSource(file.document.pages);
  if (options_.outline) {
    AttachOutline(file.document.reader.get(), source, &job, &file.outline_warning);
  }
  // Set before Start: Run learns of the end only through this listener, and a very short job could
  // finish before a later call.
  job.SetListener(file.listener);
  if (!job.Start()) {
    FailFile(source, "cannot start the conversion");
    return false;
  }
  // The job sits behind a pointer, so the one already started keeps its address while the struct
  // moves into the list.
  running_.push_back(std::move(file));
  return true;
}

// Run calls this once the listener has reported the end, and erases the file afterwards.
// files_done_ rises once on each path: in FailFile, or below the switch for kDone. The lock is
// taken only after the switch, since FailFile takes it itself.
void Batch::End(Running& file, bool interrupted) {
  ConversionJob& job = *file.job;
  job.Wait();
  job.SetListener(nullptr);
  const int32_t pages = file.document.page_count;
  pages_of_ended_ += job.PagesWritten();
  switch (job.LastOutcome()) {
    case JobOutcome::kDone: break;
    case JobOutcome::kStopped: FailFile(file.source, "interrupted before the first page"); return;
    case JobOutcome::kUnreadable:
      FailFile(file.source, "cannot convert: " + job.LastError());
      return;
    case JobOutcome::kFailed: {
      const std::string reason = job.LastError();
      FailFile(file.source, reason.empty() ? "conversion failed" : reason);
      return;
    }
  }
  ++files_done_;
  std::lock_guard<std::mutex> guard(line_->lock);
  for (const std::string& warning : {file.document.reader->OpenWarning(), file.outline_warning}) {
    if (warning.empty()) continue;
    line_->Clear(stderr);
    std::fprintf(stderr, "zendry-convert: %s: warning: %s\n", OneLine(file.source).c_str(),
                 OneLine(warning).c_str());
  }
  // A job ended by the stop request may still count as done, with fewer pages than its document;
  // the user is told that the PDF is partial.
  if (interrupted && job.PagesWritten() < pages) {
    line_->Clear(stderr);
    std::fprintf(
        stderr, "zendry-convert: %s: stopped after page %d of %d; %s holds the pages so far\n",
        OneLine(file.source).c_str(), job.PagesWritten(), pages, OneLine(file.destination).c_str());
  }
}

void Batch::Draw(bool interrupted) {
  if (!show_progress_) return;
  int64_t pages = pages_of_ended_;
  for (const Running& file : running_) pages += file.job->PagesWritten();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::lock_guard<std::mutex> guard(line_->lock);
  // Returns to the start of the line, erases it and writes no newline, so each call redraws in
  // place. The rate is the average since the batch was made: 120 pages in 48 seconds show as 2.5
  // pages/s.
  std::fprintf(stderr, "\r\033[Kfiles %d of %zu  pages %lld  %.1f pages/s%s", files_done_, total_,
               static_cast<long long>(pages), seconds > 0 ? pages / seconds : 0.0,
               interrupted ? "  stopping" : "");
  std::fflush(stderr);
  line_->open = true;
}

// Plans all destinations, then loops on this one thread: look at the signal, start files, collect
// ended ones, draw, wait briefly.
int Batch::Run(const std::atomic<int>& signal) {
  struct stat dir {};
  if (stat(options_.output_dir.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
    std::fprintf(stderr, "zendry-convert: %s is not a folder\n",
                 OneLine(options_.output_dir).c_str());
    return 1;
  }
  // The plan: every source with its destination, the later of two that
  // would write the same file failing at once.
  std::vector<std::pair<std::string, std::string>> plan;
  std::map<std::string, std::string> taken;
  total_ = options_.sources.size();
  for (const std::string& source : options_.sources) {
    const std::string destination = DestinationIn(options_.output_dir, source);
    // emplace leaves an existing entry alone and returns it, so the message can name the source
    // that came first. For a/x.djvu and b/x.tif, both DIR/x.pdf, the second fails.
    const auto [first, fresh] = taken.emplace(destination, source);
    if (!fresh) {
      FailFile(source, destination + " is the PDF of " + first->second + " already");
      continue;
    }
    plan.emplace_back(source, destination);
  }

  size_t next = 0;
  bool interrupted = false;
  while (next < plan.size() || !running_.empty()) {
    // Looked at before any start, so no file begins once the signal is seen. The flag makes the
    // stop request go out once; the loop then goes on collecting files until all have ended.
    if (!interrupted && signal.load() != 0) {
      interrupted = true;
      for (Running& file : running_) file.job->RequestStop();
    }
    // Another file while the running ones leave threads idle.
    while (!interrupted && next < plan.size() && Busy() < threads_) {
      // The result is not needed: a failed file has been told and adds no threads, so the loop
      // goes straight on to the next.
      Start(plan[next].first, plan[next].second);
      ++next;
    }
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->listener->WaitFinished(std::chrono::milliseconds(0))) {
        End(*it, interrupted);
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
    Draw(interrupted);
    // After an interrupt, files not started keep next below plan.size(), so the loop condition
    // alone would never end it.
    if (interrupted && running_.empty()) break;
    // Sleeps until the oldest file ends, at most 100 ms, so the signal, the other files and the
    // display are looked at about ten times a second.
    if (!running_.empty()) running_.front().listener->WaitFinished(std::chrono::milliseconds(100));
  }
  if (show_progress_) {
    std::lock_guard<std::mutex> guard(line_->lock);
    line_->Clear(stderr);
    std::fprintf(stderr, "zendry-convert: %d of %zu files converted into %s\n",
                 files_done_ - failed_, total_, OneLine(options_.output_dir).c_str());
  }
  // An interrupt decides the status even when files failed as well: signal 2 gives 130.
  if (interrupted) {
    if (next < plan.size()) {
      std::fprintf(stderr, "zendry-convert: interrupted: %zu files not started\n",
                   plan.size() - next);
    }
    return 128 + signal.load();
  }
  return failed_ > 0 ? 1 : 0;
}

}  // namespace

// Run returns only with no file left running, so no job outlasts the batch or the options it
// refers to.
int ConvertBatch(const CliOptions& options, int32_t threads, bool show_progress,
                 const std::atomic<int>& signal) {
  Batch batch(options, threads, show_progress);
  return batch.Run(signal);
}

}  // namespace zendry
