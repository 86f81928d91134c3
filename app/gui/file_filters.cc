/*
 * Turns a '|'-separated table of descriptions and patterns into Qt name filters. Each pair has its
 * patterns cleaned and its description stripped of any list it already carries, then the two are
 * joined in Qt's form.
 */
#include "app/gui/file_filters.h"

namespace zendry {
namespace {

// "DjVu Files (*.djvu; *.djv)" gives "DjVu Files".
QString WithoutPatternList(QString description) {
  description = description.trimmed();
  if (description.endsWith(u')')) {
    const qsizetype open = description.lastIndexOf(u'(');
    if (open >= 0) description = description.left(open).trimmed();
  }
  return description;
}

QStringList Patterns(const QString& text) {
  QStringList patterns;
  for (QString pattern : text.split(u';', Qt::SkipEmptyParts)) {
    pattern = pattern.trimmed();
    // Qt splits a filter's list at blanks and ends it at ')'.
    pattern.remove(u' ');
    pattern.remove(u')');
    pattern.remove(u'(');
    // Qt matches "*.*" literally, which would hide names without a dot.
    if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
    if (!pattern.isEmpty() && !patterns.contains(pattern)) patterns << pattern;
  }
  return patterns;
}

}  // namespace

QStringList NameFiltersFrom(const QString& table_text) {
  const QStringList parts = table_text.split(u'|');
  QStringList filters;
  // "DjVu Files (*.djvu)|*.djvu;*.djv|" splits into three parts; the pair at 0 gives "DjVu Files
  // (*.djvu *.djv)", and the empty part at 2 has no partner, which ends the loop.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    const QStringList patterns = Patterns(parts[i + 1]);
    // A skipped pair takes no place in the result, so later filters move up by one.
    if (patterns.isEmpty()) continue;
    QString description = WithoutPatternList(parts[i]);
    if (description.isEmpty()) description = patterns.join(u' ');
    filters << description + QStringLiteral(" (") + patterns.join(u' ') + u')';
  }
  return filters;
}

}  // namespace zendry
