// The reader base on a reader of its own: the checks GetPage makes before a
// reader decodes, what a failed Open leaves, and pages learnt once.
#include "sources/page_table_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zendry::test {
namespace {

// "good" opens two pages, the second learnt late; anything else fails.
class FakeReader final : public PageTableReader {
 public:
  FakeReader() : PageTableReader("fake") {}
  int decoded = -1;
  int learnt = 0;
  // As a reader's own call (layers, text) sees the page; -1 for none.
  int32_t OwnHeight(int32_t index) {
    const Entry* entry = EntryOf(index);
    return entry ? entry->height : -1;
  }

 private:
  // Failure takes two steps: the reason goes through ErrorOut, where LastError finds it, and false
  // makes Open return nonzero.
  bool OpenDocument(const std::string& path, std::vector<Entry>* pages) override {
    if (path != "good") {
      *ErrorOut() = "not good";
      return false;
    }
    // Width, height and the two resolutions all differ, so a mixed-up field would show in the
    // getters.
    pages->push_back({10, 20, 300, 150});
    Entry late{30, 0, 72, 72};
    late.known = false;
    pages->push_back(late);
    return true;
  }
  Ref<PageImage> DecodePage(int32_t index) override {
    decoded = index;
    std::string error;
    return PageImage::Make(kKindGrey, 1, 1, 0, &error);
  }
  // Fills in only the height, 0 until then, and leaves the known flag alone; the count shows
  // whether the base calls it again.
  void LearnPage(int32_t, Entry* entry) override {
    ++learnt;
    entry->height = 40;
  }
};

TEST(PageTableReader, ChecksComeBeforeDecoding) {
  auto reader = MakeRef<FakeReader>();
  EXPECT_EQ(reader->PageCount(), 0);
  EXPECT_EQ(reader->PageWidth(0), 0);
  EXPECT_FALSE(reader->GetPage(0, 1.0));
  EXPECT_EQ(reader->LastError(), "no document is open");

  ASSERT_EQ(reader->Open("good"), 0);
  // A successful Open clears the error left by the refused GetPage above.
  EXPECT_EQ(reader->LastError(), "");
  ASSERT_EQ(reader->PageCount(), 2);
  struct Case {
    int32_t index;
    double scale;
    const char* error;
  };
  // With two pages, -1 and 2 lie just outside the valid 0 to 1; the last row has a valid index, so
  // only its scale can be refused.
  const Case refused[] = {
      {-1, 1.0, "page -1 does not exist"},
      {2, 1.0, "page 2 does not exist"},
      {0, 0.5, "fake pages are only delivered at scale 1"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(reader->GetPage(c.index, c.scale));
    EXPECT_EQ(reader->LastError(), c.error);
  }
  EXPECT_EQ(reader->decoded, -1);
  EXPECT_TRUE(reader->GetPage(1, 1.0));
  EXPECT_EQ(reader->decoded, 1);
}

TEST(PageTableReader, EntriesAndPagesLearntOnce) {
  auto reader = MakeRef<FakeReader>();
  ASSERT_EQ(reader->Open("good"), 0);
  EXPECT_EQ(reader->PageWidth(0), 10);
  EXPECT_EQ(reader->PageHeight(0), 20);
  EXPECT_EQ(reader->ResolutionX(0), 300);
  EXPECT_EQ(reader->ResolutionY(0), 150);
  EXPECT_EQ(reader->learnt, 0);
  EXPECT_EQ(reader->OwnHeight(1), 40);  // a reader's own call learns the page too
  EXPECT_EQ(reader->PageWidth(1), 30);
  EXPECT_EQ(reader->PageHeight(1), 40);
  EXPECT_EQ(reader->ResolutionX(1), 72);
  EXPECT_EQ(reader->learnt, 1);
  for (int32_t index : {-1, 2}) {
    EXPECT_EQ(reader->OwnHeight(index), -1);
    EXPECT_EQ(reader->PageWidth(index), 0);
    EXPECT_EQ(reader->PageHeight(index), 0);
    EXPECT_EQ(reader->ResolutionX(index), 0);
    EXPECT_EQ(reader->ResolutionY(index), 0);
  }
}

// A failed Open leaves no document, not the one before it.
TEST(PageTableReader, FailedOpenForgetsTheDocumentBefore) {
  auto reader = MakeRef<FakeReader>();
  ASSERT_EQ(reader->Open("good"), 0);
  // Learns page 1 for the first time, which the final count of 2 includes.
  EXPECT_EQ(reader->PageHeight(1), 40);
  EXPECT_NE(reader->Open("bad"), 0);
  EXPECT_EQ(reader->LastError(), "not good");
  EXPECT_EQ(reader->PageCount(), 0);
  EXPECT_EQ(reader->PageWidth(0), 0);
  EXPECT_FALSE(reader->GetPage(0, 1.0));
  EXPECT_EQ(reader->LastError(), "no document is open");
  // The same reader can be opened again after a failure.
  ASSERT_EQ(reader->Open("good"), 0);
  EXPECT_EQ(reader->PageHeight(1), 40);
  EXPECT_EQ(reader->learnt, 2);  // a new document learns its pages anew
}

}  // namespace
}  // namespace zendry::test
