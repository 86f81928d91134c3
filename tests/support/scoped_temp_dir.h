// A folder of one test's own, removed with all it holds when it goes out of
// scope: also when an assertion ends the test early or the test throws. It
// lies inside the process's folder (process_temp_dir.h), which catches what
// a crash leaves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/process_temp_dir.h"

namespace zendry::test {

class ScopedTempDir {
 public:
  // Named after the running test, so a folder left by a crash says whose.
  ScopedTempDir() {
    static std::atomic<int> serial{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    const std::filesystem::path dir = std::filesystem::path(ProcessTempDir()) / "scoped" /
                                      (name + "." + std::to_string(serial++));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    path_ = dir.string() + "/";
  }
  ~ScopedTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // Ends in '/'.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zendry::test
