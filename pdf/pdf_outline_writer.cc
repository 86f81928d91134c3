// The PDF outline (bookmarks), written at Close from the tree the
// conversion was given. Items name their parent, siblings and children, yet
// objects are written strictly forward: so every item is first numbered in
// preorder, the number stored in its node, and then written in the same
// order with nothing between them (ISO 32000-1, 12.3.3).
//
// Both passes are loops over the tree's cursor, never recursion: the tree
// comes from a file, whose depth and width are its own to choose.
#include <cmath>
#include <string>
#include <vector>

#include "pdf/pdf_document.h"
#include "pdf/pdf_page_units.h"

namespace zendry {
namespace {

// Puts the cursor on every node below its own, in preorder: enter() before
// the node's children, leave() after them. Ends where it began.
template <typename Enter, typename Leave>
void WalkBelow(OutlineTree& tree, Enter enter, Leave leave) {
  if (!tree.MoveToFirstChild()) return;
  int64_t depth = 1;
  for (;;) {
    enter();
    if (tree.MoveToFirstChild()) {
      ++depth;
      continue;
    }
    leave();
    while (!tree.MoveToNextSibling()) {
      tree.MoveToParent();
      if (--depth == 0) return;
      leave();
    }
  }
}

}  // namespace

int32_t PdfDocument::WriteOutlines() {
  if (!outline_) return kNoObject;
  OutlineTree& tree = *outline_;
  tree.MoveToRoot();
  if (tree.ChildCount() == 0) return kNoObject;

  const int32_t root = file_.BeginObject();
  file_.BeginDictionary();
  int32_t counter = root + 1;
  WalkBelow(
      tree, [&] { tree.SetObjectNumber(counter++); }, [] {});
  file_.WriteEntry("Type", "/Outlines");
  file_.WriteIntegerEntry("Count", tree.DescendantCount());
  tree.MoveToFirstChild();
  file_.WriteReferenceEntry("First", tree.GetObjectNumber());
  tree.MoveToLastSibling();
  file_.WriteReferenceEntry("Last", tree.GetObjectNumber());
  tree.MoveToParent();
  file_.EndDictionary();
  file_.EndObject();

  std::vector<int32_t> parents{root};
  WalkBelow(
      tree,
      [&] {
        WriteOutlineItem(parents.back());
        parents.push_back(tree.GetObjectNumber());
      },
      [&] { parents.pop_back(); });
  return root;
}

void PdfDocument::WriteOutlineItem(int32_t parent_index) {
  OutlineTree& tree = *outline_;
  const int32_t index = file_.BeginObject();
  // References to this item were written from the number; a tree whose
  // walk changed between the passes would leave them pointing elsewhere.
  if (index != tree.GetObjectNumber()) {
    file_.Fail({WriteOperation::kInternal, 0, "internal error: outline items out of order"});
  }
  file_.BeginDictionary();
  file_.WriteTextEntry("Title", tree.Title());
  file_.WriteReferenceEntry("Parent", parent_index);
  if (tree.MoveToPrevSibling()) {
    file_.WriteReferenceEntry("Prev", tree.GetObjectNumber());
    tree.MoveToNextSibling();
  }
  if (tree.MoveToNextSibling()) {
    file_.WriteReferenceEntry("Next", tree.GetObjectNumber());
    tree.MoveToPrevSibling();
  }
  // Positive: every item shows open, counting all levels below it.
  if (const int32_t n = tree.DescendantCount(); n != 0) file_.WriteIntegerEntry("Count", n);
  if (tree.ChildCount() != 0) {
    tree.MoveToFirstChild();
    file_.WriteReferenceEntry("First", tree.GetObjectNumber());
    tree.MoveToLastSibling();
    file_.WriteReferenceEntry("Last", tree.GetObjectNumber());
    tree.MoveToParent();
  }
  // A page past those written (a stopped conversion) or none: no /Dest.
  if (const std::string dest = OutlineDestination(tree.PageIndex()); !dest.empty()) {
    file_.WriteEntry("Dest", dest);
  }
  file_.EndDictionary();
  file_.EndObject();
}

std::string PdfDocument::OutlineDestination(int32_t page) const {
  if (page < 0 || static_cast<size_t>(page) >= page_list_.size()) return {};
  // The MediaBox's top as written; a fractional one rounds up, so the view
  // starts at the page's very edge.
  const PageRecord& record = page_list_[static_cast<size_t>(page)];
  const double top = std::ceil(InUnits(record.media.y1, record.user_unit));
  const int32_t params[4] = {0, static_cast<int32_t>(top), 0, 0};
  return FormatDestination(page, kDestXyz, params, 0);
}

}  // namespace zendry
