// Start-up of the desktop program: the settings and resource files, the
// main dialog with the command line's source, and the event loop until the
// dialog closes.
#pragma once

#include <QString>
#include <QStringList>

namespace zendry {

// The source path the command line names: the first argument after the
// program's own name, with double quotes trimmed from both ends; empty when
// there is none. Nothing else is parsed.
QString CommandLineSource(const QStringList& arguments);

// Runs the program in the application object made before it, with its
// arguments (program first). 0 once the dialog has closed; 1, with a line on
// stderr, when the dialog cannot be created.
int RunZendry(const QStringList& arguments);

}  // namespace zendry
