/*
 * Turns the worker's calls into signals, each stamped with its conversion's number.
 */
#include "app/gui/job_events.h"

namespace zendry {

void JobEvents::Progress(int32_t pages_done) {
  emit ProgressReported(conversion_, pages_done);
}

void JobEvents::Finished(bool success) {
  emit FinishReported(conversion_, success);
}

}  // namespace zendry
