// A source is checked before any reader sees it: one answer for every
// format, and nothing that could wait for ever.
#include "app/source_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

TEST(CheckSourceFileTest, OnlyARegularReadableFilePasses) {
  const std::string dir = test::ProcessTempDir() + "sources/";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::ofstream(dir + "scan.tif") << "bytes";
  ASSERT_EQ(symlink((dir + "scan.tif").c_str(), (dir + "link.tif").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "pipe.tif").c_str(), 0644), 0);
  const struct {
    std::string path;
    const char* reason;  // empty: accepted
  } cases[] = {
      {dir + "scan.tif", ""},
      {dir + "link.tif", ""},
      {dir + "missing.tif", "No such file or directory"},
      {dir, "Is a directory"},
      {dir + "pipe.tif", "not a regular file"},  // opening it would wait for a writer
      {"/dev/null", "not a regular file"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string reason;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CheckSourceFile(c.path, &reason), *c.reason == '\0') << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
  }
}

TEST(CheckSourceFileTest, AnUnreadableFileSaysPermissionDenied) {
  const std::string path = test::ProcessTempDir() + "secret.djvu";
  std::ofstream(path) << "bytes";
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // The superuser reads anything: the check runs as nobody in a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(2);
    std::string reason;
    _exit(!CheckSourceFile(path, &reason) && reason == "Permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "could not become nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zendry
