// The outline tree: what it copies of a reader's outline, how its cursor
// answers, what it keeps of readers that misbehave, and the bookmarks of
// whole conversions (100 000 deep, 100 000 wide, stopped part-way) as two
// independent PDF readers list them.
#include "app/document_outline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/conversion_job.h"
#include "app/source_document.h"
#include "tests/pdf/pdf_test_support.h"
#include "tests/support/pdf_outline_readers.h"

namespace zendry {
namespace {

using namespace std::chrono_literals;
using test::Bookmark;
using testing_support::ExpectQpdfClean;
using testing_support::TempFile;

// A parent is named by number, so a whole tree fits in one flat list. A page of -1 stands for an
// entry that leads to no page.
struct Entry {
  int32_t parent;  // 0 for the root; entries are numbered from 1
  std::u16string title;
  int32_t page = -1;
};

// Holds its own copy of the entry, so an item stays usable after the vector it was built from is
// gone.
class TableItem final : public OutlineItem {
 public:
  TableItem(int32_t id, const Entry& e) : id_(id), entry_(e) {}
  int32_t PageIndex() const override { return entry_.page; }
  int32_t Identifier() const override { return id_; }
  std::u16string Title() const override { return entry_.title; }

 private:
  int32_t id_;
  Entry entry_;
};

// A reader's outline over a table; entries come after their parents.
class TableOutline final : public ReaderOutline {
 public:
  explicit TableOutline(const std::vector<Entry>& entries) : kids_(entries.size() + 1) {
    // Slot 0 of each array is the root. Its parent of -1 is what makes MoveToParent fail there,
    // and its item is an empty reference.
    parent_.push_back(-1);
    position_.push_back(0);
    items_.emplace_back();
    for (const Entry& e : entries) {
      const auto id = static_cast<int32_t>(items_.size());
      parent_.push_back(e.parent);
      // Read before the id is appended, so the size is the entry's own index among its siblings.
      // In Nested(), D is entry 4 under A: kids_[1] holds only B by then, so D gets position 1.
      position_.push_back(kids_[e.parent].size());
      kids_[e.parent].push_back(id);
      items_.push_back(MakeRef<TableItem>(id, e));
    }
  }
  bool root_fails = false;
  bool cycle = false;  // next-sibling from the last entry of a run goes back to its first
  // Ids that ItemById answers with an empty reference. CurrentItem still hands these items out, so
  // the entry is seen during the walk but cannot be looked up afterwards.
  std::set<int32_t> unresolved;

  // The moves answer 0 for success and 1 for failure. With root_fails set the cursor still goes to
  // the root; only the answer changes.
  int32_t MoveToRoot() override {
    at_ = 0;
    return root_fails ? 1 : 0;
  }
  int32_t MoveToParent() override {
    if (parent_[at_] < 0) return 1;
    at_ = parent_[at_];
    return 0;
  }
  // Here 1 means that the entry is a leaf, the opposite sense to a plain child test.
  int32_t HasNoChildren() override { return kids_[at_].empty() ? 1 : 0; }
  int32_t MoveToFirstChild() override {
    if (kids_[at_].empty()) return 1;
    at_ = kids_[at_].front();
    return 0;
  }
  // The root has no siblings and no valid parent index, so it is turned away before kids_ is
  // indexed by its parent of -1.
  int32_t MoveToNextSibling() override {
    if (at_ == 0) return 1;
    const std::vector<int32_t>& run = kids_[parent_[at_]];
    if (const size_t next = position_[at_] + 1; next < run.size()) {
      at_ = run[next];
      return 0;
    }
    if (!cycle) return 1;
    // With two entries at the top, the step after entry 2 lands on entry 1 again, so a walk that
    // waits for a failure would not end.
    at_ = run.front();
    return 0;
  }
  Ref<OutlineItem> CurrentItem() override { return items_[at_]; }
  Ref<OutlineItem> ItemById(int32_t id) override {
    // Id 0 is the root, which has no item. The sign is checked before the cast, as a negative id
    // would turn into a huge index.
    if (id <= 0 || static_cast<size_t>(id) >= items_.size() || unresolved.count(id)) return {};
    return items_[id];
  }

 private:
  std::vector<int32_t> parent_;
  std::vector<size_t> position_;
  std::vector<std::vector<int32_t>> kids_;
  std::vector<Ref<OutlineItem>> items_;
  int32_t at_ = 0;
};

// Pages of 8 × 8 grey; GetPage of one page can wait until the test lets it go.
class OutlinedReader final : public DocumentReader {
 public:
  OutlinedReader(int32_t pages, Ref<ReaderOutline> outline)
      : pages_(pages), outline_(std::move(outline)) {}
  int32_t Open(const std::string&) override { return 0; }
  int32_t PageCount() override { return pages_; }
  int32_t PageWidth(int32_t) override { return 8; }
  int32_t PageHeight(int32_t) override { return 8; }
  double ResolutionX(int32_t) override { return 72; }
  double ResolutionY(int32_t) override { return 72; }
  // The held page sets blocked_ and then sleeps until Unblock clears it. Waiting gives up mutex_,
  // which lets WaitBlocked and Unblock take it meanwhile.
  Ref<PageImage> GetPage(int32_t index, double) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (index == block_on_) {
      blocked_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !blocked_; });
    }
    Ref<PageImage> image = PageImage::Make(kKindGrey, 8, 8, 0);
    // 64 bytes are the 8 rows of 8 one-byte pixels.
    std::memset(image->Pixels(), 128, 64);
    return image;
  }
  Ref<ReaderOutline> Outline() override { return outline_; }
  std::string LastError() const override { return {}; }

  // Sets the index without taking the lock, so call it before the conversion starts to ask for
  // pages.
  void BlockOn(int32_t index) { block_on_ = index; }
  // Answers false if the page has not been asked for within 30 seconds, so a stuck job fails the
  // test instead of hanging it.
  bool WaitBlocked() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return blocked_; });
  }
  // The index is reset as well, so that a later request for the same page goes straight through.
  void Unblock() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = false;
    block_on_ = -1;
    cv_.notify_all();
  }

 private:
  int32_t pages_;
  Ref<ReaderOutline> outline_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int32_t block_on_ = -1;
  bool blocked_ = false;
};

// The tree is taken from the table during Attach, so flags such as cycle or unresolved must be set
// on the table before this call. The local reader reference is dropped on return.
Ref<DocumentOutline> Built(const Ref<TableOutline>& table) {
  auto reader = MakeRef<OutlinedReader>(1, table);
  auto outline = MakeRef<DocumentOutline>();
  outline->Attach(reader.get());
  return outline;
}

// A(1) [B(2) [C(3)], D(-1)], E(4)
std::vector<Entry> Nested() {
  // The numbers follow the list order: A is 1, B is 2, C is 3, D is 4 and E is 5. B and D name 1
  // as parent, C names 2.
  return {{0, u"A", 1}, {1, u"B", 2}, {2, u"C", 3}, {1, u"D", -1}, {0, u"E", 4}};
}

TEST(DocumentOutline, CursorWalksTheReaderTree) {
  Ref<DocumentOutline> t = Built(MakeRef<TableOutline>(Nested()));
  EXPECT_EQ(t->ChildCount(), 2);
  EXPECT_EQ(t->DescendantCount(), 5);
  EXPECT_EQ(t->Title(), u"");  // the root is no entry
  EXPECT_EQ(t->PageIndex(), -1);
  EXPECT_FALSE(t->MoveToNextSibling());
  EXPECT_FALSE(t->MoveToLastSibling());
  ASSERT_TRUE(t->MoveToFirstChild());
  EXPECT_EQ(t->Title(), u"A");
  EXPECT_EQ(t->PageIndex(), 1);
  // Counts all levels below A: B, C and D. ChildCount would give only the two direct ones.
  EXPECT_EQ(t->DescendantCount(), 3);
  EXPECT_FALSE(t->MoveToPrevSibling());
  ASSERT_TRUE(t->MoveToFirstChild());
  ASSERT_TRUE(t->MoveToFirstChild());
  EXPECT_EQ(t->Title(), u"C");
  EXPECT_EQ(t->DescendantCount(), 0);  // a leaf; the cursor stays
  EXPECT_EQ(t->Title(), u"C");
  // Stored on entry C, not on the cursor: the test leaves C, comes back through D and B, and
  // expects to read 42 again.
  t->SetObjectNumber(42);
  ASSERT_TRUE(t->MoveToParent());
  EXPECT_EQ(t->Title(), u"B");
  ASSERT_TRUE(t->MoveToLastSibling());
  EXPECT_EQ(t->Title(), u"D");
  EXPECT_EQ(t->PageIndex(), -1);
  ASSERT_TRUE(t->MoveToPrevSibling());
  ASSERT_TRUE(t->MoveToFirstChild());
  EXPECT_EQ(t->GetObjectNumber(), 42);
  t->MoveToRoot();
  ASSERT_TRUE(t->MoveToFirstChild());
  ASSERT_TRUE(t->MoveToNextSibling());
  EXPECT_EQ(t->Title(), u"E");
  // A move that fails leaves the cursor where it was, which the title check after it confirms.
  EXPECT_FALSE(t->MoveToNextSibling());
  EXPECT_EQ(t->Title(), u"E");

  // Above the root there is no cursor: everything but MoveToRoot answers none.
  t->MoveToRoot();
  // Leaving the root upwards succeeds once and takes the cursor off the tree; the second try
  // fails.
  EXPECT_TRUE(t->MoveToParent());
  EXPECT_FALSE(t->MoveToParent());
  EXPECT_FALSE(t->MoveToFirstChild());
  EXPECT_FALSE(t->MoveToNextSibling());
  EXPECT_FALSE(t->MoveToPrevSibling());
  EXPECT_FALSE(t->MoveToLastSibling());
  EXPECT_EQ(t->ChildCount(), 0);
  EXPECT_EQ(t->DescendantCount(), 0);
  EXPECT_EQ(t->Title(), u"");
  EXPECT_EQ(t->PageIndex(), -1);
  // With no entry under the cursor the number has nowhere to go, so the read that follows gives 0
  // and not 7.
  t->SetObjectNumber(7);
  EXPECT_EQ(t->GetObjectNumber(), 0);
  t->MoveToRoot();
  EXPECT_EQ(t->ChildCount(), 2);
}

TEST(DocumentOutline, KeepsWhatIsSoundOfReadersThatMisbehave) {
  // No outline at all, and one whose move to the root fails: the root alone.
  {
    auto t = MakeRef<DocumentOutline>();
    t->Attach(MakeRef<OutlinedReader>(1, nullptr).get());
    EXPECT_EQ(t->ChildCount(), 0);
    auto table = MakeRef<TableOutline>(Nested());
    table->root_fails = true;
    EXPECT_EQ(Built(table)->ChildCount(), 0);
  }
  // An entry the reader no longer resolves stays, with no title and no page.
  {
    auto table = MakeRef<TableOutline>(Nested());
    // Entry 2 is B. Losing its item must not lose its place in the tree, so its child C is still
    // counted below.
    table->unresolved = {2};
    Ref<DocumentOutline> t = Built(table);
    EXPECT_EQ(t->DescendantCount(), 5);
    t->MoveToFirstChild();
    t->MoveToFirstChild();
    EXPECT_EQ(t->Title(), u"");
    EXPECT_EQ(t->PageIndex(), -1);
    EXPECT_EQ(t->ChildCount(), 1);
  }
  // Siblings that never end stop at the bound, with the cut said.
  {
    auto table = MakeRef<TableOutline>(std::vector<Entry>{{0, u"x", 0}, {0, u"y", 0}});
    table->cycle = true;
    Ref<DocumentOutline> t = Built(table);
    // The bound counts the root too, which leaves kMaxNodes - 1 entries below it. The run is long
    // but only one level deep, so only the length cut is reported.
    EXPECT_EQ(t->DescendantCount(), DocumentOutline::kMaxNodes - 1);
    EXPECT_TRUE(t->CutLong());
    EXPECT_FALSE(t->CutDeep());
  }
}

// Carries the outcome from the thread that calls Finished to the one in Wait. Both flags change
// under the mutex, so a waiter sees them together.
class Finish final : public JobListener {
 public:
  void Progress(int32_t) override {}
  void Finished(bool success) override {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    success_ = success;
    cv_.notify_all();
  }
  // False stands for a failed conversion as well as for one that has not finished within 120
  // seconds.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, 120s, [&] { return done_; });
    return done_ && success_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool success_ = false;
};

// Converts `reader` with its outline attached as the front ends do.
bool Convert(const Ref<OutlinedReader>& reader, const std::string& pdf, std::string* warning) {
  ConversionJob job;
  job.SetDestination(pdf);
  job.SetPageSource(MakeRef<PageSource>(reader));
  // The outline has to be on the job before Start. Any cut made to it is reported through
  // `warning`, not through the result of Convert.
  AttachOutline(reader.get(), "book.djvu", &job, warning);
  auto listener = MakeRef<Finish>();
  job.SetListener(listener);
  if (!job.Start()) return false;
  const bool ok = listener->Wait();
  // Finished is only a notification from the job, so the job itself is waited for too before it
  // goes out of scope and the caller opens the PDF.
  job.Wait();
  return ok;
}

// Pass null for `qpdf` to skip its listing, as the deep and wide tests do. The structural check of
// the file runs either way.
void ReadBack(const std::string& pdf, std::vector<Bookmark>* mutool, std::vector<Bookmark>* qpdf) {
  std::string error;
  EXPECT_TRUE(test::MutoolOutline(pdf, mutool, &error)) << error;
  if (qpdf) {
    EXPECT_TRUE(test::QpdfOutline(pdf, qpdf, &error)) << error;
  }
  ExpectQpdfClean(pdf);
}

TEST(DocumentOutline, DeepOutlineIsCutAt256LevelsAndSaysSo) {
  std::vector<Entry> entries;
  // Item i gets number i + 1 and names i as its parent, so the first hangs from the root and each
  // later one from the entry before it: one chain of 100 000 levels.
  for (int32_t i = 0; i < 100000; ++i) entries.push_back({i, u"L", 0});
  TempFile pdf("deep.pdf");
  std::string warning;
  auto reader = MakeRef<OutlinedReader>(1, MakeRef<TableOutline>(entries));
  ASSERT_TRUE(Convert(reader, pdf.path(), &warning));
  EXPECT_NE(warning.find("book.djvu"), std::string::npos) << warning;
  EXPECT_NE(warning.find("256 levels"), std::string::npos) << warning;
  // qpdf lists no more than 51 levels of an outline: MuPDF alone reads it all.
  std::vector<Bookmark> mutool;
  ReadBack(pdf.path(), &mutool, nullptr);
  int depth = 0;
  // Goes down by a pointer to the next list of children, ending at the first empty one. Each level
  // must hold a single bookmark, or front() would hide the others.
  for (const std::vector<Bookmark>* level = &mutool; !level->empty();
       level = &level->front().children) {
    ASSERT_EQ(level->size(), 1u);
    // The bookmark's own children are put into the expected value, so that each step compares just
    // the title and page.
    EXPECT_EQ(level->front(), (Bookmark{"L", 0, level->front().children}));
    ++depth;
  }
  EXPECT_EQ(depth, DocumentOutline::kMaxDepth);
}

TEST(DocumentOutline, WideOutlineKeepsEveryItem) {
  constexpr int32_t kItems = 100000;
  std::vector<Entry> entries;
  for (int32_t i = 0; i < kItems; ++i) {
    const std::string title = std::to_string(i);
    // Decimal digits are ASCII, so widening char by char gives correct UTF-16. Pages run 0, 1, 2,
    // 0 and so on, which makes a shifted destination show up.
    entries.push_back({0, std::u16string(title.begin(), title.end()), i % 3});
  }
  TempFile pdf("wide.pdf");
  std::string warning;
  auto reader = MakeRef<OutlinedReader>(3, MakeRef<TableOutline>(entries));
  ASSERT_TRUE(Convert(reader, pdf.path(), &warning));
  EXPECT_EQ(warning, "");
  std::vector<Bookmark> mutool;
  ReadBack(pdf.path(), &mutool, nullptr);
  ASSERT_EQ(mutool.size(), static_cast<size_t>(kItems));
  for (int32_t i = 0; i < kItems; ++i) {
    ASSERT_EQ(mutool[i], (Bookmark{std::to_string(i), i % 3, {}})) << i;
  }
}

TEST(DocumentOutline, StoppedConversionLeavesLaterItemsWithoutDestinations) {
  constexpr int32_t kPages = 8;
  std::vector<Entry> entries;
  // Entry 5 is the item for page 4, so the item for page 5 becomes its child while the other seven
  // stay at the top. The stop thus also meets a nested item.
  for (int32_t i = 0; i < kPages; ++i) entries.push_back({i == 5 ? 5 : 0, u"p", i});
  auto reader = MakeRef<OutlinedReader>(kPages, MakeRef<TableOutline>(entries));
  reader->BlockOn(4);
  TempFile pdf("stopped.pdf");
  ConversionJob job;
  job.SetDestination(pdf.path());
  job.SetPageSource(MakeRef<PageSource>(reader));
  std::string warning;
  AttachOutline(reader.get(), "book.djvu", &job, &warning);
  auto listener = MakeRef<Finish>();
  job.SetListener(listener);
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(reader->WaitBlocked());
  // Stop gets a thread of its own because the reader is still held on page 4, and this thread is
  // the one that must release it.
  std::thread stopper([&] { job.Stop(); });
  // Waits for the stop to register, for about 30 seconds at the least before giving up. Releasing
  // the page earlier could let the job write all 8 pages and leave nothing to test.
  for (int i = 0; i < 30000 && job.Running(); ++i) std::this_thread::sleep_for(1ms);
  reader->Unblock();
  stopper.join();
  // A stopped conversion still has to report success, since the pages written so far make a
  // complete PDF.
  ASSERT_TRUE(listener->Wait());
  const int32_t written = job.PagesWritten();
  ASSERT_LT(written, kPages);
  ASSERT_GT(written, 0);

  std::vector<Bookmark> mutool, qpdf;
  ReadBack(pdf.path(), &mutool, &qpdf);
  EXPECT_EQ(mutool, qpdf);
  std::vector<Bookmark> expected;
  for (int32_t i = 0; i < kPages; ++i) {
    // With 4 pages written, items 0 to 3 keep their pages and items 4 to 7 are expected with -1:
    // the titles stay, the destinations go.
    Bookmark b{"p", i < written ? i : -1, {}};
    if (i == 5) {
      // The last bookmark added at this point is the one for page 4, the parent given to item 5
      // above.
      expected.back().children.push_back(b);
    } else {
      expected.push_back(b);
    }
  }
  EXPECT_EQ(mutool, expected) << written << " pages written";
}

}  // namespace
}  // namespace zendry
