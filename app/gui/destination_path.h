// What the dialog makes of the paths in its two fields.
#pragma once

#include <QString>

namespace zendry {

// The PDF beside source: up to and including the last '.' of its file name,
// then "pdf". Only a dot in the file name counts ("/a.b/report" has no
// extension), and a source without one leaves `current` as it is.
QString DeriveDestination(const QString& source, const QString& current);

// True when both name one existing file, whatever links lead to it.
bool IsSameFile(const QString& a, const QString& b);

}  // namespace zendry
