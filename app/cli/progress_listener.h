// The command line's JobListener: a progress line on a terminal, warnings
// on stderr, and a wake-up for the main thread when the job ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/conversion_job.h"

namespace zendry {

// A status line on a terminal that several writers share: whoever prints a
// whole line clears it first, under its lock.
struct TerminalLine {
  std::mutex lock;
  bool open = false;
  // With the lock held.
  void Clear(std::FILE* out) {
    if (open) std::fputs("\r\033[K", out);
    open = false;
  }
};

class ProgressListener final : public JobListener {
 public:
  // Progress is drawn only when `show_progress`; warnings always go to
  // `out`, each line led by `lead`, clearing `line` when given (a batch's
  // display) under its lock.
  ProgressListener(std::FILE* out, int32_t page_count, bool show_progress,
                   std::string lead = "zendry-convert: ",
                   std::shared_ptr<TerminalLine> line = nullptr);

  void Progress(int32_t page) override;
  void Finished(bool success) override;
  void Warning(int32_t page, JobWarning kind, const std::string& text) override;

  // Waits until Finished has been reported or the timeout passes; true once finished.
  bool WaitFinished(std::chrono::milliseconds timeout);
  bool Succeeded();
  int32_t PagesDone();

 private:
  ~ProgressListener() override = default;
  void ClearLine();  // lock held

  std::FILE* out_;
  const std::string lead_;
  const std::shared_ptr<TerminalLine> shared_line_;
  const int32_t page_count_;
  const bool show_progress_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex lock_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
  bool success_ = false;
  bool line_open_ = false;
  int32_t pages_done_ = 0;
  // Layer warnings are said once per conversion, with every page at the end.
  std::map<std::string, std::vector<int32_t>> lost_layers_;
};

}  // namespace zendry
