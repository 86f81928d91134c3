// The conversion's output file: invisible until committed (or hidden where
// unnamed files cannot be had), then in place in one step with the
// permissions a new file gets; gone when dropped, the old destination kept.
#include "app/temp_output.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parameter: whether the unnamed file is asked for.
class TempOutputTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir_ = test::ProcessTempDir() + (GetParam() ? "unnamed" : "named") + "/";
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    destination_ = dir_ + "out.pdf";
  }
  void TearDown() override {
    for (const std::string& name : Entries(dir_)) unlink((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }
  // Creates the file and writes `text` through its path, as the writer does.
  void Fill(TempOutput* out, const std::string& text) {
    const std::vector<std::string> before = Entries(dir_);
    std::string error;
    ASSERT_TRUE(out->Create(destination_, &error, GetParam())) << error;
    if (GetParam() && !out->Unnamed()) GTEST_SKIP() << "this file system has no unnamed files";
    EXPECT_EQ(out->Unnamed(), GetParam());
    std::ofstream(out->Path(), std::ios::binary | std::ios::trunc) << text;
    // Until committed, only a named file shows, hidden beside the destination.
    std::vector<std::string> after = Entries(dir_);
    if (!GetParam()) {
      const auto hidden = std::find_if(after.begin(), after.end(), [](const std::string& n) {
        return n.rfind(".out.pdf.", 0) == 0;
      });
      ASSERT_NE(hidden, after.end());
      after.erase(hidden);
    }
    EXPECT_EQ(after, before);
  }
  std::string dir_, destination_;
};

TEST_P(TempOutputTest, CommitPutsTheFileInPlaceWithANewFilesPermissions) {
  const mode_t saved = umask(027);
  {
    TempOutput out;
    Fill(&out, "first");
    std::string error;
    ASSERT_TRUE(out.Commit(destination_, &error)) << error;
  }
  umask(saved);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"out.pdf"});
  EXPECT_EQ(ReadFile(destination_), "first");
  struct stat st;
  ASSERT_EQ(stat(destination_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Over an existing destination: replaced whole, nothing else left.
  chmod(destination_.c_str(), 0600);
  TempOutput again;
  Fill(&again, "second");
  std::string error;
  ASSERT_TRUE(again.Commit(destination_, &error)) << error;
  EXPECT_EQ(ReadFile(destination_), "second");
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"out.pdf"});
}

TEST_P(TempOutputTest, DroppedWithoutCommitLeavesTheOldFileAlone) {
  std::ofstream(destination_) << "old";
  {
    TempOutput out;
    Fill(&out, "new");
  }
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"out.pdf"});
  EXPECT_EQ(ReadFile(destination_), "old");
}

TEST_P(TempOutputTest, RefusesDestinationsThatAreNoFile) {
  ASSERT_EQ(mkfifo((dir_ + "pipe.pdf").c_str(), 0644), 0);
  const struct {
    std::string destination;
    std::string error;
  } cases[] = {
      {"", "no destination given"},
      {dir_, "cannot create " + dir_ + ": Is a directory"},
      {dir_ + "sub/", "cannot create " + dir_ + "sub/: Is a directory"},
      {dir_ + "missing/out.pdf",
       "cannot create " + dir_ + "missing/out.pdf: No such file or directory"},
      // Renaming over a pipe or a device would replace it, not write to it.
      {dir_ + "pipe.pdf", "cannot create " + dir_ + "pipe.pdf: not a regular file"},
      {"/dev/null", "cannot create /dev/null: not a regular file"},
  };
  for (const auto& c : cases) {
    TempOutput out;
    std::string error;
    EXPECT_FALSE(out.Create(c.destination, &error, GetParam())) << c.destination;
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"pipe.pdf"});
}

INSTANTIATE_TEST_SUITE_P(Files, TempOutputTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unnamed" : "Named";
                         });

}  // namespace
}  // namespace zendry
