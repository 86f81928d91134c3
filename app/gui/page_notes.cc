/*
 * Groups pages by what was lost and why, then words the groups as a short text. Add appends each
 * page to its pair's list and notes a new pair in order_, because the map sorts by text and
 * forgets arrival order. Summary walks order_ and looks each pair up with at(), so the two must
 * hold the same keys.
 */
#include "app/gui/page_notes.h"

#include <QStringList>

namespace zendry {
namespace {

constexpr size_t kMaxLines = 10;
constexpr size_t kMaxPagesPerLine = 10;

QString PageList(const std::vector<int32_t>& pages) {
  QStringList numbers;
  for (size_t i = 0; i < pages.size() && i < kMaxPagesPerLine; ++i) {
    // Widened before adding one, so the largest page index cannot overflow.
    numbers << QString::number(int64_t{pages[i]} + 1);
  }
  QString list = (pages.size() == 1 ? QStringLiteral("Page ") : QStringLiteral("Pages ")) +
                 numbers.join(QStringLiteral(", "));
  if (pages.size() > kMaxPagesPerLine) {
    // Twelve pages list ten numbers, then " and 2 more".
    list += QStringLiteral(" and %1 more").arg(pages.size() - kMaxPagesPerLine);
  }
  return list;
}

}  // namespace

void PageNotes::Add(int32_t page, const QString& what, const QString& reason) {
  Key key{what, reason};
  auto [it, added] = groups_.try_emplace(key);
  // try_emplace copied the key, so it is still whole to move here.
  if (added) order_.push_back(std::move(key));
  it->second.push_back(page);
}

QString PageNotes::Summary() const {
  if (groups_.empty()) return {};
  QStringList lines{QStringLiteral("Not every page could be converted in full:")};
  for (size_t i = 0; i < order_.size() && i < kMaxLines; ++i) {
    const Key& key = order_[i];
    QString line = PageList(groups_.at(key)) + QStringLiteral(": ") + key.first;
    if (!key.second.isEmpty()) line += QStringLiteral(" (") + key.second + u')';
    lines << line;
  }
  if (order_.size() > kMaxLines) {
    lines << QStringLiteral("and %1 more notes").arg(order_.size() - kMaxLines);
  }
  return lines.join(u'\n');
}

}  // namespace zendry
