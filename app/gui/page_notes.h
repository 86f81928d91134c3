// What a finished conversion lost, page by page, said once at its end:
// pages with the same loss and reason share one line, and the list stays
// short however many pages a damaged document has.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace zendry {

class PageNotes {
 public:
  // page is zero-based; `what` says what became of it ("written blank"),
  // `reason` why.
  void Add(int32_t page, const QString& what, const QString& reason);
  bool Empty() const { return groups_.empty(); }
  // A heading and one line per loss, "Pages 3, 9: written blank (reason)";
  // empty when nothing was lost.
  QString Summary() const;

 private:
  using Key = std::pair<QString, QString>;  // what, reason
  std::map<Key, std::vector<int32_t>> groups_;
  std::vector<Key> order_;  // first seen first
};

}  // namespace zendry
