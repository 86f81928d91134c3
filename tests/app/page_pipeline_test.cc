#include "app/page_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/thread_hold.h"

namespace zendry {
namespace {

using namespace std::chrono_literals;

struct Page {
  int32_t width, height;
  bool readable = true;
  int64_t decoding = 0;     // what the reader says decoding the page holds
  bool hands_over = false;  // decoded elsewhere, a copy kept until it has come over
  int64_t result = 0;       // what the reader says the read gives; 0: it cannot tell
};

// What the readers of one document (or of several) saw, whichever
// instance read.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int32_t> reads;
  int32_t active = 0;  // reads under way now
  int32_t peak_active = 0;
  int32_t active_large = 0;  // large reads under way now
  int32_t peak_active_large = 0;
  int32_t active_beside_large = 0;  // the most other reads under way during a large one
  int32_t opened = 0;               // readers opened beside the first
  int32_t sized = 0;                // pages whose decoding was asked about
  // The read of page 0 waits (30 s at most) for this many reads to be under
  // way at once, so that a test sees reads overlap without hoping that a
  // sleep makes them.
  int32_t meet = 0;
  // Held, when set, is every large read until the test lets it go.
  test::ThreadHold* hold_large = nullptr;
};

// Pages that claim a size but give a small image, each read taking a
// little while; the large ones are those over 1000 pixels a side.
class SlowReader final : public DocumentReader {
 public:
  SlowReader(std::vector<Page> pages, std::shared_ptr<Seen> seen)
      : pages_(std::move(pages)), seen_(std::move(seen)) {}

  int32_t Open(const std::string&) override { return 0; }
  int32_t PageCount() override { return static_cast<int32_t>(pages_.size()); }
  int32_t PageWidth(int32_t i) override { return pages_[i].width; }
  int32_t PageHeight(int32_t i) override { return pages_[i].height; }
  double ResolutionX(int32_t) override { return 300; }
  double ResolutionY(int32_t) override { return 300; }
  std::string LastError() const override { return error_; }
  int64_t PageDecodingBytes(int32_t index, bool) override {
    std::lock_guard<std::mutex> guard(seen_->lock);
    ++seen_->sized;
    seen_->changed.notify_all();
    return pages_[index].decoding;
  }
  int64_t PageResultBytes(int32_t index, bool) override { return pages_[index].result; }
  int64_t HandOverBytes(int64_t page_bytes) const override {
    return pages_[0].hands_over ? page_bytes : 0;
  }

  Ref<PageImage> GetPage(int32_t index, double) override {
    error_.clear();
    const bool large = pages_[index].width > 1000;
    test::ThreadHold* hold = nullptr;
    {
      std::unique_lock<std::mutex> guard(seen_->lock);
      seen_->reads.push_back(index);
      seen_->peak_active = std::max(seen_->peak_active, ++seen_->active);
      if (large) {
        seen_->peak_active_large = std::max(seen_->peak_active_large, ++seen_->active_large);
        hold = seen_->hold_large;
      }
      seen_->changed.notify_all();
      if (seen_->meet > 1 && index == 0) {
        seen_->changed.wait_for(guard, 30s, [&] { return seen_->peak_active >= seen_->meet; });
      }
    }
    if (hold) hold->Reach();
    std::this_thread::sleep_for(large ? 30ms : 2ms);
    {
      std::lock_guard<std::mutex> guard(seen_->lock);
      if (large) {
        seen_->active_beside_large = std::max(seen_->active_beside_large, seen_->active - 1);
        --seen_->active_large;
      }
      --seen_->active;
    }
    if (!pages_[index].readable) {
      error_ = "page " + std::to_string(index + 1) + " is damaged";
      return {};
    }
    Ref<PageImage> image = PageImage::Make(kKindGrey, 4, 4, 0);
    std::fill_n(image->Pixels(), 16, static_cast<uint8_t>(index));
    return image;
  }

 private:
  std::vector<Page> pages_;
  std::shared_ptr<Seen> seen_;
  std::string error_;
};

Ref<PageSource> Source(const std::vector<Page>& pages, const std::shared_ptr<Seen>& seen,
                       bool own_readers) {
  PageSource::Opener opener;
  if (own_readers) {
    opener = [pages, seen]() -> Ref<DocumentReader> {
      {
        std::lock_guard<std::mutex> guard(seen->lock);
        ++seen->opened;
      }
      return MakeRef<SlowReader>(pages, seen);
    };
  }
  return MakeRef<PageSource>(MakeRef<SlowReader>(pages, seen), std::move(opener));
}

// Runs each of `runs` on a thread of its own and waits for all of them. A
// deadlock would leave threads that cannot be joined: the test program
// ends then, saying so, rather than hang.
void RunSideBySide(const std::vector<std::function<void()>>& runs) {
  std::vector<std::future<void>> ends;
  for (const auto& run : runs) ends.push_back(std::async(std::launch::async, run));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (std::future<void>& end : ends) {
    if (end.wait_until(deadline) != std::future_status::ready) {
      std::fprintf(stderr, "pipelines did not finish: deadlock\n");
      std::abort();
    }
  }
}

PipelineOptions Options(int32_t threads, int64_t memory) {
  PipelineOptions options;
  options.threads = threads;
  options.memory_bytes = memory;
  options.read.layers = true;
  return options;
}

// Every page in order, each read once, whether the threads read through
// readers of their own or share one; a failed read keeps its own reason.
TEST(PagePipelineTest, PagesComeInOrderThroughOwnOrSharedReaders) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "own readers" : "one shared reader");
    std::vector<Page> pages(40, Page{100, 100});
    pages[7].readable = false;
    auto seen = std::make_shared<Seen>();
    seen->meet = own ? 2 : 0;
    PagePipeline pipeline(Source(pages, seen, own), 40, ImagePreparer(),
                          Options(4, int64_t{1} << 30));
    for (int32_t i = 0; i < 40; ++i) {
      PreparedPage page = pipeline.Next();
      EXPECT_EQ(page.info.width, 100);
      if (i == 7) {
        EXPECT_FALSE(page.placed);
        ASSERT_EQ(page.steps.size(), 1u);
        EXPECT_EQ(page.steps[0].text, "page 8 is damaged");
      } else {
        EXPECT_TRUE(page.placed) << i;
      }
    }
    EXPECT_LE(pipeline.PeakPagesTaken(), 6);
    std::vector<int32_t> reads = seen->reads;
    std::sort(reads.begin(), reads.end());
    ASSERT_EQ(reads.size(), 40u);
    for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(reads[i], i);
    EXPECT_EQ(seen->opened, own ? 3 : 0);
    if (own) {
      EXPECT_GT(seen->peak_active, 1);
    } else {
      EXPECT_EQ(seen->peak_active, 1);
    }
  }
}

// Small pages share the budget; a page larger than all of it waits until
// nothing else is held and then runs alone, never deadlocks.
TEST(PagePipelineTest, ABudgetBoundsThePagesInWorkAndALargePageRunsAlone) {
  std::vector<Page> pages(30, Page{200, 200});  // 160 000 bytes each as declared
  pages[10] = Page{2000, 2000};                 // 16 MB: over the budget
  pages[20] = Page{2000, 2000};
  auto seen = std::make_shared<Seen>();
  seen->meet = 2;
  constexpr int64_t kBudget = 400000;
  PagePipeline pipeline(Source(pages, seen, true), 30, ImagePreparer(), Options(8, kBudget));
  std::vector<int32_t> widths;
  RunSideBySide({[&] {
    for (int32_t i = 0; i < 30; ++i) widths.push_back(pipeline.Next().info.width);
  }});
  ASSERT_EQ(widths.size(), 30u);
  EXPECT_EQ(widths[10], 2000);
  EXPECT_EQ(widths[20], 2000);
  EXPECT_EQ(widths[29], 200);
  EXPECT_LE(pipeline.PeakPagesTaken(), 10);
  // The large pages alone passed the budget; two small ones at most fit it.
  EXPECT_EQ(pipeline.PeakBytes(), 16000000);
  EXPECT_GT(seen->peak_active, 1);
  EXPECT_EQ(seen->active_beside_large, 0);
}

// What the reader holds while it decodes counts: pages whose decoding
// takes most of the budget are read one at a time. A reader that decodes
// in another process holds its decoding there and, until the page has come
// over, its copy of the page beside it: both count (40000 + 740000 bytes a
// page do not fit twice in the budget; the larger of the two would).
TEST(PagePipelineTest, TheBudgetCountsWhatTheReaderHoldsWhileDecoding) {
  struct Case {
    int64_t decoding;
    bool hands_over;
    bool one_at_a_time;
  } cases[] = {{0, false, false}, {int64_t{1} << 20, false, true}, {700000, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoding);
    std::vector<Page> pages(24, Page{100, 100, true, c.decoding, c.hands_over});
    auto seen = std::make_shared<Seen>();
    PagePipeline pipeline(Source(pages, seen, true), 24, ImagePreparer(), Options(4, 1500000));
    for (int32_t i = 0; i < 24; ++i) EXPECT_TRUE(pipeline.Next().placed) << i;
    EXPECT_EQ(seen->peak_active == 1, c.one_at_a_time) << seen->peak_active;
    EXPECT_GE(pipeline.PeakBytes(), c.decoding + 40000);
  }
}

// A page is let in for what its reader says the read gives, not the most
// a page of its size could take: pages of 400 000 bytes as declared, two of
// which fit the budget, run four at once when the reader says each gives a
// quarter of that. An estimate past four bytes a pixel is capped.
TEST(PagePipelineTest, PagesAreLetInForWhatTheReaderSaysTheyGive) {
  struct Case {
    int64_t result;
    int32_t reads_at_once;
  } cases[] = {{100000, 4}, {0, 2}, {int64_t{1} << 40, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    std::vector<Page> pages(16, Page{500, 200, true, 0, false, c.result});
    auto seen = std::make_shared<Seen>();
    seen->meet = c.reads_at_once;
    PagePipeline pipeline(Source(pages, seen, true), 16, ImagePreparer(), Options(4, 1000000));
    for (int32_t i = 0; i < 16; ++i) EXPECT_TRUE(pipeline.Next().placed) << i;
    EXPECT_EQ(seen->peak_active, c.reads_at_once);
  }
}

// Encoders that take a while and count how many run at once.
std::atomic<int32_t> encoding{0};
std::atomic<int32_t> peak_encoding{0};

Ref<ByteBlock> CountedEncode(const PageImage&, float, std::string*) {
  const int32_t now = ++encoding;
  for (int32_t peak = peak_encoding.load(); now > peak;) {
    if (peak_encoding.compare_exchange_weak(peak, now)) break;
  }
  std::this_thread::sleep_for(4ms);
  --encoding;
  Ref<FixedByteBlock> block = FixedByteBlock::Create(16);
  return Ref<ByteBlock>(std::move(block));
}

// Stored layers: a mask and a background at the page's size.
class LayersReader final : public DocumentReader {
 public:
  int32_t Open(const std::string&) override { return 0; }
  int32_t PageCount() override { return 12; }
  int32_t PageWidth(int32_t) override { return 200; }
  int32_t PageHeight(int32_t) override { return 200; }
  double ResolutionX(int32_t) override { return 300; }
  double ResolutionY(int32_t) override { return 300; }
  std::string LastError() const override { return {}; }
  Ref<PageImage> GetPage(int32_t, double) override { return {}; }
  bool GetStoredLayers(int32_t, StoredLayers* out) override {
    out->mask = PageImage::Make(kKindBilevel, 200, 200, 0);
    out->mask->Pixels()[0] = 1;
    out->background = PageImage::Make(kKindBgr, 200, 200, 0);
    std::fill_n(out->background->Pixels(), 200 * 200 * 3, uint8_t{128});
    return true;
  }
};

// Codes backgrounds with CountedEncode, its counts set back to zero.
ImagePreparer CountingPreparer() {
  ImageEncoders encoders;
  encoders.jpeg = &CountedEncode;
  encoders.jpx_irreversible = &CountedEncode;
  EncodingSettings settings;
  settings.ColourEncoder = kColourJpeg;
  encoding = 0;
  peak_encoding = 0;
  return ImagePreparer(settings, encoders);
}

// A stored background is coded twice, the second time by a coder that
// takes 24 bytes a pixel: pages whose reads fit the budget together wait
// for that before they are prepared. Only the page the caller waits for
// goes ahead of the budget, so two codings at most run at once (four
// threads would run four).
TEST(PagePipelineTest, PreparationWaitsForWhatCodingAStoredLayerBothWaysTakes) {
  const ImagePreparer preparer = CountingPreparer();
  // Reads take 160 kB each (four bytes a pixel); coding both ways about 1 MB.
  PagePipeline pipeline(
      MakeRef<PageSource>(MakeRef<LayersReader>(),
                          [] { return Ref<DocumentReader>(MakeRef<LayersReader>()); }),
      12, preparer, Options(4, 1500000));
  for (int32_t i = 0; i < 12; ++i) {
    PreparedPage page = pipeline.Next();
    EXPECT_TRUE(page.placed) << i;
    EXPECT_FALSE(page.steps.empty()) << i;
  }
  EXPECT_LE(peak_encoding.load(), 2);
  EXPECT_GE(pipeline.PeakBytes(), 200 * 200 * 24);
}

TEST(PagePipelineTest, StopsWithPagesUnread) {
  auto seen = std::make_shared<Seen>();
  {
    PagePipeline pipeline(Source(std::vector<Page>(200, Page{10, 10}), seen, true), 200,
                          ImagePreparer(), Options(4, int64_t{1} << 30));
    EXPECT_TRUE(pipeline.Next().placed);
  }
  // One page handed out, at most threads + 2 more taken.
  EXPECT_LE(seen->reads.size(), 7u);
}

// Each page of `count` in order; their widths.
std::vector<int32_t> AllWidths(PagePipeline& pipeline, int32_t count) {
  std::vector<int32_t> widths;
  for (int32_t i = 0; i < count; ++i) widths.push_back(pipeline.Next().info.width);
  return widths;
}

Ref<MemoryBudget> Budget(int64_t bytes) {
  Ref<MemoryBudget> budget = MakeRef<MemoryBudget>(bytes);
  EXPECT_TRUE(budget);
  return budget;
}

PipelineOptions Shared(int32_t threads, const Ref<MemoryBudget>& budget) {
  PipelineOptions options = Options(threads, int64_t{1} << 40);  // not what bounds them
  options.budget = budget;
  return options;
}

// Three documents on one budget, each starting with a page larger than all
// of it and with more among small ones: each head that does not fit goes
// over the budget only with its single overdraft, so one large page at a
// time runs in the whole command and the peak stays within the budget plus
// one page, while every document finishes.
TEST(PagePipelineTest, PipelinesOnOneBudgetGoOverItOnePageAtATime) {
  constexpr int64_t kBudget = 400000;
  constexpr int64_t kLarge = 2000 * 2000 * 4;
  std::vector<Page> pages(16, Page{200, 200});  // 160 000 bytes each as declared
  for (const int32_t large : {0, 5, 6, 11}) pages[large] = Page{2000, 2000};
  auto seen = std::make_shared<Seen>();
  Ref<MemoryBudget> budget = Budget(kBudget);
  std::vector<std::unique_ptr<PagePipeline>> pipelines;
  for (int32_t d = 0; d < 3; ++d) {
    pipelines.push_back(std::make_unique<PagePipeline>(Source(pages, seen, true), 16,
                                                       ImagePreparer(), Shared(4, budget)));
  }
  std::vector<std::vector<int32_t>> widths(3);
  RunSideBySide({[&] { widths[0] = AllWidths(*pipelines[0], 16); },
                 [&] { widths[1] = AllWidths(*pipelines[1], 16); },
                 [&] { widths[2] = AllWidths(*pipelines[2], 16); }});
  for (const auto& document : widths) {
    ASSERT_EQ(document.size(), 16u);
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(document[i], pages[i].width) << i;
  }
  EXPECT_EQ(seen->peak_active_large, 1);
  EXPECT_GE(budget->PeakBytes(), kLarge);
  EXPECT_LE(budget->PeakBytes(), kBudget + kLarge);
  EXPECT_FALSE(budget->Overdrawn());
  EXPECT_EQ(budget->HeldBytes(), 0);
}

// Heads that fit when they are read but not once their preparation grows,
// in two documents whose later pages hold the rest of the budget: one head
// goes over at a time, the other waits for it and neither waits for good.
// Coding a stored layer both ways takes about 1 MB, 1.5 MB is the budget:
// one coding fits it and one more goes over, never three.
TEST(PagePipelineTest, HeadsThatGrowPastASharedBudgetTakeTurns) {
  const ImagePreparer preparer = CountingPreparer();
  Ref<MemoryBudget> budget = Budget(1500000);
  const auto layers = [] { return Ref<DocumentReader>(MakeRef<LayersReader>()); };
  PagePipeline first(MakeRef<PageSource>(layers(), layers), 12, preparer, Shared(4, budget));
  PagePipeline second(MakeRef<PageSource>(layers(), layers), 12, preparer, Shared(4, budget));
  int32_t placed = 0;
  std::mutex placed_lock;
  const auto run = [&](PagePipeline& pipeline) {
    for (int32_t i = 0; i < 12; ++i) {
      const bool page_placed = pipeline.Next().placed;
      std::lock_guard<std::mutex> guard(placed_lock);
      placed += page_placed;
    }
  };
  RunSideBySide({[&] { run(first); }, [&] { run(second); }});
  EXPECT_EQ(placed, 24);
  EXPECT_LE(peak_encoding.load(), 2);
  EXPECT_EQ(budget->HeldBytes(), 0);
}

// A document stopped while its head waits for the overdraft another one
// holds stops waiting, and one that ends with pages read, prepared and not
// handed out gives all of them back: the others then have the whole budget.
TEST(PagePipelineTest, APipelineThatEndsGivesBackAllItHeldEvenWhileItWaits) {
  constexpr int64_t kBudget = 400000;
  std::vector<Page> pages(10, Page{200, 200});
  pages[0] = Page{2000, 2000};
  auto seen = std::make_shared<Seen>();
  test::ThreadHold hold;
  seen->hold_large = &hold;
  Ref<MemoryBudget> budget = Budget(kBudget);
  auto holder = std::make_unique<PagePipeline>(Source(pages, seen, true), 10, ImagePreparer(),
                                               Shared(4, budget));
  ASSERT_TRUE(hold.WaitReached());  // its large head is read over the budget
  EXPECT_TRUE(budget->Overdrawn());

  auto other_seen = std::make_shared<Seen>();
  {
    PagePipeline waiting(Source(pages, other_seen, true), 10, ImagePreparer(), Shared(2, budget));
    // Sized, its head goes on to wait for the overdraft.
    std::unique_lock<std::mutex> guard(other_seen->lock);
    ASSERT_TRUE(other_seen->changed.wait_for(guard, 30s, [&] { return other_seen->sized > 0; }));
    guard.unlock();
    waiting.Stop();
    EXPECT_EQ(waiting.Next().info.width, 0);  // stopped: nothing more comes
  }
  EXPECT_TRUE(other_seen->reads.empty());

  hold.Release();
  RunSideBySide({[&] {
    EXPECT_EQ(holder->Next().info.width, 2000);
    EXPECT_EQ(holder->Next().info.width, 200);
  }});
  EXPECT_FALSE(budget->Overdrawn());
  holder.reset();  // pages 2 to 9 in work or ready when it ends
  EXPECT_EQ(budget->HeldBytes(), 0);

  // The whole budget is there again: a large head of a new document runs.
  PagePipeline after(Source(pages, std::make_shared<Seen>(), true), 10, ImagePreparer(),
                     Shared(4, budget));
  RunSideBySide({[&] {
    EXPECT_EQ(AllWidths(after, 10),
              std::vector<int32_t>({2000, 200, 200, 200, 200, 200, 200, 200, 200, 200}));
  }});
}

}  // namespace
}  // namespace zendry
