// The reader's outline is walked with its own cursor, one loop and an
// explicit stack of levels: its depth is the file's to choose. A sibling run
// ends where the reader's next-sibling leaves the current entry the same
// object, as readers signal the end of a run. Descendant counts are summed
// once, children before parents, so the writer's count per item costs
// nothing and the whole outline is linear in its entries.
#include "app/document_outline.h"

#include <utility>

namespace zendry {

void DocumentOutline::Attach(DocumentReader* reader) {
  reader_.reset();
  nodes_.assign(1, Node{});
  cursor_ = 0;
  cut_deep_ = false;
  cut_long_ = false;
  if (!reader) return;
  Ref<ReaderOutline> outline = reader->Outline();
  if (!outline || outline->MoveToRoot() != 0) return;
  Load(*outline);
  for (size_t i = nodes_.size() - 1; i > 0; --i) {
    nodes_[nodes_[i].parent].descendants += nodes_[i].descendants + 1;
  }
  reader_ = std::move(outline);
}

void DocumentOutline::Load(ReaderOutline& reader) {
  if (reader.HasNoChildren() != 0 || reader.MoveToFirstChild() != 0) return;
  struct Level {
    int32_t parent;
    Ref<OutlineItem> previous;  // the entry last added at this level
  };
  std::vector<Level> levels{{0, {}}};
  while (!levels.empty()) {
    Level& level = levels.back();
    Ref<OutlineItem> item = reader.CurrentItem();
    const bool full = nodes_.size() >= static_cast<size_t>(kMaxNodes);
    if (!item || item == level.previous || full) {
      cut_long_ = cut_long_ || (full && item && item != level.previous);
      levels.pop_back();
      if (levels.empty()) break;
      // Back on the entry this run hangs from; its own run goes on.
      reader.MoveToParent();
      reader.MoveToNextSibling();
      continue;
    }
    const int32_t node = Add(level.parent, item->Identifier());
    level.previous = std::move(item);
    if (reader.HasNoChildren() == 0) {
      if (levels.size() >= static_cast<size_t>(kMaxDepth)) {
        cut_deep_ = true;
      } else if (reader.MoveToFirstChild() == 0) {
        levels.push_back({node, {}});  // `level` dangles from here
        continue;
      }
    }
    reader.MoveToNextSibling();
  }
}

int32_t DocumentOutline::Add(int32_t parent, int32_t identifier) {
  const auto index = static_cast<int32_t>(nodes_.size());
  Node node;
  node.identifier = identifier;
  node.parent = parent;
  node.position = static_cast<int32_t>(nodes_[parent].children.size());
  nodes_[parent].children.push_back(index);
  nodes_.push_back(std::move(node));
  return index;
}

const DocumentOutline::Node* DocumentOutline::Cursor() const {
  return cursor_ == kNone ? nullptr : &nodes_[cursor_];
}

int32_t DocumentOutline::Sibling(int32_t offset) const {
  const Node* node = Cursor();
  if (!node || node->parent == kNone) return kNone;
  const std::vector<int32_t>& run = nodes_[node->parent].children;
  const int64_t at = int64_t{node->position} + offset;
  if (at < 0 || at >= static_cast<int64_t>(run.size())) return kNone;
  return run[static_cast<size_t>(at)];
}

Ref<OutlineItem> DocumentOutline::Item() const {
  const Node* node = Cursor();
  if (!reader_ || !node || node->identifier == -1) return {};
  return reader_->ItemById(node->identifier);
}

void DocumentOutline::MoveToRoot() {
  cursor_ = 0;
}

bool DocumentOutline::MoveToParent() {
  const Node* node = Cursor();
  if (!node) return false;
  cursor_ = node->parent;
  return true;
}

bool DocumentOutline::MoveToFirstChild() {
  const Node* node = Cursor();
  if (!node || node->children.empty()) return false;
  cursor_ = node->children.front();
  return true;
}

bool DocumentOutline::MoveToPrevSibling() {
  const int32_t to = Sibling(-1);
  if (to == kNone) return false;
  cursor_ = to;
  return true;
}

bool DocumentOutline::MoveToNextSibling() {
  const int32_t to = Sibling(1);
  if (to == kNone) return false;
  cursor_ = to;
  return true;
}

bool DocumentOutline::MoveToLastSibling() {
  const Node* node = Cursor();
  if (!node || node->parent == kNone) return false;
  cursor_ = nodes_[node->parent].children.back();
  return true;
}

int32_t DocumentOutline::ChildCount() const {
  const Node* node = Cursor();
  return node ? static_cast<int32_t>(node->children.size()) : 0;
}

std::u16string DocumentOutline::Title() const {
  const Ref<OutlineItem> item = Item();
  return item ? item->Title() : std::u16string();
}

int32_t DocumentOutline::PageIndex() const {
  const Ref<OutlineItem> item = Item();
  return item ? item->PageIndex() : -1;
}

int32_t DocumentOutline::GetObjectNumber() const {
  const Node* node = Cursor();
  return reader_ && node ? node->object : 0;
}

void DocumentOutline::SetObjectNumber(int32_t number) {
  if (reader_ && cursor_ != kNone) nodes_[cursor_].object = number;
}

int32_t DocumentOutline::DescendantCount() {
  const Node* node = Cursor();
  return node ? node->descendants : 0;
}

}  // namespace zendry
