// A reader in a worker process gives what the same reader gives in this
// process, call for call, failures and their reasons included; a worker
// that dies, breaks off, answers garbage or falls silent costs the call in
// hand a clear reason and the next call gets a new worker; nothing is left
// running once a reader is gone.
#include "sources/remote/remote_reader.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/page_pipeline.h"
#include "app/source_document.h"
#include "tests/remote/fake_reader.h"
#include "tests/remote/same_image.h"
#include "tests/support/scoped_temp_dir.h"

namespace zendry {
namespace {

const std::string kFakeWorker = std::string(ZENDRY_BIN_DIR) + "/fake_page_worker";
const std::string kWorker = std::string(ZENDRY_BIN_DIR) + "/" + kPageWorkerName;

// This process's children, zombies included.
std::vector<pid_t> Children() {
  // The kernel lists a child under the thread that started it, and a worker may be started from a
  // pipeline thread, so the lists of all this process's threads are joined.
  std::vector<pid_t> pids;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return pids;
  while (dirent* task = readdir(tasks)) {
    // Skips "." and "..", leaving the entries named after thread ids.
    if (task->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/children");
    // The file holds pids separated by spaces. Extraction fails at its end, or at once if the
    // thread has gone since readdir named it, and that ends the loop.
    for (pid_t pid; in >> pid;) pids.push_back(pid);
  }
  closedir(tasks);
  return pids;
}

// Signal 0 delivers nothing and only checks that the pid exists. A zombie still exists, so false
// means the process has been reaped as well as ended. Any error but ESRCH, such as EPERM, counts
// as alive.
bool Alive(pid_t pid) {
  return kill(pid, 0) == 0 || errno != ESRCH;
}

// The size checks are ASSERTs because the loops index both texts by the sizes of `want`. An ASSERT
// leaves only this helper, so the caller goes on with its next check.
void ExpectSameText(const PageText& want, const PageText& got) {
  ASSERT_EQ(got.lines.size(), want.lines.size());
  for (size_t l = 0; l < want.lines.size(); ++l) {
    ASSERT_EQ(got.lines[l].words.size(), want.lines[l].words.size());
    for (size_t w = 0; w < want.lines[l].words.size(); ++w) {
      const PageTextWord &a = want.lines[l].words[w], &b = got.lines[l].words[w];
      EXPECT_TRUE(a.text == b.text && a.box.x0 == b.box.x0 && a.box.y0 == b.box.y0 &&
                  a.box.x1 == b.box.x1 && a.box.y1 == b.box.y1)
          << l << " " << w;
    }
  }
}

// Every call the page pipeline makes, on both readers, in the same order.
void ExpectSameReads(DocumentReader& local, DocumentReader& remote) {
  // Fatal on a mismatch, since the page loop below runs to the local count and asks the remote
  // reader for each of those pages.
  ASSERT_EQ(remote.PageCount(), local.PageCount());
  EXPECT_EQ(remote.OpenWarning(), local.OpenWarning());
  const DocumentMetadata a = local.Metadata(), b = remote.Metadata();
  EXPECT_TRUE(a.title == b.title && a.author == b.author && a.subject == b.subject &&
              a.keywords == b.keywords);
  for (int32_t i = 0; i < local.PageCount(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    EXPECT_EQ(remote.PageWidth(i), local.PageWidth(i));
    EXPECT_EQ(remote.PageHeight(i), local.PageHeight(i));
    EXPECT_EQ(remote.ResolutionX(i), local.ResolutionX(i));
    EXPECT_EQ(remote.ResolutionY(i), local.ResolutionY(i));
    EXPECT_EQ(remote.PageTitle(i), local.PageTitle(i));
    for (const bool layers : {true, false}) {
      // Asked with and without layers, since the answer may depend on the flag.
      EXPECT_EQ(remote.PageDecodingBytes(i, layers), local.PageDecodingBytes(i, layers));
      EXPECT_EQ(remote.PageResultBytes(i, layers), local.PageResultBytes(i, layers));
    }
    std::vector<PageLink> la, lb;
    EXPECT_EQ(remote.GetPageLinks(i, &lb), local.GetPageLinks(i, &la));
    ASSERT_EQ(lb.size(), la.size());
    for (size_t k = 0; k < la.size(); ++k) {
      EXPECT_TRUE(la[k].page == lb[k].page && la[k].uri == lb[k].uri &&
                  la[k].box.x1 == lb[k].box.x1);
    }
    StoredLayers sa, sb;
    // Both readers make the call before LastError is compared, so each reason belongs to this call
    // and not to an earlier one. The same order holds for GetPage and GetPageText below.
    EXPECT_EQ(remote.GetStoredLayers(i, &sb), local.GetStoredLayers(i, &sa));
    EXPECT_EQ(remote.LastError(), local.LastError());
    EXPECT_EQ(sb.damaged, sa.damaged);
    // A layer absent on both sides passes as two nulls, while one absent on a single side fails.
    test::ExpectSameImage(sa.mask.get(), sb.mask.get());
    test::ExpectSameImage(sa.background.get(), sb.background.get());
    test::ExpectSameImage(sa.foreground.get(), sb.foreground.get());
    EXPECT_EQ(sb.colour, sa.colour);
    ASSERT_EQ(sb.colour_masks.size(), sa.colour_masks.size());
    for (size_t k = 0; k < sa.colour_masks.size(); ++k) {
      EXPECT_EQ(sb.colour_masks[k].colour, sa.colour_masks[k].colour);
      EXPECT_EQ(sb.colour_masks[k].x, sa.colour_masks[k].x);
      EXPECT_EQ(sb.colour_masks[k].y, sa.colour_masks[k].y);
      test::ExpectSameImage(sa.colour_masks[k].mask.get(), sb.colour_masks[k].mask.get());
    }
    SourceJpeg ja, jb;
    EXPECT_EQ(remote.GetSourceJpeg(i, &jb), local.GetSourceJpeg(i, &ja));
    test::ExpectSameImage(local.GetPage(i, 1.0).get(), remote.GetPage(i, 1.0).get());
    EXPECT_EQ(remote.LastError(), local.LastError());
    PageText ta, tb;
    EXPECT_EQ(remote.GetPageText(i, &tb), local.GetPageText(i, &ta));
    EXPECT_EQ(remote.LastError(), local.LastError());
    ExpectSameText(ta, tb);
  }
  // A scale of 0.5 is a call these readers refuse. The local call is made only to leave its reason
  // in LastError, which the remote one must repeat.
  EXPECT_FALSE(remote.GetPage(0, 0.5));
  local.GetPage(0, 0.5);
  EXPECT_EQ(remote.LastError(), local.LastError());
}

// TearDown runs after the test body has returned and released its local Refs, also when an ASSERT
// or a skip cut it short. A worker not yet waited for shows up here as a zombie.
class RemoteReaderTest : public ::testing::Test {
 protected:
  // Whatever a test started has been reaped by the time its readers are gone.
  void TearDown() override { EXPECT_TRUE(Children().empty()); }
};

TEST_F(RemoteReaderTest, GivesWhatTheReaderGivesInThisProcess) {
  Ref<DocumentReader> local = test::MakeFakeReader();
  ASSERT_EQ(local->Open("pages"), 0);
  Ref<RemoteReader> remote = MakeRef<RemoteReader>(kDjvuReader, kFakeWorker);
  ASSERT_EQ(remote->Open("pages"), 0) << remote->LastError();
  // Checked against the literal text, because comparing the two readers alone would also pass if
  // neither gave a warning.
  EXPECT_EQ(remote->OpenWarning(), "2 pages past a limit were left out");
  ExpectSameReads(*local, *remote);
  // One child after all those calls: a failure that the reader itself reports, as for page 2 here,
  // does not leave extra workers behind.
  EXPECT_EQ(Children().size(), 1u);
}

// Each way a worker can fail on a page: that page gets the reason, the
// worker is gone, and the next page comes from a new one.
TEST_F(RemoteReaderTest, AFailingWorkerCostsOnlyThePageInHand) {
  // Each reason is only the beginning of the expected message, because some messages go on with
  // further numbers. The last row repeats the 300 ms set in the loop below, so the two must change
  // together.
  const struct {
    const char* scenario;
    const char* reason;
  } cases[] = {
      {"dies-on-page-2", "the page worker ended (killed by signal 9)"},
      {"dies-writing-page-2", "the page worker ended (killed by signal 9)"},
      {"area-garbage-on-page-2", "the page worker sent garbage (pixels at 1099511627776 to "},
      {"truncates-page-2", "the page worker's reply broke off"},
      {"garbage-on-page-2", "the page worker's reply is shorter than its image 1073741824x"},
      {"silent-on-page-2", "the page worker did not answer within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::chrono::milliseconds limit(300);
    Ref<RemoteReader> reader =
        MakeRef<RemoteReader>(kDjvuReader, kFakeWorker, remote::WaitLimits{limit, limit});
    ASSERT_EQ(reader->Open(c.scenario), 0) << reader->LastError();
    // A good page first shows that the worker runs and that the scenario spares other pages. Only
    // then is its pid noted for the checks after the failure.
    test::ExpectSameImage(test::FakePage(1).get(), reader->GetPage(1, 1.0).get());
    const pid_t first = reader->WorkerPid();
    EXPECT_FALSE(reader->GetPage(2, 1.0));
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(reader->LastError().rfind(c.reason, 0), 0u) << reader->LastError();
    // With no worker in hand the pid is -1. The old one must already be reaped when GetPage
    // returns, not merely told to end, since Alive also counts zombies.
    EXPECT_EQ(reader->WorkerPid(), -1);
    EXPECT_FALSE(Alive(first));
    // Nothing restarts the worker explicitly: this call has to start a new one and open the
    // document in it again before it can ask for page 3.
    test::ExpectSameImage(test::FakePage(3).get(), reader->GetPage(3, 1.0).get());
    EXPECT_NE(reader->WorkerPid(), first);
    // A call that succeeds clears the reason the failed one left.
    EXPECT_EQ(reader->LastError(), "");
  }
}

// Through the page pipeline: the page whose worker died is written blank
// with the reason, the others as they are.
TEST_F(RemoteReaderTest, ThePageWhoseWorkerDiedGetsItsWarning) {
  Ref<RemoteReader> reader = MakeRef<RemoteReader>(kDjvuReader, kFakeWorker);
  ASSERT_EQ(reader->Open("dies-on-page-2"), 0);
  PipelineOptions options;
  options.threads = 1;
  PagePipeline pipeline(MakeRef<PageSource>(reader), 4, ImagePreparer(), options);
  for (int32_t i = 0; i < 4; ++i) {
    PreparedPage page = pipeline.Next();
    // The page that failed keeps its size: page 2 is still 12 wide, though its picture never came.
    EXPECT_EQ(page.info.width, 10 + i);
    EXPECT_EQ(page.placed, i != 2) << i;
    // The warning travels as the page's only step, and its text is the reader's LastError
    // unchanged.
    if (i == 2) {
      ASSERT_EQ(page.steps.size(), 1u);
      EXPECT_EQ(page.steps[0].text, "the page worker ended (killed by signal 9)");
    }
  }
}

TEST_F(RemoteReaderTest, AWorkerThatCannotBeHadIsTold) {
  Ref<RemoteReader> missing = MakeRef<RemoteReader>(kDjvuReader, kFakeWorker + "-missing");
  // The text is the system's message for ENOENT, so a failure to start the program must reach the
  // caller as a reason and not just as a lost worker.
  EXPECT_NE(missing->Open("pages"), 0);
  EXPECT_NE(missing->LastError().find("No such file or directory"), std::string::npos)
      << missing->LastError();
  Ref<RemoteReader> refused = MakeRef<RemoteReader>(kDjvuReader, kFakeWorker);
  // Here the worker runs and its reader refuses the document, so the reader's own reason comes
  // back in place of one about the worker.
  EXPECT_NE(refused->Open("refuses"), 0);
  EXPECT_EQ(refused->LastError(), "not a document of this kind");
  EXPECT_FALSE(OpenInWorker(kDjvuReader, "pages", kFakeWorker + "-missing"));
  EXPECT_FALSE(OpenInWorker(kDjvuReader, "refuses", kFakeWorker));
  EXPECT_FALSE(OpenInWorker(kDjvuReader, "pages", ""));
  // The result is a temporary and is released at the end of the statement, so its worker has to be
  // gone before TearDown counts children.
  EXPECT_TRUE(OpenInWorker(kDjvuReader, "pages", kFakeWorker));
}

std::string Corpus(const std::string& name) {
  return std::string(ZENDRY_CORPUS_DIR) + "/djvu/" + name;
}

// Real documents through the real worker: text, links, palettes of text
// colours and compound layers come over as DjVuLibre gives them here.
TEST_F(RemoteReaderTest, DjvuDocumentsReadAsInThisProcess) {
  const char* documents[] = {"djvujs/links.djvu", "djvujs/czech_1-3.djvu", "djvujs/navm_fgbz.djvu",
                             "djvujs/boy_jb2_rotate90.djvu"};
  int read = 0;
  for (const char* name : documents) {
    const std::string path = Corpus(name);
    // A missing document is passed over by itself. The test is skipped only when none was found,
    // so a partial corpus still checks what it has.
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(name);
    Ref<DocumentReader> local = CreateReader(kDjvuReader);
    ASSERT_EQ(local->Open(path), 0);
    Ref<RemoteReader> remote = MakeRef<RemoteReader>(kDjvuReader, kWorker);
    ASSERT_EQ(remote->Open(path), 0) << remote->LastError();
    ExpectSameReads(*local, *remote);
    ++read;
  }
  if (read == 0) GTEST_SKIP() << "corpus not found at " << ZENDRY_CORPUS_DIR;
}

// The stop signals are the parent's to act on; a worker killed outright
// is started again.
TEST_F(RemoteReaderTest, TheDjvuWorkerIgnoresStopSignalsAndIsStartedAgainWhenKilled) {
  const std::string path = Corpus("djvujs/czech_1-3.djvu");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not found at " << ZENDRY_CORPUS_DIR;
  Ref<DocumentReader> local = CreateReader(kDjvuReader);
  ASSERT_EQ(local->Open(path), 0);
  Ref<RemoteReader> remote = MakeRef<RemoteReader>(kDjvuReader, kWorker);
  ASSERT_EQ(remote->Open(path), 0) << remote->LastError();
  const pid_t worker = remote->WorkerPid();
  // Sent before the next read, so a worker that died of any of them would show as a failed page or
  // as a new pid below.
  for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) kill(worker, stop);
  test::ExpectSameImage(local->GetPage(0, 1.0).get(), remote->GetPage(0, 1.0).get());
  EXPECT_EQ(remote->WorkerPid(), worker);
  // SIGKILL cannot be ignored. The call that meets the dead worker fails and is not repeated on
  // its own; asking for page 1 again brings the new worker.
  kill(worker, SIGKILL);
  EXPECT_FALSE(remote->GetPage(1, 1.0));
  EXPECT_NE(remote->LastError().find("killed by signal 9"), std::string::npos)
      << remote->LastError();
  test::ExpectSameImage(local->GetPage(1, 1.0).get(), remote->GetPage(1, 1.0).get());
  EXPECT_NE(remote->WorkerPid(), worker);
}

// A conversion stopped in a long-lived process (the dialog's Stop) reaps
// every worker it started.
class StoppingListener final : public JobListener {
 public:
  explicit StoppingListener(ConversionJob* job) : job_(job) {}
  void Progress(int32_t page) override {
    // Counted while the conversion is under way, since by the time Wait returns the workers may be
    // gone.
    if (page == 0) workers_ = static_cast<int32_t>(Children().size());
    if (page == 5) job_->RequestStop();
  }
  void Finished(bool) override {}
  int32_t workers_ = 0;

 private:
  // Borrowed: the job lives on the test's stack and must outlast every callback.
  ConversionJob* job_;
};

TEST_F(RemoteReaderTest, AStoppedConversionLeavesNoWorker) {
  const std::string path = Corpus("djvunet/test003C.djvu");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not found at " << ZENDRY_CORPUS_DIR;
  SourceDocument document;
  std::string reason;
  ASSERT_TRUE(OpenSourceDocument(path, &document, &reason)) << reason;
  test::ScopedTempDir dir;
  ConversionJob job;
  Ref<StoppingListener> listener = MakeRef<StoppingListener>(&job);
  job.SetListener(listener);
  job.SetPageSource(document.pages);
  job.SetDestination(dir.Path() + "stopped.pdf");
  job.SetThreads(4);
  ASSERT_TRUE(job.Start());
  job.Wait();
  // A requested stop is not an error and also ends as kDone, so the outcome cannot tell it from a
  // full run. The count of pages written does that.
  EXPECT_EQ(job.LastOutcome(), JobOutcome::kDone) << job.LastError();
  EXPECT_LT(job.PagesWritten(), 300);
  EXPECT_GE(listener->workers_, 1);  // the test saw workers at work
  // The job and the document both hold the page source, and the readers can go only when both have
  // let go. The children are counted here, with the job still alive, because TearDown would come
  // after its destruction and so would not show what a long-lived process keeps.
  job.SetPageSource(nullptr);
  document = SourceDocument();
  EXPECT_TRUE(Children().empty());
}

}  // namespace
}  // namespace zendry
