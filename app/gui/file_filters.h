// The file dialogs' filters as the string table holds them, pairs of a
// description and its patterns, every part ending in '|' ("PDF Files
// (*.pdf)|*.pdf|All Files (*.*)|*.*||"), turned into Qt's name filters.
#pragma once

#include <QString>
#include <QStringList>

namespace zendry {

// One "Description (*.a *.b)" per pair, up to the first empty description.
// The patterns in parentheses are the pair's own, space-separated as Qt
// reads them: a list the description already ends in is replaced, and
// "*.*" is "*", since on Linux a file name need not hold a dot. A pair
// without patterns is left out.
QStringList NameFiltersFrom(const QString& table_text);

}  // namespace zendry
