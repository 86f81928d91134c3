// zendry-convert: runs one conversion job from the command line, or, with
// --output-dir, one per source (batch_convert.h).
// Exit status: 0 success, 1 failure, 2 bad usage, 128 + the signal's number
// when interrupted by SIGINT, SIGTERM, SIGHUP or SIGQUIT (the pages done so
// far are a complete PDF; none is written when no page was done).
//
// The handlers are in place before the source is opened. Until the job has
// started nothing has been written, so a signal then ends the process at
// once, from the handler; afterwards it asks the job to stop after the page
// in hand, and the PDF of the pages done is finished. A second signal, from
// someone who will not wait for that page, ends the process at once too:
// the PDF's file has no name yet, so nothing is left behind.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli/batch_convert.h"
#include "app/cli/cli_options.h"
#include "app/cli/progress_listener.h"
#include "app/conversion_job.h"
#include "app/cpu_count.h"
#include "app/message_text.h"
#include "app/source_check.h"
#include "app/source_document.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<int> g_signal{0};
std::atomic<bool> g_job_started{false};

// Only async-signal-safe calls here.
[[noreturn]] void ExitAtOnce(int signal, const char* text, size_t length) {
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, text, length);
  _exit(128 + signal);
}

extern "C" void OnSignal(int signal) {
  if (!g_job_started.load()) {
    static const char kText[] =
        "zendry-convert: interrupted before the first page; nothing written\n";
    ExitAtOnce(signal, kText, sizeof kText - 1);
  }
  int none = 0;
  if (!g_signal.compare_exchange_strong(none, signal)) {
    static const char kText[] =
        "zendry-convert: interrupted again: stopped at once, nothing written\n";
    ExitAtOnce(signal, kText, sizeof kText - 1);
  }
}

// A signal ignored when the process started (nohup, a background job of a
// shell) stays ignored; one left blocked by the parent is let through.
void InstallSignalHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  // Readers' library calls are not to see a read fail with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : kSignals) {
    struct sigaction old = {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
    sigaddset(&handled, signal);
  }
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "zendry-convert: %s\n", zendry::OneLine(text).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zendry;
  InstallSignalHandlers();
  std::vector<std::string> args(argv + 1, argv + argc);
  CliOptions options;
  std::string error;
  switch (ParseCliOptions(args, &options, &error)) {
    case CliParse::kHelp: std::fputs(kCliUsage, stdout); return 0;
    case CliParse::kVersion: std::printf("zendry-convert %s\n", ZENDRY_VERSION); return 0;
    case CliParse::kUsageError:
      std::fprintf(stderr, "zendry-convert: %s\n%s", OneLine(error).c_str(), kCliUsage);
      return 2;
    case CliParse::kRun: break;
  }

  const int32_t threads = options.threads > 0 ? options.threads : UsableCpuCount();
  if (!options.output_dir.empty()) {
    // Nothing is written before a job starts; from here a signal stops the
    // running files instead of the process.
    g_job_started.store(true);
    return ConvertBatch(options, threads, !options.quiet && isatty(STDERR_FILENO), g_signal);
  }

  if (!CheckSourceFile(options.source, &error)) {
    return Fail("cannot open source: " + options.source + ": " + error);
  }
  if (!CheckDestination(options.source, options.destination, &error)) return Fail(error);
  if (!options.force && access(options.destination.c_str(), F_OK) == 0) {
    return Fail(options.destination + " already exists (use --force to replace it)");
  }

  SourceDocument document;
  if (!OpenSourceDocument(options.source, &document, &error)) {
    return Fail(error == "no pages" ? "cannot convert " + options.source + ": no pages"
                                    : "cannot open source: " + options.source + ": " + error);
  }
  const int32_t page_count = document.page_count;

  const bool show_progress = !options.quiet && isatty(STDERR_FILENO);
  Ref<ProgressListener> listener = MakeRef<ProgressListener>(stderr, page_count, show_progress);
  if (!listener) return Fail("out of memory");

  // Said once the PDF is written.
  std::string note;
  UseAvailableEncoders(&options.settings, &note);

  ConversionJob job;
  job.SetDestination(options.destination);
  job.Settings() = options.settings;
  job.SetKeepSourceJpegs(!options.recompress);
  job.SetKeepStoredLayers(!options.split_layers);
  job.SetMaxPageMegapixels(options.max_page_megapixels);
  job.SetKeepText(!options.no_text);
  job.Info().title = options.title;
  job.Info().author = options.author;
  job.Info().subject = options.subject;
  job.Info().keywords = options.keywords;
  job.SetThreads(threads);
  job.SetMemoryBudget(options.memory_bytes);
  job.SetPageSource(document.pages);
  std::string outline_warning;
  if (options.outline) AttachOutline(document.reader.get(), options.source, &job, &outline_warning);
  job.SetListener(listener);

  // From here a signal stops the job instead of the process; one that came
  // just before is seen by the loop below.
  g_job_started.store(true);
  if (!job.Start()) return Fail("cannot start the conversion");

  bool interrupted = false;
  while (!listener->WaitFinished(std::chrono::milliseconds(100))) {
    if (g_signal.load() != 0 && !interrupted) {
      interrupted = true;
      job.Stop();  // returns after the page in hand and the file are finished
    }
  }
  job.Wait();
  job.SetListener(nullptr);
  const int signal_status = 128 + g_signal.load();

  switch (job.LastOutcome()) {
    case JobOutcome::kDone: break;
    case JobOutcome::kStopped:
      std::fprintf(stderr, "zendry-convert: interrupted before the first page; nothing written\n");
      return signal_status;
    case JobOutcome::kUnreadable:
      return Fail("cannot convert " + options.source + ": " + job.LastError());
    case JobOutcome::kFailed: {
      std::string reason = job.LastError();
      return Fail(reason.empty() ? "conversion failed" : reason);
    }
  }
  // Pages past a limit, a chain of pages that breaks off: said once there is
  // a PDF to miss them from (a failure's one line says all that matters).
  if (const std::string open_warning = document.reader->OpenWarning(); !open_warning.empty()) {
    std::fprintf(stderr, "zendry-convert: warning: %s\n", OneLine(open_warning).c_str());
  }
  if (!outline_warning.empty()) {
    std::fprintf(stderr, "zendry-convert: warning: %s\n", OneLine(outline_warning).c_str());
  }
  if (!note.empty() && !options.quiet)
    std::fprintf(stderr, "zendry-convert: note: %s\n", note.c_str());
  // A signal that came once the last page was done stopped nothing.
  if (interrupted && job.PagesWritten() < page_count) {
    std::fprintf(stderr, "zendry-convert: stopped after page %d of %d; %s holds the pages so far\n",
                 job.PagesWritten(), page_count, OneLine(options.destination).c_str());
    return signal_status;
  }
  if (show_progress) {
    std::fprintf(stderr, "zendry-convert: wrote %s (%d pages)\n",
                 OneLine(options.destination).c_str(), page_count);
  }
  return 0;
}
