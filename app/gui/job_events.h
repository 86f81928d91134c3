// Carries a conversion's reports from the worker thread to the dialog. Each
// report is a queued signal, so the worker never waits for the UI thread
// (which may itself be waiting for the worker in Stop); each carries the
// number of the conversion it belongs to, so that reports still queued when
// that conversion was stopped are told apart and dropped.
#pragma once

#include <QObject>
#include <cstdint>

#include "app/gui/dialog_job.h"

namespace zendry {

class JobEvents final : public QObject, public DialogJobEvents {
  Q_OBJECT

 public:
  explicit JobEvents(int conversion) : conversion_(conversion) {}

  void Progress(int32_t pages_done) override;
  void Finished(bool success) override;

 signals:
  void ProgressReported(int conversion, int pages_done);
  void FinishReported(int conversion, bool success);

 private:
  const int conversion_;
};

}  // namespace zendry
