// Runs work(0) .. work(n - 1) at once, work(0) on the calling thread and
// each other on a thread of its own; a thread that cannot be started has
// its work done on the calling thread instead. Returns when all are done.
// `work` must not throw.
#pragma once

#include <thread>
#include <vector>

namespace zendry {

template <class Work>
void RunOnThreads(int n, Work&& work) {
  std::vector<std::thread> pool;
  try {
    pool.reserve(n > 1 ? n - 1 : 0);
  } catch (...) {
    n = 1;
  }
  // Reserved, so the vector never grows; but a thread's own start-up state
  // is allocated, and a throw past running threads would end the process.
  int started = 1;
  for (; started < n; ++started) {
    try {
      pool.emplace_back(work, started);
    } catch (...) {
      break;
    }
  }
  for (int t = started; t < n; ++t) work(t);
  work(0);
  for (std::thread& t : pool) t.join();
}

}  // namespace zendry
