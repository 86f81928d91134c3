/*
 * Takes a source path from the arguments and runs the main dialog on it. Resources are loaded
 * before the dialog is built from them, and the source is set before it is shown.
 */
#include "app/gui/startup.h"

#include <QApplication>
#include <cstdio>
#include <memory>

#include "app/gui/desktop_dialogs.h"
#include "app/gui/main_dialog.h"
#include "app/resources/data_files.h"
#include "app/resources/resource_file.h"
#include "app/resources/startup_resources.h"

namespace zendry {

QString CommandLineSource(const QStringList& arguments) {
  if (arguments.size() < 2) return {};
  QString path = arguments[1];
  while (path.startsWith(u'"')) path.remove(0, 1);
  while (path.endsWith(u'"')) path.chop(1);
  return path;
}

int RunZendry(const QStringList& arguments) {
  // Missing or unreadable files leave the built-in texts and dialog in force.
  ResourceFile resources;
  LoadStartupResources(DataFileFolders(), &resources);

  // Declared before the dialog, like resources, so that both are destroyed after it; the dialog
  // needs them to outlive it.
  DesktopDialogs dialogs;
  std::unique_ptr<MainDialog> dialog = MainDialog::Create(resources, &dialogs);
  if (!dialog) {
    std::fputs("zendry: the main dialog cannot be created\n", stderr);
    return 1;
  }
  dialog->SetSourceRequest(CommandLineSource(arguments));
  dialog->show();
  return QApplication::exec();
}

}  // namespace zendry
