#include "app/page_read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zendry {
namespace {

using namespace std::chrono_literals;

// Pages that claim a size but give a small image; records, for each read,
// how many pages the caller had asked for by then.
class SizedReader final : public DocumentReader {
 public:
  struct Page {
    int32_t width, height;
    bool readable;
  };
  explicit SizedReader(std::vector<Page> pages) : pages_(std::move(pages)) {}

  int32_t Open(const std::string&) override { return 0; }
  int32_t PageCount() override { return static_cast<int32_t>(pages_.size()); }
  int32_t PageWidth(int32_t i) override { return pages_[i].width; }
  int32_t PageHeight(int32_t i) override { return pages_[i].height; }
  double ResolutionX(int32_t) override { return 300; }
  double ResolutionY(int32_t) override { return 300; }
  std::string LastError() const override { return error_; }

  Ref<PageImage> GetPage(int32_t index, double) override {
    error_.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_when_read_.push_back(asked.load());
      cv_.notify_all();
    }
    if (!pages_[index].readable) {
      error_ = "page " + std::to_string(index + 1) + " is damaged";
      return {};
    }
    return PageImage::Make(kKindGrey, 4, 4, 0);
  }

  // Waits until `n` pages have been read; false after `limit`.
  bool WaitReads(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return asked_when_read_.size() >= n; });
  }
  std::vector<int> AskedWhenRead() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_when_read_;
  }

  std::atomic<int> asked{0};  // the test counts its Next calls here

 private:
  std::vector<Page> pages_;
  std::string error_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> asked_when_read_;
};

TEST(PageReadAheadTest, ReadsOneAheadExceptPagesTooLargeToHoldTwice) {
  // 9000 x 9000 at four bytes a pixel passes the read-ahead limit.
  auto reader = MakeRef<SizedReader>(std::vector<SizedReader::Page>{
      {100, 100, true}, {100, 100, false}, {9000, 9000, true}, {100, 100, true}});
  PageReadAhead pages(MakeRef<PageSource>(reader), 4);
  // Page 1 is read before anything is asked for.
  ASSERT_TRUE(reader->WaitReads(1));
  std::vector<ReadPage> got;
  auto next = [&] {
    reader->asked = static_cast<int>(got.size()) + 1;
    got.push_back(pages.Next());
  };
  next();
  // Page 2 is read while page 1 is in hand.
  ASSERT_TRUE(reader->WaitReads(2));
  next();
  // Page 3 is too large to be read while page 2 is in hand.
  EXPECT_FALSE(reader->WaitReads(3, 300ms));
  next();
  // Page 4 is small again: read while page 3 is in hand.
  ASSERT_TRUE(reader->WaitReads(4));
  next();
  EXPECT_FALSE(pages.Next().image);  // past the end

  // Page 2 (unreadable) ahead of its request, page 3 only once asked for,
  // page 4 ahead of its request again.
  EXPECT_EQ(reader->AskedWhenRead(), (std::vector<int>{0, 1, 3, 3}));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0].image && got[2].image && got[3].image);
  EXPECT_FALSE(got[1].image);
  // The reason is the one of that read, though a good read followed it.
  EXPECT_EQ(got[1].error, "page 2 is damaged");
  EXPECT_EQ(got[2].info.width, 9000);
  EXPECT_EQ(got[3].info.dpi_x, 300);
}

TEST(PageReadAheadTest, StopsWithPagesUnread) {
  auto reader = MakeRef<SizedReader>(std::vector<SizedReader::Page>(50, {10, 10, true}));
  {
    PageReadAhead pages(MakeRef<PageSource>(reader), 50);
    EXPECT_TRUE(pages.Next().image);
  }
  // One page in hand, at most one more read ahead, nothing after the end.
  EXPECT_LE(reader->AskedWhenRead().size(), 3u);
}

}  // namespace
}  // namespace zendry
