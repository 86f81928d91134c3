// Runs a program without a shell and collects its exit status and output,
// with a time limit so a hanging program fails the test instead of CI.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zendry::testing {

struct ProcessResult {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;   // valid when the process exited
  int term_signal = 0;  // nonzero when a signal ended it
  std::string out, err;
};

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit = std::chrono::seconds(120),
                         std::chrono::milliseconds interrupt_after = std::chrono::milliseconds(0));

// True when `program` is found on PATH.
bool HaveProgram(const std::string& program);

}  // namespace zendry::testing
