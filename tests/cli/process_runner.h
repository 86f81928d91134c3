// Runs a program without a shell and collects its exit status, output and
// peak memory, with a time limit so a hanging program fails the test
// instead of CI. The child can be started under resource limits and sent a
// signal once it reaches a state the test waits for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zendry::testing {

struct ProcessResult {
  bool started = false;
  bool timed_out = false;
  bool signalled = false;  // the options' signal was sent
  int exit_code = -1;      // valid when the process exited
  int term_signal = 0;     // nonzero when a signal ended it
  int64_t max_rss_kb = 0;  // peak resident memory of the process alone
  // Peak of the memory of the process and its descendants (page workers)
  // together, each process's proportional share of what is resident, so
  // that shared pages count once; sampled every 10 ms, so a shorter peak
  // can be missed.
  int64_t max_tree_kb = 0;
  double seconds = 0;
  std::string out, err;
};

struct ProcessOptions {
  std::chrono::milliseconds limit = std::chrono::seconds(120);
  // `signal` is sent the first time `ready` (asked about every millisecond
  // with the child's pid) answers true; no signal when 0.
  int signal = 0;
  std::function<bool(pid_t)> ready;
  // The child leads a process group of its own and the signal goes to the
  // whole group, as a terminal's Ctrl-C does.
  bool signal_group = false;
  // Raised in the child, blocked, before it starts: it arrives the moment
  // the program unblocks it, before it has done anything else.
  int pending_signal = 0;
  // Set in the child before it starts, in bytes; 0 for none. Writes past
  // the file size fail with EFBIG instead of raising SIGXFSZ.
  uint64_t address_space = 0;
  uint64_t file_size = 0;
  // The child runs without the superuser's override of file permissions,
  // so that a test run as root sees "Permission denied" too.
  bool honour_file_permissions = false;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options);
// SIGINT after `interrupt_after` when that is not zero.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit = std::chrono::seconds(120),
                         std::chrono::milliseconds interrupt_after = std::chrono::milliseconds(0));

// True when `program` is found on PATH.
bool HaveProgram(const std::string& program);

// What a running child is doing, from /proc: whether it has a handler for
// `signal`, and whether one of its open files' names holds `part`.
bool CatchesSignal(pid_t pid, int signal);
bool HasOpenFile(pid_t pid, const std::string& part);

}  // namespace zendry::testing
