// A folder of the running test process's own in the temporary directory,
// removed with all it holds when the process ends: ctest runs every test as
// a process of its own, several at once, and none may leave files behind.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zendry::test {

// The folder, made on first use; the path ends in '/'.
inline const std::string& ProcessTempDir() {
  struct Folder {
    std::string path;
    Folder() {
      const std::filesystem::path dir =
          std::filesystem::path(::testing::TempDir()) / ("zendry_" + std::to_string(getpid()));
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      std::filesystem::create_directories(dir, ec);
      path = dir.string() + "/";
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

}  // namespace zendry::test
