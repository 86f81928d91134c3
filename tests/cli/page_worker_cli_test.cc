// DjVu pages converted on several threads go through worker processes:
// the PDF is the same bytes as on one thread, also when no worker can be
// started, and no worker outlives its conversion, finished or stopped.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/process_runner.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scoped_temp_dir.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::RunProcess;

const std::string kBin = ZENDRY_BIN_DIR;

std::string Corpus(const std::string& name) {
  return std::string(ZENDRY_CORPUS_DIR) + "/djvu/" + name;
}

// Processes whose command line names something in `dir`: the workers of a
// conversion whose source lies there.
int ProcessesNaming(const std::string& dir) {
  int found = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || atoi(entry->d_name) == getpid()) {
      continue;
    }
    // A process may end while it is read (ESRCH), which a stream would
    // throw for; what was read by then is enough.
    std::string line;
    const int fd =
        open((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) line.append(chunk, n);
    close(fd);
    if (line.find("zendry-page-worker") != std::string::npos &&
        line.find(dir) != std::string::npos) {
      ++found;
    }
  }
  if (proc) closedir(proc);
  return found;
}

class PageWorkerCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveProgram("qpdf")) GTEST_SKIP() << "needs qpdf";
  }
  // The corpus document under a name of this test's folder, so its
  // workers can be told from other tests'.
  std::string Source(const std::string& name) {
    const std::string source = dir_.Path() + fs::path(name).filename().string();
    fs::create_symlink(Corpus(name), source);
    return source;
  }
  std::string Convert(const std::string& convert, const std::string& source, int threads) {
    const std::string pdf = dir_.Path() + "t" + std::to_string(threads) + ".pdf";
    ProcessResult r = RunProcess(
        {convert, "--quiet", "--force", "--threads", std::to_string(threads), source, pdf});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(RunProcess({"qpdf", "--check", pdf}).exit_code, 0) << pdf;
    EXPECT_EQ(ProcessesNaming(dir_.Path()), 0);
    return test::ReadFile(pdf);
  }
  test::ScopedTempDir dir_;
};

// Compound pages (kept layers, a palette of text colours), hidden text and
// a plain bitonal book.
TEST_F(PageWorkerCli, FourThreadsGiveTheBytesOfOne) {
  int converted = 0;
  for (const char* name :
       {"djvunet/test002C.djvu", "djvujs/navm_fgbz.djvu", "djvujs/czech_1-3.djvu"}) {
    if (!fs::exists(Corpus(name))) continue;
    SCOPED_TRACE(name);
    const std::string source = Source(name);
    const std::string one = Convert(kBin + "/zendry-convert", source, 1);
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(Convert(kBin + "/zendry-convert", source, 4) == one);
    fs::remove(source);
    ++converted;
  }
  if (converted == 0) GTEST_SKIP() << "corpus not found at " << ZENDRY_CORPUS_DIR;
}

// A converter with no worker beside it reads every thread's pages itself.
TEST_F(PageWorkerCli, WithoutAWorkerTheThreadsReadInProcess) {
  if (!fs::exists(Corpus("djvunet/test002C.djvu"))) GTEST_SKIP() << "corpus not found";
  const std::string source = Source("djvunet/test002C.djvu");
  const std::string alone = dir_.Path() + "alone/";
  fs::create_directories(alone);
  fs::copy_file(kBin + "/zendry-convert", alone + "zendry-convert");
  const std::string one = Convert(kBin + "/zendry-convert", source, 1);
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(Convert(alone + "zendry-convert", source, 4) == one);
}

// Ctrl-C reaches the converter and its workers alike: the workers carry on
// with the pages in hand, the PDF holds every page before the first
// unfinished one, none blank, and no worker is left.
TEST_F(PageWorkerCli, CtrlCLeavesACompletePdfAndNoWorker) {
  if (!fs::exists(Corpus("djvunet/test003C.djvu"))) GTEST_SKIP() << "corpus not found";
  const std::string source = Source("djvunet/test003C.djvu");
  const std::string pdf = dir_.Path() + "stopped.pdf";
  testing::ProcessOptions options;
  options.signal = SIGINT;
  options.signal_group = true;
  const std::string dir = dir_.Path();
  auto since = std::make_shared<std::chrono::steady_clock::time_point>();
  options.ready = [dir, since](pid_t) {
    // Some pages in work on the workers, well before the last page.
    if (*since == std::chrono::steady_clock::time_point()) {
      if (ProcessesNaming(dir) >= 2) *since = std::chrono::steady_clock::now();
      return false;
    }
    return std::chrono::steady_clock::now() - *since > std::chrono::milliseconds(300);
  };
  ProcessResult r = RunProcess({kBin + "/zendry-convert", "--threads", "4", source, pdf}, options);
  ASSERT_TRUE(r.signalled);
  ASSERT_EQ(r.exit_code, 130) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stopped after page "), std::string::npos) << r.err;
  EXPECT_EQ(RunProcess({"qpdf", "--check", pdf}).exit_code, 0);
  EXPECT_EQ(ProcessesNaming(dir), 0);
}

}  // namespace
}  // namespace zendry
