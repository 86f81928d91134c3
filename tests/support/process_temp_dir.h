// A folder of the running test process's own in the temporary directory,
// removed with all it holds when the process ends: ctest runs every test as
// a process of its own, several at once, and none may leave files behind.
// A process that crashes cannot remove its folder; the next one to make its
// own removes the folders of processes that no longer run.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace zendry::test {

// Removes zendry_PID folders in `parent` whose process has ended.
inline void RemoveFoldersOfEndedProcesses(const std::filesystem::path& parent) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path folder = it->path();
    const std::string name = folder.filename().string();
    if (name.size() <= 7 || name.compare(0, 7, "zendry_") != 0) continue;
    if (name.find_first_not_of("0123456789", 7) != std::string::npos || name.size() > 16) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name.substr(7)));
    if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

// The folder, made on first use; the path ends in '/'.
inline const std::string& ProcessTempDir() {
  struct Folder {
    std::string path;
    Folder() {
      const std::filesystem::path dir =
          std::filesystem::path(::testing::TempDir()) / ("zendry_" + std::to_string(getpid()));
      RemoveFoldersOfEndedProcesses(dir.parent_path());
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
