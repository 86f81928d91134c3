// The bytes that every page pipeline of one command may hold at once, so
// that files converted side by side keep the promise one file keeps.
//
// What is hard is progress: a page that does not fit waits for others to
// give bytes back, but the pages after a pipeline's head cannot give theirs
// back before the head is handed out. So a head may go over the budget,
// with the one overdraft there is: across the whole command a single page
// at a time runs beyond it, and the peak stays within the budget plus one
// page. Pipelines wait under the budget's one lock, so that bytes given
// back by any of them wake the pages of all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/ref_counted.h"

namespace zendry {

class MemoryBudget final : public RefCounted {
 public:
  // `bytes` below 1 count as 1.
  explicit MemoryBudget(int64_t bytes);

  // The lock every pipeline on this budget takes for its own state too, and
  // the signal it waits on; whoever changes what a waiter asks about
  // notifies all.
  std::mutex& Lock() const { return lock_; }
  std::condition_variable& Changed() const { return changed_; }

  // The calls below are made with Lock() held.
  // Whether `more` bytes fit beside what is held.
  bool Fits(int64_t more) const { return held_ + more <= bytes_; }
  // Takes the overdraft; false when another page holds it.
  bool TakeOverdraft();
  void ReturnOverdraft() { overdrawn_ = false; }
  // Changes what is held by `delta` bytes (negative to give back), whether
  // or not that fits: the caller has checked what must be.
  void Add(int64_t delta);

  // For tests, without the lock: what is held now, the most held at once,
  // and whether the overdraft is out.
  int64_t HeldBytes() const;
  int64_t PeakBytes() const;
  bool Overdrawn() const;

 private:
  ~MemoryBudget() override = default;

  const int64_t bytes_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  int64_t held_ = 0;
  int64_t peak_ = 0;
  bool overdrawn_ = false;
};

}  // namespace zendry
