/*
 * Works out a PDF path from the source path's text alone, and compares two paths by asking the
 * file system what they refer to.
 */
#include "app/gui/destination_path.h"

#include <sys/stat.h>

#include <QFile>

namespace zendry {

QString DeriveDestination(const QString& source, const QString& current) {
  // Without a '/', lastIndexOf gives -1 and the name starts at 0. For "/a.b/report" the name
  // starts at 5 and the last dot is at 2, so current is returned.
  const qsizetype name_start = source.lastIndexOf(u'/') + 1;
  const qsizetype dot = source.lastIndexOf(u'.');
  if (dot < name_start) return current;
  return source.left(dot + 1) + QStringLiteral("pdf");
}

bool IsSameFile(const QString& a, const QString& b) {
  struct stat sa, sb;
  // A path that cannot be examined, such as a destination not yet written, matches nothing, not
  // even itself.
  if (stat(QFile::encodeName(a).constData(), &sa) != 0 ||
      stat(QFile::encodeName(b).constData(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace zendry
