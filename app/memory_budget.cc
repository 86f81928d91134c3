/*
 * Counts the bytes held, their peak and the one overdraft; the changing calls rely on the caller's
 * lock, while the three readers at the end take it themselves.
 */
#include "app/memory_budget.h"

#include <algorithm>

namespace zendry {

MemoryBudget::MemoryBudget(int64_t bytes) : bytes_(std::max<int64_t>(bytes, 1)) {}

bool MemoryBudget::TakeOverdraft() {
  if (overdrawn_) return false;
  overdrawn_ = true;
  return true;
}

void MemoryBudget::Add(int64_t delta) {
  held_ += delta;
  peak_ = std::max(peak_, held_);
}

// The mutex is not recursive: never call this with Lock() held.
int64_t MemoryBudget::HeldBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return held_;
}

int64_t MemoryBudget::PeakBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peak_;
}

bool MemoryBudget::Overdrawn() const {
  std::lock_guard<std::mutex> guard(lock_);
  return overdrawn_;
}

}  // namespace zendry
