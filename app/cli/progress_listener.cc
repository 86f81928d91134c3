/*
 * Turns the callbacks of a running conversion into terminal output and lets another thread wait
 * for the end. Progress redraws one bar in place, Warning wipes that bar and prints whole lines,
 * and Finished closes the bar, lists the layer warnings that came up more than once, then wakes
 * WaitFinished. One mutex guards the page count, the bar's state and the result; a shared
 * TerminalLine's lock is taken second, inside that mutex.
 */
#include "app/cli/progress_listener.h"

namespace zendry {

ProgressListener::ProgressListener(std::FILE* out, int32_t page_count, bool show_progress,
                                   std::string lead, std::shared_ptr<TerminalLine> line)
    : out_(out),
      lead_(std::move(lead)),
      shared_line_(std::move(line)),
      page_count_(page_count),
      show_progress_(show_progress),
      start_(std::chrono::steady_clock::now()) {}

void ProgressListener::ClearLine() {
  if (line_open_) {
    std::fputs("\r\033[K", out_);
    line_open_ = false;
  }
}

void ProgressListener::Progress(int32_t page) {
  std::lock_guard<std::mutex> hold(lock_);
  // Counted before the return below, so PagesDone is right even when no bar is drawn.
  pages_done_ = page + 1;
  if (!show_progress_) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? pages_done_ / seconds : 0;
  constexpr int kBarWidth = 30;
  // Multiplied before dividing, and in 64 bits: 7 pages of 40 give 210 / 40, so 5 of the 30 cells
  // fill. A page count of 0 leaves the bar empty.
  const int filled =
      page_count_ > 0 ? static_cast<int>(int64_t{kBarWidth} * pages_done_ / page_count_) : 0;
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  std::fprintf(out_, "\r[%s] page %d of %d  %.1f pages/s", bar, pages_done_, page_count_, rate);
  std::fflush(out_);
  line_open_ = true;
}

void ProgressListener::Finished(bool success) {
  std::lock_guard<std::mutex> hold(lock_);
  // The newline keeps the last bar on screen, where ClearLine would wipe it.
  if (line_open_) {
    std::fputc('\n', out_);
    line_open_ = false;
  }
  for (const auto& [text, pages] : lost_layers_) {
    // Warning has already told of a text met on one page. One met on pages 2, 5 and 8, counted
    // from 0, ends as "on 3 pages: 3, 6, 9".
    if (pages.size() < 2) continue;
    std::string list;
    for (size_t i = 0; i < pages.size() && i < 10; ++i) {
      list += (i ? ", " : "") + std::to_string(pages[i] + 1);
    }
    if (pages.size() > 10) list += ", ...";
    std::unique_lock<std::mutex> shared;
    if (shared_line_) {
      shared = std::unique_lock<std::mutex>(shared_line_->lock);
      shared_line_->Clear(out_);
    }
    std::fprintf(out_, "%swarning: not encoded, %s on %zu pages: %s\n", lead_.c_str(), text.c_str(),
                 pages.size(), list.c_str());
  }
  finished_ = true;
  success_ = success;
  finished_cv_.notify_all();
}

void ProgressListener::Warning(int32_t page, JobWarning kind, const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  if (kind == JobWarning::kLayerNotPlaced) {
    std::vector<int32_t>& pages = lost_layers_[text];
    pages.push_back(page);
    // Only a text's first page prints at once; later ones are kept for Finished to list.
    if (pages.size() > 1) return;
  }
  ClearLine();
  std::unique_lock<std::mutex> shared;
  if (shared_line_) {
    shared = std::unique_lock<std::mutex>(shared_line_->lock);
    shared_line_->Clear(out_);
  }
  const char* lead = lead_.c_str();
  if (kind == JobWarning::kPageUnreadable) {
    std::fprintf(out_, "%swarning: page %d: %s (written blank)\n", lead, page + 1, text.c_str());
  } else if (kind == JobWarning::kPageRefused) {
    std::fprintf(out_,
                 "%swarning: page %d: %s (written blank; --max-page-megapixels "
                 "sets the limit)\n",
                 lead, page + 1, text.c_str());
  } else if (kind == JobWarning::kLayersSplit) {
    std::fprintf(out_, "%swarning: page %d: %s (its layers split from the render)\n", lead,
                 page + 1, text.c_str());
  } else {
    std::fprintf(out_, "%swarning: not encoded, %s (first on page %d)\n", lead, text.c_str(),
                 page + 1);
  }
  std::fflush(out_);
}

bool ProgressListener::WaitFinished(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  // The predicate covers a Finished that came before the wait, and wake-ups without cause.
  return finished_cv_.wait_for(hold, timeout, [this] { return finished_; });
}

bool ProgressListener::Succeeded() {
  std::lock_guard<std::mutex> hold(lock_);
  return success_;
}

int32_t ProgressListener::PagesDone() {
  std::lock_guard<std::mutex> hold(lock_);
  return pages_done_;
}

}  // namespace zendry
