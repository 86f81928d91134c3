/*
 * Filters the events of a line edit so that dropped files replace its text. Drag events are
 * accepted or refused by the same test the drop itself uses, so the pointer's feedback agrees with
 * the outcome. Drag and drop events that are handled stop here, and the others go on to the edit.
 */
#include "app/gui/drop_target.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace zendry {
namespace {

QString LastLocalFile(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return {};
  const QList<QUrl> urls = mime->urls();
  for (auto it = urls.rbegin(); it != urls.rend(); ++it) {
    if (it->isLocalFile() && !it->toLocalFile().isEmpty()) return it->toLocalFile();
  }
  return {};
}

}  // namespace

FileDropTarget::FileDropTarget(QLineEdit* edit) : QObject(edit), edit_(edit) {
  edit->setAcceptDrops(true);
  edit->installEventFilter(this);
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != edit_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (LastLocalFile(drag->mimeData()).isEmpty()) {
        drag->ignore();
      } else {
        drag->acceptProposedAction();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QString path = LastLocalFile(drop->mimeData());
      if (path.isEmpty()) {
        drop->ignore();
        // Returning true even for a refused drop keeps the edit from inserting the dropped text
        // itself.
        return true;
      }
      drop->acceptProposedAction();
      // The text is set before the signal, so a slot that reads the edit finds the new path.
      edit_->setText(path);
      emit FileDropped(path);
      return true;
    }
    default: return false;
  }
}

}  // namespace zendry
