// Everything the main dialog asks of the user or hands to the desktop goes
// through this seam: file dialogs, message boxes and opening URLs. The
// program uses the desktop's (desktop_dialogs.h); tests put in their own
// answers, so that no test waits on a modal window.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace zendry {

enum class MessageIcon { kInformation, kWarning, kError };

class UserDialogs {
 public:
  virtual ~UserDialogs() = default;

  // A file to read, chosen among existing ones; empty when cancelled.
  // `start` is a path to begin at, possibly empty.
  virtual QString OpenFileName(QWidget* parent, const QStringList& filters, int selected_filter,
                               const QString& start) = 0;
  // A file to write; `default_suffix` is added to a name without one, and
  // replacing an existing file is confirmed there. Empty when cancelled.
  virtual QString SaveFileName(QWidget* parent, const QStringList& filters, int selected_filter,
                               const QString& default_suffix, const QString& start) = 0;
  // Yes or No; `details` (possibly empty) is shown below the question.
  virtual bool AskYesNo(QWidget* parent, MessageIcon icon, const QString& caption,
                        const QString& question, const QString& details) = 0;
  // A message with an OK button.
  virtual void Tell(QWidget* parent, MessageIcon icon, const QString& caption,
                    const QString& text) = 0;
  // Opens url with the desktop's handler for it.
  virtual void OpenUrl(const QUrl& url) = 0;
};

}  // namespace zendry
