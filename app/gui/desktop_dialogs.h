// The desktop's file dialogs, message boxes and URL handlers.
#pragma once

#include "app/gui/user_dialogs.h"

namespace zendry {

// Keeps no state: each dialog is built on the stack for one call. The file and message boxes run a
// nested event loop until closed, so other events of the program can be handled before the call
// returns.
class DesktopDialogs final : public UserDialogs {
 public:
  QString OpenFileName(QWidget* parent, const QStringList& filters, int selected_filter,
                       const QString& start) override;
  QString SaveFileName(QWidget* parent, const QStringList& filters, int selected_filter,
                       const QString& default_suffix, const QString& start) override;
  // details may be empty, and the box then shows the question alone.
  bool AskYesNo(QWidget* parent, MessageIcon icon, const QString& caption, const QString& question,
                const QString& details) override;
  void Tell(QWidget* parent, MessageIcon icon, const QString& caption,
            const QString& text) override;
  void OpenUrl(const QUrl& url) override;
};

}  // namespace zendry
