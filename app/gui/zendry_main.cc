// zendry: the desktop dialog.
#include <QApplication>
#include <QIcon>

#include "app/gui/startup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zendry"));
  // Lets Wayland compositors match the window with zendry.desktop and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("zendry"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/zendry/zendry.png")));
  return zendry::RunZendry(QApplication::arguments());
}
