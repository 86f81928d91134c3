// The PDF outline byte for byte: numbering in preorder, the entries of each
// item in their order, destinations only to pages written, escaped titles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/pdf_outline_tree.h"
#include "pdf/pdf_writer.h"
#include "pdf_test_support.h"

namespace zendry {
namespace {

using namespace std::string_literals;
using testing_support::CountObjects;
using testing_support::ExpectQpdfClean;
using testing_support::ObjectText;
using testing_support::ReadFile;
using testing_support::TempFile;

// One outline entry as a test case writes it, with its subtree nested inside. `page` counts from
// 0, and the default -1 gives an item without a /Dest.
struct Item {
  std::u16string title;
  int32_t page = -1;
  std::vector<Item> children;
};

// A fixed tree behind the writer's cursor, as plain as it can be.
class FixedOutline final : public OutlineTree {
 public:
  explicit FixedOutline(const std::vector<Item>& items) {
    // The root must take index 0 before Add runs, because Add(0, ...) appends to nodes_[0].kids.
    // Its parent stays -1, which makes MoveToParent fail there.
    nodes_.push_back({});
    Add(0, items);
  }

  void MoveToRoot() override { at_ = 0; }
  bool MoveToParent() override { return Go(at_ >= 0 ? nodes_[at_].parent : -1); }
  bool MoveToFirstChild() override {
    return at_ >= 0 && !nodes_[at_].kids.empty() && Go(nodes_[at_].kids.front());
  }
  bool MoveToPrevSibling() override { return Go(Sibling(-1)); }
  bool MoveToNextSibling() override { return Go(Sibling(1)); }
  // The root is excluded because its parent, -1, would index outside nodes_. On an item that is
  // already last this succeeds and stays put.
  bool MoveToLastSibling() override {
    return at_ > 0 && Go(nodes_[nodes_[at_].parent].kids.back());
  }
  int32_t ChildCount() const override {
    return at_ >= 0 ? static_cast<int32_t>(nodes_[at_].kids.size()) : 0;
  }
  std::u16string Title() const override { return at_ > 0 ? nodes_[at_].title : u""; }
  int32_t PageIndex() const override { return at_ > 0 ? nodes_[at_].page : -1; }
  // Unlike Title and PageIndex, this serves the root too: the root becomes an object of its own,
  // number 5 in the test below.
  int32_t GetObjectNumber() const override { return at_ >= 0 ? nodes_[at_].object : 0; }
  void SetObjectNumber(int32_t number) override {
    if (at_ >= 0) nodes_[at_].object = number;
  }
  // Counts the items on all levels below the cursor by stepping onto each child and recursing, so
  // it cannot be const. `back` restores the cursor, which leaves the caller's position unchanged.
  // In the nested case the root gives 5: 1 + 3 for A and 1 + 0 for B.
  int32_t DescendantCount() override {
    if (at_ < 0) return 0;
    int32_t n = 0;
    // The loop binds this node's kids once, so moving at_ in the body does not change what is
    // iterated.
    for (int32_t kid : nodes_[at_].kids) {
      const int32_t back = at_;
      at_ = kid;
      n += 1 + DescendantCount();
      at_ = back;
    }
    return n;
  }

 private:
  struct Node {
    std::u16string title;
    int32_t page = -1;
    int32_t parent = -1;
    std::vector<int32_t> kids;
    int32_t object = 0;
  };
  // Stores the items in preorder: in the nested case A, A1, A1a, A2 and B get indices 1 to 5, and
  // the root's kids are {1, 5}. Links are indices because push_back may reallocate nodes_ and
  // invalidate references into it.
  void Add(int32_t parent, const std::vector<Item>& items) {
    for (const Item& item : items) {
      const auto index = static_cast<int32_t>(nodes_.size());
      nodes_.push_back({item.title, item.page, parent, {}, 0});
      nodes_[parent].kids.push_back(index);
      Add(index, item.children);
    }
  }
  // Index of the node `step` places along among its parent's kids, or -1 past either end and for
  // the root. With kids {1, 5} and the cursor on 5, step -1 gives 1 and step 1 gives -1.
  int32_t Sibling(int32_t step) const {
    if (at_ <= 0) return -1;
    const std::vector<int32_t>& run = nodes_[nodes_[at_].parent].kids;
    for (size_t i = 0; i < run.size(); ++i) {
      const auto to = static_cast<int64_t>(i) + step;
      if (run[i] == at_) return to >= 0 && to < static_cast<int64_t>(run.size()) ? run[to] : -1;
    }
    return -1;
  }
  // A negative target means there is no such node: the move fails and the cursor stays where it
  // was, so at_ remains a valid index.
  bool Go(int32_t to) {
    if (to < 0) return false;
    at_ = to;
    return true;
  }
  std::vector<Node> nodes_;
  int32_t at_ = 0;
};

// `body` must end with its own line break, since ">>" follows it directly.
std::string Obj(int number, const std::string& body) {
  return std::to_string(number) + " 0 obj\r\n<<\r\n" + body + ">>\r\nendobj\r\n";
}

// Objects 1 blend states, 2 and 3 the pages (612 × 792, 595.3 × 841.9), 4
// the page tree; the outline starts at 5.
TEST(PdfOutlineWriter, TreesBecomeTheExactObjects) {
  const std::string dest0 = "/Dest [2 0 R /XYZ 0 792 0.000]\r\n";
  const std::string dest1 = "/Dest [3 0 R /XYZ 0 842 0.000]\r\n";  // the top rounds up
  struct Case {
    const char* name;
    std::vector<Item> tree;
    std::vector<std::string> objects;  // from 5 on, the catalog last
  };
  // Titles are UTF-16BE after the bytes FE FF. The s suffix keeps the \x00 bytes, at which a plain
  // literal would end. Escaping works on bytes, not characters: U+010D is 01 0D, and its 0D comes
  // out as \r.
  const Case cases[] = {
      {"one item",
       {{u"T", 0, {}}},
       {Obj(5, "/Type /Outlines\r\n/Count 1\r\n/First 6 0 R\r\n/Last 6 0 R\r\n"),
        Obj(6, "/Title (\xFE\xFF\x00T)\r\n/Parent 5 0 R\r\n"s + dest0),
        Obj(7,
            "/Type /Catalog\r\n/Pages 4 0 R\r\n/Outlines 5 0 R\r\n/PageLayout /SinglePage\r\n")}},
      {"nested",
       {{u"A", 0, {{u"A1", 0, {{u"A1a", 1, {}}}}, {u"A2", -1, {}}}}, {u"B", 1, {}}},
       {Obj(5, "/Type /Outlines\r\n/Count 5\r\n/First 6 0 R\r\n/Last 10 0 R\r\n"),
        Obj(6,
            "/Title (\xFE\xFF\x00\x41)\r\n/Parent 5 0 R\r\n/Next 10 0 R\r\n/Count 3\r\n"s
            "/First 7 0 R\r\n/Last 9 0 R\r\n" +
                dest0),
        Obj(7,
            "/Title (\xFE\xFF\x00\x41\x00\x31)\r\n/Parent 6 0 R\r\n/Next 9 0 R\r\n"s
            "/Count 1\r\n/First 8 0 R\r\n/Last 8 0 R\r\n" +
                dest0),
        Obj(8, "/Title (\xFE\xFF\x00\x41\x00\x31\x00\x61)\r\n/Parent 7 0 R\r\n"s + dest1),
        Obj(9, "/Title (\xFE\xFF\x00\x41\x00\x32)\r\n/Parent 6 0 R\r\n/Prev 7 0 R\r\n"s),
        Obj(10, "/Title (\xFE\xFF\x00\x42)\r\n/Parent 5 0 R\r\n/Prev 6 0 R\r\n"s + dest1),
        Obj(11,
            "/Type /Catalog\r\n/Pages 4 0 R\r\n/Outlines 5 0 R\r\n/PageLayout /SinglePage\r\n")}},
      {"no items", {}, {Obj(5, "/Type /Catalog\r\n/Pages 4 0 R\r\n/PageLayout /SinglePage\r\n")}},
      // Page 2 and beyond were never written (a stopped conversion); -1 is none.
      {"titles and pages not written",
       {{u"a(b)\\", 2, {}}, {u"x\r\ny", 7, {}}, {u"\u010D\u65E5", -5, {}}, {u"", 1, {}}},
       {Obj(5, "/Type /Outlines\r\n/Count 4\r\n/First 6 0 R\r\n/Last 9 0 R\r\n"),
        Obj(6,
            "/Title (\xFE\xFF\x00\x61\x00\\(\x00\x62\x00\\)\x00\\\\)\r\n"s
            "/Parent 5 0 R\r\n/Next 7 0 R\r\n"),
        Obj(7,
            "/Title (\xFE\xFF\x00x\x00\\r\x00\\n\x00y)\r\n/Parent 5 0 R\r\n"s
            "/Prev 6 0 R\r\n/Next 8 0 R\r\n"),
        Obj(8,
            "/Title (\xFE\xFF\x01\\r\x65\xE5)\r\n/Parent 5 0 R\r\n/Prev 7 0 R\r\n"s
            "/Next 9 0 R\r\n"),
        Obj(9, "/Title (\xFE\xFF)\r\n/Parent 5 0 R\r\n/Prev 8 0 R\r\n"s + dest1),
        Obj(10,
            "/Type /Catalog\r\n/Pages 4 0 R\r\n/Outlines 5 0 R\r\n/PageLayout /SinglePage\r\n")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile out("outline.pdf");
    // A new tree for each case, so the object numbers kept in its nodes start at 0 again.
    auto outline = MakeRef<FixedOutline>(c.tree);
    {
      PdfWriter writer;
      writer.SetOutline(outline);
      ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
      ASSERT_TRUE(writer.BeginPage({0, 0, 612, 792}, {0, 0, 612, 792}));
      // No EndPage comes before this: the first page must still be written, as object 2.
      ASSERT_TRUE(writer.BeginPage({0, 0, 595.3, 841.9}, {0, 0, 595.3, 841.9}));
      writer.EndPage();
      ASSERT_TRUE(writer.Close()) << writer.LastError();
    }
    const std::string pdf = ReadFile(out.path());
    // The count also catches surplus objects, which the loop below would not visit.
    EXPECT_EQ(CountObjects(pdf), static_cast<int>(4 + c.objects.size()));
    for (size_t i = 0; i < c.objects.size(); ++i) {
      const int number = static_cast<int>(5 + i);
      EXPECT_EQ(ObjectText(pdf, number), c.objects[i]) << "object " << number;
    }
    // The catalog comes last, so its number is 5 without items and 11 in the nested case.
    EXPECT_NE(pdf.find("/Root " + std::to_string(4 + c.objects.size()) + " 0 R"),
              std::string::npos);
    ExpectQpdfClean(out.path());
  }
}

}  // namespace
}  // namespace zendry
