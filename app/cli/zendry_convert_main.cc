// zendry-convert: runs one conversion job from the command line.
// Exit status: 0 success, 1 failure, 2 bad usage, 130 interrupted (the pages
// done so far are a complete PDF).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/cli/progress_listener.h"
#include "app/conversion_job.h"
#include "pdf/image_encoders.h"
#include "sources/reader_kinds.h"

namespace {

std::atomic<int> g_signal{0};

extern "C" void OnSignal(int signal) {
  g_signal.store(signal);
}

void InstallSignalHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "zendry-convert: %s\n", text.c_str());
  return 1;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zendry;
  std::vector<std::string> args(argv + 1, argv + argc);
  CliOptions options;
  std::string error;
  switch (ParseCliOptions(args, &options, &error)) {
    case CliParse::kHelp: std::fputs(kCliUsage, stdout); return 0;
    case CliParse::kVersion: std::printf("zendry-convert %s\n", ZENDRY_VERSION); return 0;
    case CliParse::kUsageError:
      std::fprintf(stderr, "zendry-convert: %s\n%s", error.c_str(), kCliUsage);
      return 2;
    case CliParse::kRun: break;
  }

  struct stat st;
  if (stat(options.source.c_str(), &st) != 0) {
    return Fail("cannot open source: " + options.source + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    return Fail("cannot open source: " + options.source + ": Is a directory");
  }
  if (options.destination == options.source || SameFile(options.source, options.destination)) {
    return Fail("refusing to write over the source: " + options.destination);
  }
  if (!options.force && access(options.destination.c_str(), F_OK) == 0) {
    return Fail(options.destination + " already exists (use --force to replace it)");
  }

  Ref<DocumentReader> reader = CreateReader(ReaderKindForPath(options.source));
  if (!reader) {
    return Fail("cannot open source: " + options.source + ": unsupported document type");
  }
  if (reader->Open(options.source) != 0) {
    std::string reason = reader->LastError();
    if (reason.empty()) reason = "unreadable document";
    return Fail("cannot open source: " + options.source + ": " + reason);
  }

  Ref<PageSource> source = MakeRef<PageSource>(reader);
  if (!source) return Fail("out of memory");
  const int32_t page_count = source->PageCount();
  if (page_count <= 0) return Fail("cannot convert " + options.source + ": no pages");

  const bool show_progress = !options.quiet && isatty(STDERR_FILENO);
  Ref<ProgressListener> listener = MakeRef<ProgressListener>(stderr, page_count, show_progress);
  if (!listener) return Fail("out of memory");

  // Until this build has a symbol coder, masks asked for as symbols are
  // coded as generic regions rather than lost; said once the PDF is written.
  std::string note;
  if (options.settings.BilevelEncoder == kBilevelJbig2Symbols) {
    std::string why;
    if (!MakeJbig2BatchCoder(options.settings.SymbolMatchThreshold,
                             options.settings.SymbolMatchWeight, &why)) {
      options.settings.BilevelEncoder = kBilevelJbig2Generic;
      note = "JBIG2 symbol coding is not available (" + why +
             "); masks were coded as JBIG2 generic regions";
    }
  }

  ConversionJob job;
  job.SetDestination(options.destination);
  job.Settings() = options.settings;
  job.SetKeepSourceJpegs(!options.recompress);
  job.SetKeepStoredLayers(!options.split_layers);
  job.SetPageSource(source);
  job.SetListener(listener);

  InstallSignalHandlers();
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

  if (!listener->Succeeded()) {
    std::string reason = job.LastError();
    if (reason.empty()) reason = "conversion failed";
    return Fail(reason);
  }
  if (!note.empty() && !options.quiet)
    std::fprintf(stderr, "zendry-convert: note: %s\n", note.c_str());
  if (interrupted) {
    std::fprintf(stderr, "zendry-convert: stopped after page %d of %d; %s holds the pages so far\n",
                 listener->PagesDone(), page_count, options.destination.c_str());
    return g_signal.load() == SIGTERM ? 143 : 130;
  }
  if (show_progress) {
    std::fprintf(stderr, "zendry-convert: wrote %s (%d pages)\n", options.destination.c_str(),
                 page_count);
  }
  return 0;
}
