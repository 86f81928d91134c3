// A reader's outline held as a table, for readers that build it whole when
// asked: node 0 is the root (no item), a node's identifier is its index,
// so identifiers stay valid for as long as the outline lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sources/document_reader.h"

namespace zendry {

struct OutlineTableNode {
  int32_t parent = -1;
  int32_t position = 0;  // among the parent's children
  std::vector<int32_t> children;
  Ref<OutlineItem> item;  // the same object every time it is asked for
};

// An item with a fixed identifier, page and title; none when memory fails.
Ref<OutlineItem> MakeOutlineItem(int32_t id, int32_t page, std::u16string title);

// The cursor over `nodes`, whose links the caller made consistent.
Ref<ReaderOutline> MakeTableOutline(std::vector<OutlineTableNode> nodes);

}  // namespace zendry
