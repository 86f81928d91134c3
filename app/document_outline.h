// The program's own copy of a source document's outline: the tree the PDF
// writer walks at Close, built from the reader's outline before the
// conversion starts and not touched by the conversion meanwhile. Nodes keep
// only the reader's identifiers; titles and pages are asked of the reader
// each time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/pdf_outline_tree.h"
#include "sources/document_reader.h"

namespace zendry {

class DocumentOutline final : public OutlineTree {
 public:
  // Levels below the root that are kept; deeper entries are left out.
  static constexpr int32_t kMaxDepth = 256;
  // Entries kept in all; bounds a reader whose siblings never end.
  static constexpr int32_t kMaxNodes = int32_t{1} << 20;

  // Replaces the tree with the reader's outline and puts the cursor on the
  // root; the root alone when the reader has none or it cannot be walked.
  void Attach(DocumentReader* reader);
  // After Attach: whether entries were left out for nesting deeper than
  // kMaxDepth, and whether for coming past kMaxNodes.
  bool CutDeep() const { return cut_deep_; }
  bool CutLong() const { return cut_long_; }

  void MoveToRoot() override;
  // From the root the cursor goes to none; false only without a cursor.
  bool MoveToParent() override;
  bool MoveToFirstChild() override;
  bool MoveToPrevSibling() override;
  bool MoveToNextSibling() override;
  bool MoveToLastSibling() override;
  int32_t ChildCount() const override;
  // Empty, and −1, without an outline, a cursor or an entry the reader resolves.
  std::u16string Title() const override;
  int32_t PageIndex() const override;
  // 0, and ignored, without an outline or a cursor.
  int32_t GetObjectNumber() const override;
  void SetObjectNumber(int32_t number) override;
  // Counted once when the tree is built: constant time, the cursor unmoved.
  int32_t DescendantCount() override;

 private:
  struct Node {
    int32_t identifier = -1;  // the reader's; −1 for the root
    int32_t object = 0;
    int32_t parent = -1;
    int32_t position = 0;  // among the parent's children
    int32_t descendants = 0;
    std::vector<int32_t> children;
  };
  static constexpr int32_t kNone = -1;

  void Load(ReaderOutline& reader);
  int32_t Add(int32_t parent, int32_t identifier);
  const Node* Cursor() const;
  // The cursor's sibling `offset` places away, or kNone.
  int32_t Sibling(int32_t offset) const;
  Ref<OutlineItem> Item() const;

  Ref<ReaderOutline> reader_;
  // Node 0 is the root, and a node's children come after it: a flat table,
  // so that no depth of tree costs a recursive delete.
  std::vector<Node> nodes_{Node{}};
  int32_t cursor_ = 0;
  bool cut_deep_ = false;
  bool cut_long_ = false;
};

}  // namespace zendry
