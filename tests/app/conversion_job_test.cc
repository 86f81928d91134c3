#include "app/conversion_job.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/sanitizers.h"
#include "tests/support/thread_hold.h"

namespace zendry {
namespace {

using namespace std::chrono_literals;

// What a page of the fake document looks like.
enum class Content {
  kNone,
  kTextAndPhoto,
  kBilevelRgb,
  kPhoto,
  kBilevelKind,
  kUnknownKind,
  kStoredLayers,   // GetStoredLayers gives a background, one colour, two colour masks
  kDamagedLayers,  // GetStoredLayers fails on damaged layers; GetPage still renders
  kGreyScan,       // grey 200 inside a white border one pixel wide, black dots every 16 pixels
};

struct FakePage {
  int32_t width = 200, height = 100;
  double dpi_x = 72, dpi_y = 72;
  Content content = Content::kTextAndPhoto;
  const char* error = nullptr;  // kNone: the reader's reason, "page N is damaged" if none
};

// Synthetic pages; GetPage can be made to wait once on one page until the
// test lets it go.
class FakeReader final : public DocumentReader {
 public:
  explicit FakeReader(std::vector<FakePage> pages) : pages_(std::move(pages)) {}

  int32_t Open(const std::string&) override { return 0; }
  int32_t PageCount() override { return static_cast<int32_t>(pages_.size()); }
  int32_t PageWidth(int32_t i) override { return pages_[i].width; }
  int32_t PageHeight(int32_t i) override { return pages_[i].height; }
  double ResolutionX(int32_t i) override { return pages_[i].dpi_x; }
  double ResolutionY(int32_t i) override { return pages_[i].dpi_y; }
  std::string LastError() const override { return error_; }

  bool GetStoredLayers(int32_t index, StoredLayers* out) override {
    const FakePage& page = pages_[index];
    if (page.content == Content::kDamagedLayers) {
      error_ = "the foreground of page " + std::to_string(index + 1) + " cannot be decoded";
      out->damaged = true;
      return false;
    }
    if (page.content != Content::kStoredLayers) return false;
    const int32_t w = page.width, h = page.height;
    out->mask = PageImage::Make(kKindBilevel, w, h, 0);
    Fill(out->mask.get(), 10, 30, 10, 20, 1);
    Fill(out->mask.get(), 100, 150, 40, 60, 1);
    out->background = PageImage::Make(kKindGrey, w / 4, h / 4, 0);
    std::memset(out->background->Pixels(), 200, static_cast<size_t>(w / 4) * (h / 4));
    out->colour = 0x102030;
    if (index % 2 == 1) {
      // Two exact colours, each over its own box.
      for (const auto& [colour, x, y, bw, bh] :
           {std::tuple{0xFF0000u, 10, 10, 20, 10}, std::tuple{0x0000FFu, 100, 40, 50, 20}}) {
        ColouredMask part{colour, x, y, PageImage::Make(kKindBilevel, bw, bh, 0)};
        std::memset(part.mask->Pixels(), 1, static_cast<size_t>(bw) * bh);
        out->colour_masks.push_back(std::move(part));
      }
    }
    return true;
  }

  Ref<PageImage> GetPage(int32_t index, double scale) override {
    EXPECT_EQ(scale, 1.0);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      reads_.push_back(index);
      if (index == block_on_) {
        block_on_ = -1;
        blocked_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !blocked_; });
      }
    }
    // Like a real reader, a good read forgets the last failure: a reason
    // taken late would be lost.
    error_.clear();
    const FakePage& page = pages_[index];
    const int32_t w = std::max(page.width, 1), h = std::max(page.height, 1);
    switch (page.content) {
      case Content::kNone:
        error_ = page.error ? page.error : "page " + std::to_string(index + 1) + " is damaged";
        return {};
      case Content::kUnknownKind: {
        auto image = MakeRef<PageImage>();
        image->SetKind(static_cast<PageKind>(9));
        return image;
      }
      case Content::kBilevelKind: {
        Ref<PageImage> image = PageImage::Make(kKindBilevel, w, h, 0);
        Fill(image.get(), 0, w / 2, 0, h / 2, 1);
        return image;
      }
      case Content::kGreyScan: {
        Ref<PageImage> image = PageImage::Make(kKindGrey, w, h, 0);
        for (int32_t y = 0; y < h; ++y) {
          uint8_t* row = image->Row(y);
          std::memset(row, y == 0 || y == h - 1 ? 255 : 200, static_cast<size_t>(w));
          row[0] = row[w - 1] = 255;
          if (y % 16 == 8) {
            for (int32_t x = 8; x < w - 1; x += 16) row[x] = 0;
          }
        }
        return image;
      }
      default: break;
    }
    Ref<PageImage> image = PageImage::Make(kKindBgr, w, h, 0);
    std::memset(image->Pixels(), 255, static_cast<size_t>(image->Stride()) * h);
    if (page.content != Content::kPhoto) Fill(image.get(), w / 10, w / 2, h / 10, h / 2, 0);
    if (page.content != Content::kBilevelRgb) {
      Fill(image.get(), w / 4, w * 3 / 4, h / 5, h * 4 / 5, 150);
    }
    return image;
  }

  void BlockOn(int32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    block_on_ = index;
  }
  bool WaitBlocked() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return blocked_; });
  }
  void Unblock() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = false;
    cv_.notify_all();
  }
  // The pages GetPage was asked for, in order.
  std::vector<int32_t> Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }

 private:
  static void Fill(PageImage* image, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                   uint8_t value) {
    const int bpp = BytesPerPixel(image->Kind());
    for (int32_t y = y0; y < y1; ++y) std::memset(image->Row(y) + x0 * bpp, value, (x1 - x0) * bpp);
  }

  std::vector<FakePage> pages_;
  std::string error_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int32_t block_on_ = -1;
  bool blocked_ = false;
  std::vector<int32_t> reads_;
};

struct Report {
  int32_t page;
  JobWarning kind;
  std::string text;
};

class RecordingListener final : public JobListener {
 public:
  void Progress(int32_t page) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(page);
    if (on_progress_) on_progress_(page);
  }
  void Finished(bool success) override {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    success_ = success;
    cv_.notify_all();
  }
  void Warning(int32_t page, JobWarning kind, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    warnings_.push_back({page, kind, text});
  }

  // True when Finished came, with *success what it said.
  bool WaitFinished(bool* success) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, 60s, [&] { return finished_; })) return false;
    *success = success_;
    return true;
  }
  std::vector<int32_t> progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  std::vector<Report> warnings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return warnings_;
  }
  bool finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  std::function<void(int32_t)> on_progress_;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;
  bool success_ = false;
  std::vector<int32_t> progress_;
  std::vector<Report> warnings_;
};

std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

bool HaveTool(const std::string& name) {
  int status = 0;
  Run("command -v " + name, &status);
  return status == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every PDF the job writes must pass an independent structural check.
void ExpectValidPdf(const std::string& path) {
  if (!HaveTool("qpdf")) {
    std::printf("qpdf is not installed: structural check of %s skipped\n", path.c_str());
    return;
  }
  int status = 0;
  const std::string out = Run("qpdf --check '" + path + "'", &status);
  EXPECT_EQ(status, 0) << out;
}

// Page sizes in points as pdfinfo reports them, "200x100" per page.
std::vector<std::string> PageSizes(const std::string& path) {
  const std::string out = Run("pdfinfo -f 1 -l 100000 '" + path + "'");
  std::vector<std::string> sizes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    double w = 0, h = 0;
    int page = 0;
    if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf pts", &page, &w, &h) == 3) {
      std::ostringstream s;
      s << w << "x" << h;
      sizes.push_back(s.str());
    }
  }
  return sizes;
}

int PageCountOf(const std::string& path) {
  const std::string out = Run("pdfinfo '" + path + "'");
  const size_t at = out.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

class ConversionJobTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/app_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    destination_ = dir_ + "/out.pdf";
    listener_ = MakeRef<RecordingListener>();
    job_.SetListener(listener_);
    job_.SetDestination(destination_);
  }
  void TearDown() override {
    job_.Stop();
    for (const std::string& name : Entries()) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
      }
      closedir(d);
    }
    return names;
  }

  void UsePages(std::vector<FakePage> pages) {
    reader_ = MakeRef<FakeReader>(std::move(pages));
    job_.SetPageSource(MakeRef<PageSource>(reader_));
  }

  // Starts the job and waits for its end; the result it reported.
  bool Convert() {
    EXPECT_TRUE(job_.Start());
    bool success = false;
    EXPECT_TRUE(listener_->WaitFinished(&success));
    job_.Wait();
    EXPECT_FALSE(job_.Running());
    return success;
  }

  std::string dir_, destination_;
  Ref<RecordingListener> listener_;
  Ref<FakeReader> reader_;
  ConversionJob job_;
};

TEST_F(ConversionJobTest, NoPagesFailsWithoutCreatingAFile) {
  EXPECT_FALSE(Convert());  // no source at all
  EXPECT_EQ(job_.LastError(), "the document has no pages");
  UsePages({});
  listener_ = MakeRef<RecordingListener>();
  job_.SetListener(listener_);
  EXPECT_FALSE(Convert());
  EXPECT_EQ(job_.LastError(), "the document has no pages");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ConversionJobTest, PageSizesAreExactAndUnreadablePagesWrittenBlank) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  UsePages({
      {601, 1001, 72.5, 300, Content::kTextAndPhoto},  // 596.8551 x 240.24
      {850, 1100, 100, 100, Content::kNone},           // blank, 612 x 792
      {300, 600, 0, -5, Content::kBilevelRgb},         // no usable dpi: 300
      {300, 600, nan, inf, Content::kPhoto},
      {150, 75, 150, 150, Content::kBilevelKind},
      {99, 99, 72, 72, Content::kUnknownKind},
  });
  ASSERT_TRUE(Convert()) << job_.LastError();
  EXPECT_EQ(job_.LastError(), "");
  EXPECT_EQ(PageSizes(destination_),
            (std::vector<std::string>{"596.855x240.24", "612x792", "72x144", "72x144", "72x36",
                                      "99x99"}));
  ExpectValidPdf(destination_);
  // The unreadable page is not reported as placed.
  EXPECT_EQ(listener_->progress(), (std::vector<int32_t>{0, 2, 3, 4, 5}));
  std::vector<std::string> unreadable;
  for (const Report& r : listener_->warnings()) {
    if (r.kind == JobWarning::kPageUnreadable) {
      unreadable.push_back(std::to_string(r.page) + " " + r.text);
    } else {
      EXPECT_TRUE(r.text.rfind("background: ", 0) == 0 || r.text.rfind("mask: ", 0) == 0) << r.text;
    }
  }
  EXPECT_EQ(unreadable,
            (std::vector<std::string>{"1 page 2 is damaged", "5 unsupported image kind 9"}));
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.pdf"});
}

// Each page's content stream, taken from qpdf's annotated QDF form.
std::vector<std::string> PageContents(const std::string& pdf, int pages) {
  const std::string qdf = pdf + ".qdf";
  Run("qpdf --qdf --object-streams=disable '" + pdf + "' '" + qdf + "'");
  const std::string text = ReadFile(qdf);
  unlink(qdf.c_str());
  std::vector<std::string> contents;
  for (int i = 1; i <= pages; ++i) {
    const size_t at = text.find("%% Contents for page " + std::to_string(i) + "\n");
    const size_t start = text.find("stream\n", at);
    const size_t end = text.find("endstream", start);
    contents.push_back(at == std::string::npos || start == std::string::npos
                           ? std::string()
                           : text.substr(start, end - start));
  }
  return contents;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ConversionJobTest, LayersArePlacedWithTheirBlendModes) {
  UsePages({
      {200, 100, 72, 72, Content::kTextAndPhoto},  // background and mask
      {200, 100, 72, 72, Content::kBilevelRgb},    // mask only
      {200, 100, 72, 72, Content::kPhoto},         // background only, cropped
      {200, 100, 72, 72, Content::kBilevelKind},   // the page is the mask
  });
  ASSERT_TRUE(Convert()) << job_.LastError();
  ExpectValidPdf(destination_);
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  // Layers whose encoder is missing from this build are reported, not drawn;
  // every other layer the page has must be drawn.
  const std::set<std::string> expected[] = {
      {"background", "mask"}, {"mask"}, {"background"}, {"mask"}};
  std::set<std::string> missing[4];
  for (const Report& r : listener_->warnings()) {
    ASSERT_EQ(r.kind, JobWarning::kLayerNotPlaced) << r.text;
    ASSERT_TRUE(r.page >= 0 && r.page < 4);
    missing[r.page].insert(r.text.substr(0, r.text.find(':')));
  }
  const std::vector<std::string> c = PageContents(destination_, 4);
  for (int i = 0; i < 4; ++i) {
    for (const std::string& layer : missing[i]) EXPECT_EQ(expected[i].count(layer), 1u) << i;
    EXPECT_EQ(Count(c[i], " Do"), int(expected[i].size() - missing[i].size())) << i;
  }
  // Only a mask over a background multiplies.
  EXPECT_EQ(Count(c[0], "/bmStateMultiply gs"), missing[0].count("mask") ? 0 : 1);
  for (int i : {1, 2, 3}) EXPECT_EQ(Count(c[i], " gs"), 0) << i;
  // Photo in columns 50..149, rows 20..79 of 200 x 100 at 72 dpi: exactly its
  // pixels, 20 points below the top of a page held a millionth short.
  if (!missing[2].count("background")) {
    EXPECT_EQ(Count(c[2], "1 0 0 1 50 19.999999 cm"), 1) << c[2];
    EXPECT_EQ(Count(c[2], "100 0 0 60 0 0 cm"), 1) << c[2];
  }
}

// Pages a reader stores as layers keep them: the background stretched over
// the page, the text as stencils in its colours; --djvu-layers split (and a
// page whose layers are damaged, with a warning) goes through the split.
TEST_F(ConversionJobTest, StoredLayersArePlacedAsTheyAre) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  UsePages({
      {200, 100, 72, 72, Content::kStoredLayers},   // one colour
      {200, 100, 72, 72, Content::kStoredLayers},   // two colour masks
      {200, 100, 72, 72, Content::kDamagedLayers},  // split, warned
  });
  ASSERT_TRUE(Convert()) << job_.LastError();
  ExpectValidPdf(destination_);
  std::vector<std::string> c = PageContents(destination_, 3);
  // The background is drawn over the whole page unless this build lacks its
  // encoder, which is reported.
  int backgrounds_missing = 0;
  for (const Report& r : listener_->warnings()) {
    backgrounds_missing += r.kind == JobWarning::kLayerNotPlaced && r.page < 2;
  }
  EXPECT_EQ(Count(c[0], "199.999999 0 0 99.999999 0 0 cm"), backgrounds_missing ? 1 : 2) << c[0];
  EXPECT_EQ(Count(c[0], "0.062746 0.125491 0.188236 rg"), 1) << c[0];  // 0x102030
  EXPECT_EQ(Count(c[0], " gs"), 0) << c[0];
  // Each colour's stencil covers the page, so renderers place it on whole pixels.
  EXPECT_EQ(Count(c[1], "q\n1 0 0 rg\n1 0 0 1 0 0 cm\n199.999999 0 0 99.999999 0 0 cm\n"), 1)
      << c[1];
  EXPECT_EQ(Count(c[1], "q\n0 0 1 rg\n1 0 0 1 0 0 cm\n199.999999 0 0 99.999999 0 0 cm\n"), 1)
      << c[1];
  EXPECT_EQ(Count(c[2], "/bmStateMultiply gs"), 1) << c[2];
  int split_warnings = 0;
  for (const Report& r : listener_->warnings()) {
    if (r.kind != JobWarning::kLayersSplit) continue;
    ++split_warnings;
    EXPECT_EQ(r.page, 2);
    EXPECT_NE(r.text.find("cannot be decoded"), std::string::npos) << r.text;
  }
  EXPECT_EQ(split_warnings, 1);

  // Split on request: every page through the layer split.
  job_.SetKeepStoredLayers(false);
  listener_ = MakeRef<RecordingListener>();
  job_.SetListener(listener_);
  ASSERT_TRUE(Convert()) << job_.LastError();
  c = PageContents(destination_, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Count(c[i], " rg"), 0) << i;
  for (const Report& r : listener_->warnings()) EXPECT_NE(r.kind, JobWarning::kLayersSplit);
}

// Stopped while page five is in hand (written, its report under way) and a
// read ahead is stuck, the job finishes page five, waits for the read and
// writes no more.
TEST_F(ConversionJobTest, StopDuringPageFiveOfTenLeavesFiveCompletePages) {
  UsePages(std::vector<FakePage>(10));
  test::ThreadHold at_page_five;
  listener_->on_progress_ = [&](int32_t page) {
    if (page == 4) at_page_five.Reach();
  };
  reader_->BlockOn(6);
  ASSERT_TRUE(job_.Start());
  ASSERT_TRUE(at_page_five.WaitReached());
  ASSERT_TRUE(reader_->WaitBlocked());
  EXPECT_TRUE(job_.Running());
  EXPECT_FALSE(job_.Start());
  job_.SetPageSource(MakeRef<PageSource>(MakeRef<FakeReader>(std::vector<FakePage>(1))));

  std::thread stopper([&] { job_.Stop(); });
  for (int i = 0; i < 30000 && job_.Running(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(job_.Running());
  at_page_five.Release();
  reader_->Unblock();
  stopper.join();

  bool success = false;
  ASSERT_TRUE(listener_->WaitFinished(&success));
  EXPECT_TRUE(success) << job_.LastError();
  EXPECT_EQ(listener_->progress(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(PageCountOf(destination_), 5);
  ExpectValidPdf(destination_);
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.pdf"});

  // The job survives: the source set while running was ignored, so the next
  // run converts all ten pages again, over the previous file.
  listener_ = MakeRef<RecordingListener>();
  job_.SetListener(listener_);
  ASSERT_TRUE(Convert()) << job_.LastError();
  EXPECT_EQ(listener_->progress().size(), 10u);
  EXPECT_EQ(PageCountOf(destination_), 10);
  ExpectValidPdf(destination_);
}

TEST_F(ConversionJobTest, ListenerMayBeReplacedWhileRunningAndFromItsOwnReport) {
  UsePages(std::vector<FakePage>(40));
  auto second = MakeRef<RecordingListener>();
  // Replacing itself from inside its own report must not deadlock.
  listener_->on_progress_ = [&](int32_t page) {
    if (page == 2) job_.SetListener(second);
  };
  ASSERT_TRUE(job_.Start());
  bool success = false;
  ASSERT_TRUE(second->WaitFinished(&success));
  job_.Wait();
  EXPECT_TRUE(success) << job_.LastError();
  EXPECT_EQ(listener_->progress(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(second->progress().size(), 37u);
  EXPECT_FALSE(listener_->finished());

  // Another thread swaps listeners while the UI thread stops the job during
  // page eleven's report (which holds the lock the swapper wants) and a read
  // ahead is stuck: page eleven is the last one written.
  test::ThreadHold at_page_eleven;
  second->on_progress_ = [&](int32_t page) {
    if (page == 10) at_page_eleven.Reach();
  };
  reader_->BlockOn(12);
  ASSERT_TRUE(job_.Start());
  ASSERT_TRUE(at_page_eleven.WaitReached());
  ASSERT_TRUE(reader_->WaitBlocked());
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done) job_.SetListener(MakeRef<RecordingListener>());
  });
  std::thread stopper([&] { job_.Stop(); });
  for (int i = 0; i < 30000 && job_.Running(); ++i) std::this_thread::sleep_for(1ms);
  at_page_eleven.Release();
  reader_->Unblock();
  stopper.join();
  done = true;
  swapper.join();
  EXPECT_FALSE(job_.Running());
  EXPECT_EQ(PageCountOf(destination_), 11);
}

TEST_F(ConversionJobTest, MissingFolderFailsAndCreatesNothing) {
  UsePages(std::vector<FakePage>(2));
  const std::string missing = dir_ + "/missing/out.pdf";
  job_.SetDestination(missing);
  EXPECT_FALSE(Convert());
  EXPECT_EQ(job_.LastError(), "cannot create " + missing + ": No such file or directory");
  EXPECT_TRUE(Entries().empty());

  listener_ = MakeRef<RecordingListener>();
  job_.SetListener(listener_);
  job_.SetDestination(dir_);  // a folder is no destination
  EXPECT_FALSE(Convert());
  EXPECT_EQ(job_.LastError(), "cannot create " + dir_ + ": Is a directory");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ConversionJobTest, ReplacesTheDestinationWithANewFilesPermissions) {
  UsePages(std::vector<FakePage>(3));
  {
    std::ofstream old(destination_);
    old << "old contents";
  }
  chmod(destination_.c_str(), 0600);
  const mode_t saved = umask(027);
  const bool ok = Convert();
  umask(saved);
  ASSERT_TRUE(ok) << job_.LastError();
  struct stat st;
  ASSERT_EQ(stat(destination_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(PageCountOf(destination_), 3);
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.pdf"});
}

// The first write error ends the conversion: no page is encoded for a file
// that cannot take it.
TEST_F(ConversionJobTest, FullDiskEndsTheConversionAndLeavesTheOldFileUntouched) {
  const std::string old = "the previous PDF, byte for byte";
  {
    std::ofstream out(destination_, std::ios::binary);
    out << old;
  }
  // Each page writes its images at once, more than the 4 KiB the file may take.
  UsePages(std::vector<FakePage>(200, FakePage{2000, 1500, 300, 300, Content::kTextAndPhoto}));
  job_.Settings().ColourEncoder = kColourJpeg;
  job_.Settings().BilevelEncoder = kBilevelCcittG4;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes past 4 KiB fail with EFBIG instead of killing the process.
    close(pipe_fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    job_.Start();
    bool success = true;
    const bool finished = listener_->WaitFinished(&success);
    job_.Wait();
    const std::string report = std::to_string(listener_->progress().size()) + " " +
                               std::to_string(listener_->warnings().size()) + " " +
                               (finished ? "finished " : "hung ") + (success ? "ok " : "failed ") +
                               job_.LastError();
    [[maybe_unused]] ssize_t n = write(pipe_fds[1], report.data(), report.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::istringstream fields(report);
  size_t placed = 0, warned = 0;
  fields >> placed >> warned;
  std::string rest;
  std::getline(fields, rest);
  EXPECT_EQ(rest, " finished failed cannot write " + destination_ + ": File too large");
  // The first page's images do not fit: none of the 199 others is encoded.
  EXPECT_LE(placed, 1u) << report;
  EXPECT_EQ(warned, 0u) << "the write error is the conversion's, not a page's";
  EXPECT_EQ(ReadFile(destination_), old);
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.pdf"});
}

// Encoders that run out of memory as an allocation does: by throwing.
Ref<ByteBlock> JpegOutOfMemory(const PageImage&, float, std::string*) {
  throw std::bad_alloc();
}
Ref<SymbolBatchCoder> SymbolBatchOutOfMemory(double, double, bool, std::string*) {
  throw std::bad_alloc();
}

// Memory that runs out costs a page (prepared on a pipeline thread) or the
// job (on its worker, where the file is written), never the process: the
// page is written blank with a warning; the failed job leaves no file.
TEST_F(ConversionJobTest, MemoryThatRunsOutFailsThePageOrTheJobNotTheProcess) {
  UsePages({{200, 100, 72, 72, Content::kBilevelKind}, {200, 100, 72, 72, Content::kPhoto}});
  ImageEncoders encoders;
  encoders.jpeg = &JpegOutOfMemory;
  job_.SetImageEncoders(encoders);
  job_.Settings().ColourEncoder = kColourJpeg;
  job_.Settings().BilevelEncoder = kBilevelCcittG4;
  ASSERT_TRUE(Convert()) << job_.LastError();
  std::vector<std::string> warnings;
  for (const Report& r : listener_->warnings()) {
    warnings.push_back(std::to_string(r.page) + " " + r.text);
    EXPECT_EQ(r.kind, JobWarning::kPageUnreadable);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"1 out of memory"});
  EXPECT_EQ(PageCountOf(destination_), 2);
  ExpectValidPdf(destination_);
  unlink(destination_.c_str());

  encoders = ImageEncoders();
  encoders.symbol_batch = &SymbolBatchOutOfMemory;
  job_.SetImageEncoders(encoders);
  job_.Settings().BilevelEncoder = kBilevelJbig2Symbols;
  listener_ = MakeRef<RecordingListener>();
  job_.SetListener(listener_);
  EXPECT_FALSE(Convert());
  EXPECT_EQ(job_.LastError(), "out of memory");
  EXPECT_EQ(job_.LastOutcome(), JobOutcome::kFailed);
  EXPECT_EQ(Entries(), std::vector<std::string>{}) << "no PDF and no temporary file";
}

// Pages larger than the limit are never decoded: each is written blank
// with a warning naming it and the limit, at its declared size, or at the
// last sane page size when the declared one is more than any viewer shows.
TEST_F(ConversionJobTest, PagesOverTheLimitAreWrittenBlankWithoutDecoding) {
  UsePages({
      {2147483647, 43, 72, 72, Content::kNone},          // absurd, first: A4
      {200, 100, 72, 72, Content::kTextAndPhoto},        //
      {0, 100, 72, 72, Content::kTextAndPhoto},          // no page of that size: the last size
      {4000, 3000, 100, 100, Content::kTextAndPhoto},    // 12 megapixels: refused, kept at its size
      {2147483647, 43, 72, 72, Content::kTextAndPhoto},  // refused, absurd: the last sane size
      {300, 200, 72, 72, Content::kNone},                // unreadable at a sane size: kept
  });
  job_.SetMaxPageMegapixels(10);
  ASSERT_TRUE(Convert()) << job_.LastError();
  EXPECT_EQ(job_.LastOutcome(), JobOutcome::kDone);
  EXPECT_EQ(job_.PagesWritten(), 6);
  ExpectValidPdf(destination_);
  EXPECT_EQ(PageSizes(destination_),
            (std::vector<std::string>{"595.276x841.89", "200x100", "200x100", "2880x2160",
                                      "2880x2160", "300x200"}));
  EXPECT_EQ(reader_->Reads(), (std::vector<int32_t>{1, 2, 5}));
  std::vector<std::string> refused;
  std::vector<int32_t> unreadable;
  for (const Report& r : listener_->warnings()) {
    if (r.kind == JobWarning::kPageRefused) {
      refused.push_back(std::to_string(r.page) + " " + r.text);
    } else if (r.kind == JobWarning::kPageUnreadable) {
      unreadable.push_back(r.page);
    }
  }
  const std::string limit = " pass the limit of 10 megapixels a page";
  EXPECT_EQ(refused, (std::vector<std::string>{
                         "0 2147483647x43 pixels (92341.8 megapixels)" + limit,
                         "3 4000x3000 pixels (12 megapixels)" + limit,
                         "4 2147483647x43 pixels (92341.8 megapixels)" + limit,
                     }));
  EXPECT_EQ(unreadable, (std::vector<int32_t>{2, 5}));
}

// One rule for every reader: a document none of whose pages can be read
// gives no PDF and one reason, not a warning per page; one good page is
// enough for a PDF with the others blank and named.
TEST_F(ConversionJobTest, ADocumentWithNoReadablePageGivesNoFile) {
  const FakePage bad{200, 100, 72, 72, Content::kNone};
  FakePage two_lines = bad;
  two_lines.error = "Unable to read the directory.\nData version number is 127.\n";
  FakePage huge{20000, 20000, 300, 300, Content::kTextAndPhoto};
  const struct {
    std::vector<FakePage> pages;
    std::string error;
  } cases[] = {
      {{bad}, "the page could not be read: page 1 is damaged"},
      {{two_lines},
       "the page could not be read: Unable to read the directory. Data version number "
       "is 127."},
      {{bad, bad, bad}, "none of its 3 pages could be read (page 1: page 1 is damaged)"},
      {{huge, bad},
       "none of its 2 pages could be read (page 1: 20000x20000 pixels (400 megapixels) pass the "
       "limit of 10 megapixels a page)"},
  };
  job_.SetMaxPageMegapixels(10);
  job_.Settings().ColourEncoder = kColourJpeg;
  for (const auto& c : cases) {
    listener_ = MakeRef<RecordingListener>();
    job_.SetListener(listener_);
    UsePages(c.pages);
    EXPECT_FALSE(Convert());
    EXPECT_EQ(job_.LastOutcome(), JobOutcome::kUnreadable);
    EXPECT_EQ(job_.LastError(), c.error);
    EXPECT_TRUE(listener_->warnings().empty());
    EXPECT_TRUE(Entries().empty());
  }

  // Unreadable pages before and after the first good one are each named once, in order.
  listener_ = MakeRef<RecordingListener>();
  job_.SetListener(listener_);
  UsePages({bad, two_lines, {}, bad});
  ASSERT_TRUE(Convert()) << job_.LastError();
  std::vector<std::string> warned;
  for (const Report& r : listener_->warnings()) {
    warned.push_back(std::to_string(r.page) + " " + r.text);
  }
  EXPECT_EQ(warned,
            (std::vector<std::string>{"0 page 1 is damaged",
                                      "1 Unable to read the directory. Data version number is 127.",
                                      "3 page 4 is damaged"}));
  EXPECT_EQ(PageCountOf(destination_), 4);
}

// The split works in the page's own buffer: the border is cut in place and
// the mask kept at a bit a pixel until the page is gone, so a large page
// costs little more than its own raster (a cropped copy alone would double it).
TEST_F(ConversionJobTest, ALargePageTakesLittleMoreThanItsOwnRaster) {
#ifdef ZENDRY_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's own memory hides the page's";
#else
  constexpr int32_t kWidth = 12000, kHeight = 10000;  // 120 MB of grey
  UsePages({{kWidth, kHeight, 300, 300, Content::kGreyScan}});
  job_.Settings().BilevelEncoder = kBilevelCcittG4;
  job_.Settings().ColourEncoder = kColourJpeg;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    job_.Start();
    bool success = false;
    listener_->WaitFinished(&success);
    job_.Wait();
    getrusage(RUSAGE_SELF, &after);
    const int64_t grown_mb = (after.ru_maxrss - before.ru_maxrss) / 1024;
    std::printf("[ INFO     ] a %d MB page took %lld MB at its peak\n", kWidth * kHeight >> 20,
                static_cast<long long>(grown_mb));
    std::fflush(stdout);
    _exit(!success ? 2 : grown_mb * 10 <= int64_t{kWidth} * kHeight * 13 / 1000000 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "the conversion failed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "more than 1.3 times the page's raster";
  ExpectValidPdf(destination_);
#endif
}

// Stopped while no page could be read yet: no file, and the job says so.
TEST_F(ConversionJobTest, StopBeforeAReadablePageLeavesNoFile) {
  UsePages(std::vector<FakePage>(10, FakePage{200, 100, 72, 72, Content::kNone}));
  reader_->BlockOn(1);
  ASSERT_TRUE(job_.Start());
  ASSERT_TRUE(reader_->WaitBlocked());
  std::thread stopper([&] { job_.Stop(); });
  for (int i = 0; i < 30000 && job_.Running(); ++i) std::this_thread::sleep_for(1ms);
  reader_->Unblock();
  stopper.join();
  bool success = true;
  ASSERT_TRUE(listener_->WaitFinished(&success));
  EXPECT_FALSE(success);
  EXPECT_EQ(job_.LastOutcome(), JobOutcome::kStopped);
  EXPECT_EQ(job_.LastError(), "stopped before the first page was written");
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
}  // namespace zendry
