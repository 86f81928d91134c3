// Holds the thread that reaches it until the test lets it go, so that a
// test acts while another thread is at a known point instead of guessing
// when it gets there. Both waits give up after a while, so that a failed
// test cannot hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zendry::test {

class ThreadHold {
 public:
  // Called by the thread to hold: returns once Release was called.
  void Reach() {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
  }
  // True once a thread has reached the hold.
  bool WaitReached() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return reached_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

}  // namespace zendry::test
