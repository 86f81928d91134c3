// The rule that makes pages in parallel safe: the PDF is byte for byte the
// one a single thread writes, for every route and reader, and so are the
// warnings and the pages written when a conversion is stopped or a page or
// layer is lost.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/conversion_job.h"
#include "app/source_document.h"
#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = ZENDRY_CORPUS_DIR;

// Waits for the end; records warnings as text and stops the job from its
// own report once `stop_after` pages are placed.
class Listener final : public JobListener {
 public:
  ConversionJob* job = nullptr;
  int32_t stop_after = -1;

  void Progress(int32_t page) override {
    if (page + 1 == stop_after) job->RequestStop();
  }
  void Finished(bool success) override {
    std::lock_guard<std::mutex> guard(lock_);
    finished_ = true;
    success_ = success;
    done_.notify_all();
  }
  void Warning(int32_t page, JobWarning kind, const std::string& text) override {
    std::lock_guard<std::mutex> guard(lock_);
    warnings_ << page << ' ' << static_cast<int>(kind) << ' ' << text << '\n';
  }
  bool Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&] { return finished_; });
    return success_;
  }
  std::string Warnings() {
    std::lock_guard<std::mutex> guard(lock_);
    return warnings_.str();
  }

 private:
  ~Listener() override = default;
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
  bool success_ = false;
  std::ostringstream warnings_;
};

struct JobSetup {
  EncodingSettings settings = ConversionDefaults();
  bool keep_jpegs = true;
  bool keep_layers = true;
  int32_t stop_after = -1;
  int64_t memory = kDefaultMemoryBytes;
};

struct Result {
  std::string pdf;
  std::string warnings;
  int32_t pages = 0;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result Convert(Ref<PageSource> source, int32_t threads, const JobSetup& setup) {
  static int serial = 0;
  const std::string out = test::ProcessTempDir() + "out" + std::to_string(serial++) + ".pdf";
  ConversionJob job;
  Ref<Listener> listener = MakeRef<Listener>();
  listener->job = &job;
  listener->stop_after = setup.stop_after;
  job.SetDestination(out);
  job.Settings() = setup.settings;
  job.SetKeepSourceJpegs(setup.keep_jpegs);
  job.SetKeepStoredLayers(setup.keep_layers);
  job.SetThreads(threads);
  job.SetMemoryBudget(setup.memory);
  job.SetPageSource(std::move(source));
  job.SetListener(listener);
  EXPECT_TRUE(job.Start());
  EXPECT_TRUE(listener->Wait()) << job.LastError();
  job.Wait();
  job.SetListener(nullptr);
  return Result{ReadAll(out), listener->Warnings(), job.PagesWritten()};
}

Ref<PageSource> Open(const fs::path& path) {
  SourceDocument document;
  std::string reason;
  EXPECT_TRUE(OpenSourceDocument(path.string(), &document, &reason)) << path << ": " << reason;
  return document.pages;
}

struct Case {
  const char* path;
  std::function<void(JobSetup*)> adjust;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.path;
}

class ParallelCorpusTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParallelCorpusTest, EightThreadsWriteTheBytesOfOne) {
  const fs::path path = kCorpus / GetParam().path;
  if (!fs::exists(path)) GTEST_SKIP() << path << " is absent";
  JobSetup setup;
  GetParam().adjust(&setup);
  const Result one = Convert(Open(path), 1, setup);
  ASSERT_FALSE(one.pdf.empty());
  // A small budget too, so that pages wait for each other's bytes.
  for (const int64_t memory : {kDefaultMemoryBytes, int64_t{4} << 20}) {
    setup.memory = memory;
    const Result eight = Convert(Open(path), 8, setup);
    EXPECT_TRUE(eight.pdf == one.pdf)
        << "memory " << memory << ": " << eight.pdf.size() << " bytes, not " << one.pdf.size();
    EXPECT_EQ(eight.warnings, one.warnings);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ParallelCorpusTest,
    ::testing::Values(
        // DjVu: stored layers with a symbol batch; a bitonal book split and coded G4.
        Case{"djvu/djvunet/test002C.djvu", [](JobSetup*) {}},
        Case{"djvu/djvulibre/djvu2spec.djvu",
             [](JobSetup* s) {
               s->keep_layers = false;
               s->settings.BilevelEncoder = kBilevelCcittG4;
             }},
        // TIFF: G4 pages as generic regions; colour pages in JPEG 2000.
        Case{"tiff/pillow/g4-multi.tiff",
             [](JobSetup* s) { s->settings.BilevelEncoder = kBilevelJbig2Generic; }},
        Case{"tiff/pillow/multipage.tiff",
             [](JobSetup* s) { s->settings.ColourEncoder = kColourJpx; }},
        // A comic of JPEG pages passed on, and decoded and split.
        Case{"cbz-cbr/stump/science_comics_001.cbz", [](JobSetup*) {}},
        Case{"cbz-cbr/stump/nested-macos-compressed.cbz",
             [](JobSetup* s) { s->keep_jpegs = false; }},
        // DCX pages.
        Case{"pcx-dcx/pillow/hopper.dcx", [](JobSetup*) {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

// Synthetic pages: text on a grey photo, except an unreadable one.
class PagesReader final : public DocumentReader {
 public:
  explicit PagesReader(int32_t count, int32_t unreadable) : count_(count), bad_(unreadable) {}
  int32_t Open(const std::string&) override { return 0; }
  int32_t PageCount() override { return count_; }
  int32_t PageWidth(int32_t) override { return 300; }
  int32_t PageHeight(int32_t) override { return 200; }
  double ResolutionX(int32_t) override { return 150; }
  double ResolutionY(int32_t) override { return 150; }
  std::string LastError() const override { return error_; }
  Ref<PageImage> GetPage(int32_t index, double) override {
    error_.clear();
    if (index == bad_) {
      error_ = "page " + std::to_string(index + 1) + " is damaged";
      return {};
    }
    Ref<PageImage> page = PageImage::Make(kKindBgr, 300, 200, 0);
    for (int32_t y = 0; y < 200; ++y) {
      uint8_t* row = page->Row(y);
      for (int32_t x = 0; x < 300; ++x) {
        const bool ink = (x / 7 + y / 5 + index) % 5 == 0 && y > 20 && y < 120;
        const uint8_t v = ink ? 0 : y > 140 ? static_cast<uint8_t>(80 + (x + index) % 90) : 255;
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
      }
    }
    return page;
  }

 private:
  ~PagesReader() override = default;
  const int32_t count_, bad_;
  std::string error_;
};

Ref<PageSource> Synthetic(int32_t count, int32_t unreadable) {
  return MakeRef<PageSource>(MakeRef<PagesReader>(count, unreadable), [count, unreadable] {
    return Ref<DocumentReader>(MakeRef<PagesReader>(count, unreadable));
  });
}

// An unreadable page is written blank with its warning in its place; a
// background whose encoder fails is lost with a warning on every page while
// its mask is kept; a stop from the listener ends after the same page.
TEST(ParallelConversionTest, LostPagesLayersAndAStopComeOutAsOnOneThread) {
  struct Variant {
    const char* name;
    std::function<void(JobSetup*)> adjust;
    int32_t pages;
  } variants[] = {
      {"unreadable page", [](JobSetup*) {}, 24},
      {"failing layer", [](JobSetup* s) { s->settings.ColourEncoder = 7; }, 24},
      {"stopped", [](JobSetup* s) { s->stop_after = 9; }, 9},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    JobSetup setup;
    v.adjust(&setup);
    const Result one = Convert(Synthetic(24, 5), 1, setup);
    const Result eight = Convert(Synthetic(24, 5), 8, setup);
    EXPECT_EQ(one.pages, v.pages);
    EXPECT_EQ(eight.pages, v.pages);
    EXPECT_TRUE(eight.pdf == one.pdf) << eight.pdf.size() << " bytes, not " << one.pdf.size();
    EXPECT_EQ(eight.warnings, one.warnings);
    EXPECT_NE(one.warnings.find("5 0 page 6 is damaged\n"), std::string::npos) << one.warnings;
    if (setup.settings.ColourEncoder == 7) {
      EXPECT_NE(one.warnings.find("23 1 background: colour encoder setting 7 is unknown"),
                std::string::npos)
          << one.warnings;
    }
  }
}

}  // namespace
}  // namespace zendry
