// The program's only window: a source document, a destination PDF, and
// Convert, which turns into Stop while a conversion runs. Its widgets come
// from dialog template 203 (template_widgets.h); its texts from the
// resource file's selected language, else the built-in table.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>

#include "app/gui/dialog_job.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace zendry {

class JobEvents;
class ResourceFile;
class UserDialogs;

class MainDialog final : public QWidget {
  Q_OBJECT

 public:
  // The dialog built from the resource file's template 203, or the built-in
  // one when that lacks the source and destination edits or the Convert
  // button; none when neither can be had. resources and dialogs must
  // outlive it; job is made when none is given.
  static std::unique_ptr<MainDialog> Create(const ResourceFile& resources, UserDialogs* dialogs,
                                            std::unique_ptr<DialogJob> job = nullptr);
  // Stops a running conversion and waits for it.
  ~MainDialog() override;

  // The set-source request: a path that is not empty becomes the source and
  // the destination is derived from it.
  void SetSourceRequest(const QString& path);

  // The widget of template item id; null when the template has none.
  QWidget* Control(uint32_t id) const;
  bool Converting() const { return converting_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  enum class Ending { kSucceeded, kFailed, kStopped };

  MainDialog(const ResourceFile& resources, UserDialogs* dialogs, std::unique_ptr<DialogJob> job);
  void Initialise();
  QString Text(uint32_t id) const;
  void SetSource(const QString& path);
  void DeriveDestinationField();
  bool BrowseSource();
  void BrowseDestination();
  void ConvertOrStop();
  void StartConversion();
  void StopConversion();
  void OnProgress(int conversion, int pages_done);
  void OnFinished(int conversion, bool success);
  void EndConversion(Ending ending);
  void ShowConverting(bool converting);

  const ResourceFile& resources_;
  UserDialogs* const dialogs_;
  std::map<uint32_t, QWidget*> controls_;
  QLineEdit* source_ = nullptr;
  QLineEdit* destination_ = nullptr;
  QPushButton* convert_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* link_ = nullptr;
  bool converting_ = false;
  // Numbers conversions; reports carrying another number are stale.
  int conversion_ = 0;
  QString converting_to_;
  // Declared after the events so that it is destroyed, and its worker
  // waited for, before they are.
  std::unique_ptr<JobEvents> events_;
  std::unique_ptr<DialogJob> job_;
};

}  // namespace zendry
