// Lets files be dropped on a line edit: the edit takes the path of the last
// local file of the drop. Text and remote URLs are refused, also on an
// editable field, as a path field accepts nothing else.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QString>

namespace zendry {

class FileDropTarget final : public QObject {
  Q_OBJECT

 public:
  // Watches edit, which owns the target.
  explicit FileDropTarget(QLineEdit* edit);

 signals:
  // After the edit's text became `path`.
  void FileDropped(const QString& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* edit_;
};

}  // namespace zendry
