// The URL is handed to the desktop as a URL, never through a shell, so no
// character of a file name can become part of a command.
#include "app/gui/desktop_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace zendry {
namespace {

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation: return QMessageBox::Information;
    case MessageIcon::kWarning: return QMessageBox::Warning;
    case MessageIcon::kError: return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

// The part both file dialogs share; the caller sets the accept and file modes first. It blocks in
// exec() and returns an empty string when the user cancels, so callers test for empty rather than
// for a separate flag.
QString RunFileDialog(QFileDialog* dialog, const QStringList& filters, int selected_filter,
                      const QString& start) {
  dialog->setNameFilters(filters);
  // The index counts from 0 in filters; one outside the list, such as -1, leaves the dialog's own
  // choice of filter.
  if (selected_filter >= 0 && selected_filter < filters.size()) {
    dialog->selectNameFilter(filters[selected_filter]);
  }
  if (!start.isEmpty()) dialog->selectFile(start);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  // selectedFiles() returns a temporary list, so the path has to be copied out by value, as the
  // QString return type does here.
  return dialog->selectedFiles().constFirst();
}

}  // namespace

QString DesktopDialogs::OpenFileName(QWidget* parent, const QStringList& filters,
                                     int selected_filter, const QString& start) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  return RunFileDialog(&dialog, filters, selected_filter, start);
}

QString DesktopDialogs::SaveFileName(QWidget* parent, const QStringList& filters,
                                     int selected_filter, const QString& default_suffix,
                                     const QString& start) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // AnyFile lets the user name a file that does not exist yet, which ExistingFile would refuse.
  dialog.setFileMode(QFileDialog::AnyFile);
  // Used only when the typed name has no suffix: with "pdf", "report" comes back as "report.pdf".
  dialog.setDefaultSuffix(default_suffix);
  return RunFileDialog(&dialog, filters, selected_filter, start);
}

bool DesktopDialogs::AskYesNo(QWidget* parent, MessageIcon icon, const QString& caption,
                              const QString& question, const QString& details) {
  QMessageBox box(BoxIcon(icon), caption, question, QMessageBox::Yes | QMessageBox::No, parent);
  // Paths and the engine's reasons are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  // Pressing Enter answers Yes, so a question has to be worded with Yes as the ordinary answer.
  box.setDefaultButton(QMessageBox::Yes);
  if (!details.isEmpty()) box.setInformativeText(details);
  // Whatever closes the box other than Yes, Escape included, counts as No.
  return box.exec() == QMessageBox::Yes;
}

void DesktopDialogs::Tell(QWidget* parent, MessageIcon icon, const QString& caption,
                          const QString& text) {
  QMessageBox box(BoxIcon(icon), caption, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void DesktopDialogs::OpenUrl(const QUrl& url) {
  QDesktopServices::openUrl(url);
}

}  // namespace zendry
