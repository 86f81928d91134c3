/*
 * Walks an outline stored as a flat vector, where nodes refer to each other by index. The cursor
 * is a single index: a move returns 0 after changing it, or 1 with the cursor left where it was.
 * The table is moved in and not changed afterwards, so items can be fetched by identifier without
 * disturbing the cursor. The links are followed unchecked and must be right from the start.
 */
#include "sources/table_outline.h"

#include <utility>

namespace zendry {
namespace {

class FixedItem final : public OutlineItem {
 public:
  FixedItem(int32_t id, int32_t page, std::u16string title)
      : id_(id), page_(page), title_(std::move(title)) {}
  int32_t PageIndex() const override { return page_; }
  int32_t Identifier() const override { return id_; }
  std::u16string Title() const override { return title_; }

 private:
  int32_t id_;
  int32_t page_;
  std::u16string title_;
};

class TableOutline final : public ReaderOutline {
 public:
  explicit TableOutline(std::vector<OutlineTableNode> nodes) : nodes_(std::move(nodes)) {}

  int32_t MoveToRoot() override {
    current_ = 0;
    return 0;
  }
  int32_t MoveToParent() override {
    const int32_t parent = Node().parent;
    if (parent < 0) return 1;
    current_ = parent;
    return 0;
  }
  int32_t HasNoChildren() override { return Node().children.empty() ? 1 : 0; }
  int32_t MoveToFirstChild() override {
    if (Node().children.empty()) return 1;
    current_ = Node().children.front();
    return 0;
  }
  int32_t MoveToNextSibling() override {
    // The node's own position finds its neighbour without a search: position 1 among 3 children
    // leads to children[2], and position 2 returns 1. The root has no siblings.
    const OutlineTableNode& node = Node();
    if (node.parent < 0) return 1;
    const std::vector<int32_t>& siblings = nodes_[static_cast<size_t>(node.parent)].children;
    const size_t next = static_cast<size_t>(node.position) + 1;
    if (next >= siblings.size()) return 1;
    current_ = siblings[next];
    return 0;
  }
  Ref<OutlineItem> CurrentItem() override { return Node().item; }
  Ref<OutlineItem> ItemById(int32_t identifier) override {
    // 0 is refused along with negative numbers because the root has no item.
    if (identifier <= 0 || static_cast<size_t>(identifier) >= nodes_.size()) return {};
    return nodes_[static_cast<size_t>(identifier)].item;
  }

 private:
  // Needs at least the root in the table, as current_ starts at 0.
  const OutlineTableNode& Node() const { return nodes_[static_cast<size_t>(current_)]; }

  std::vector<OutlineTableNode> nodes_;
  int32_t current_ = 0;
};

}  // namespace

Ref<OutlineItem> MakeOutlineItem(int32_t id, int32_t page, std::u16string title) {
  return MakeRef<FixedItem>(id, page, std::move(title));
}

Ref<ReaderOutline> MakeTableOutline(std::vector<OutlineTableNode> nodes) {
  return MakeRef<TableOutline>(std::move(nodes));
}

}  // namespace zendry
