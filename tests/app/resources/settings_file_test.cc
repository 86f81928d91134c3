/*
 * Checks how SettingsFile gets the language id out of its XML, given as text or as a file on disk.
 * The two outcomes without an id differ: a document that loads but names no language gives an
 * empty string, while a failed load gives "en". The later tests try what a path may lead to, such
 * as a folder, a pipe or a huge file, and then documents that are large or deeply nested and must
 * still be read. The files go into the process's temporary folder.
 */
#include "app/resources/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "app/resources/xml_file.h"
#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

// Binary mode writes the bytes just as given. The stream is a temporary, so the file is closed and
// complete by the time the path is returned; a second call with the same name overwrites it.
std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = test::ProcessTempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(SettingsFile, ReadsTheLanguageOrTheRulesValue) {
  // The id is taken from Setting/General/Language, and only from the first General: when that one
  // is empty, a later one isn't tried.
  const struct {
    const char* name;
    std::string xml;
    bool loads;
    const char* language;
  } cases[] = {
      {"language", "<Setting><General><Language ID=\"de\"/></General></Setting>", true, "de"},
      {"declaration and BOM",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<Setting><General><Language ID=\"ru\"/></General></Setting>",
       true, "ru"},
      {"no General", "<Setting/>", true, ""},
      {"no Language", "<Setting><General/></Setting>", true, ""},
      {"no ID", "<Setting><General><Language Name=\"x\"/></General></Setting>", true, ""},
      {"empty ID", "<Setting><General><Language ID=\"\"/></General></Setting>", true, ""},
      {"the first General counts",
       "<Setting><General/><General><Language ID=\"de\"/></General></Setting>", true, ""},
      {"other keys ignored",
       "<Setting><Other/><General><Colour/><Language ID=\"de\"/></General></Setting>", true, "de"},
      {"wrong root", "<Settings><General><Language ID=\"de\"/></General></Settings>", false, "en"},
      {"not XML", "language=de", false, "en"},
      {"unclosed", "<Setting><General><Language ID=\"de\"/>", false, "en"},
      {"empty", "", false, "en"},
  };
  for (const auto& c : cases) {
    SettingsFile settings;
    EXPECT_EQ(settings.LoadText(c.xml), c.loads) << c.name;
    EXPECT_EQ(settings.Language(), c.language) << c.name;
    // Each case runs once as text and once as a file, with a new object each time, so no language
    // can carry over from an earlier load.
    SettingsFile from_file;
    EXPECT_EQ(from_file.Load(WriteFile("settings.xml", c.xml)), c.loads) << c.name;
    EXPECT_EQ(from_file.Language(), c.language) << c.name;
  }
}

TEST(SettingsFile, UTF16FileReads) {
  // "<Setting><General><Language ID="ru"/></General></Setting>" in UTF-16LE with a BOM.
  const std::string utf8 = "<Setting><General><Language ID=\"ru\"/></General></Setting>";
  std::string utf16 = "\xFF\xFE";
  // The text is ASCII, so each character is its own low byte followed by a zero high byte: '<'
  // becomes 3C 00. The braces matter, since std::string(c, '\0') would mean c zero bytes.
  for (char c : utf8) utf16 += std::string{c, '\0'};
  SettingsFile settings;
  EXPECT_TRUE(settings.LoadText(utf16));
  EXPECT_EQ(settings.Language(), "ru");
}

TEST(SettingsFile, AFailedLoadGoesBackToEnglish) {
  SettingsFile settings;
  ASSERT_TRUE(settings.LoadText("<Setting><General><Language ID=\"de\"/></General></Setting>"));
  // The XML is well formed but has the wrong root, which counts as a failed load and replaces the
  // "de" read before.
  EXPECT_FALSE(settings.LoadText("<Other/>"));
  EXPECT_EQ(settings.Language(), "en");
}

// Files that are not settings files at all: each is refused at once, with
// "en", however it would have read.
TEST(SettingsFile, FilesThatAreNoSettingsFileGiveEnglish) {
  const std::string dir = test::ProcessTempDir();
  const std::string fifo = dir + "fifo.xml";
  // Nothing ever writes to this pipe, and a plain blocking open for reading would wait for a
  // writer, so such a Load would hang the test here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir + "huge.xml";
  {
    const int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The start of the file names "de", so a reader that took just the first part would give the
    // wrong answer. The size minus one leaves out the terminating zero, and ftruncate then extends
    // the file with zeros.
    const char head[] = "<Setting><General><Language ID=\"de\"/></General></Setting><!--";
    ASSERT_EQ(write(fd, head, sizeof head - 1), static_cast<ssize_t>(sizeof head - 1));
    ASSERT_EQ(ftruncate(fd, 100 << 20), 0);  // 100 MB, sparse
    close(fd);
  }
  const std::string unreadable =
      WriteFile("unreadable.xml", "<Setting><General><Language ID=\"de\"/></General></Setting>");
  chmod(unreadable.c_str(), 0);
  // Mode 0 doesn't stop root from reading, so the check of the unreadable file at the end runs
  // only if the mode has an effect.
  const bool root_reads_anyway = access(unreadable.c_str(), R_OK) == 0;

  // The length 3 for the binary file is needed because its first byte is zero, which would
  // otherwise end the string at once.
  const std::string paths[] = {
      dir + "missing.xml",
      dir,
      fifo,
      huge,
      "",
      WriteFile("binary.xml", std::string("\0\xFF\x01", 3)),
  };
  for (const std::string& path : paths) {
    const auto start = std::chrono::steady_clock::now();
    SettingsFile settings;
    EXPECT_FALSE(settings.Load(path)) << path;
    EXPECT_EQ(settings.Language(), "en") << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << path;
  }
  if (!root_reads_anyway) {
    SettingsFile settings;
    EXPECT_FALSE(settings.Load(unreadable));
    EXPECT_EQ(settings.Language(), "en");
  }
}

TEST(SettingsFile, FileJustUnderTheLimitStillReads) {
  std::string xml = "<Setting><General><Language ID=\"de\"/></General></Setting><!--";
  // Padding up to kMaxXmlFileBytes - 3 and then adding the three characters of --> makes the file
  // exactly kMaxXmlFileBytes long, so that size is still accepted.
  xml.resize(kMaxXmlFileBytes - 3, ' ');
  xml += "-->";
  SettingsFile settings;
  EXPECT_TRUE(settings.Load(WriteFile("big.xml", xml)));
  EXPECT_EQ(settings.Language(), "de");
}

TEST(SettingsFile, DeepNestingIsNoProblem) {
  std::string xml = "<Setting><General><Language ID=\"de\"/>";
  // Code that calls itself once per level, in parsing or in freeing the tree, could run out of
  // stack at 200000 levels.
  for (int i = 0; i < 200000; ++i) xml += "<a>";
  for (int i = 0; i < 200000; ++i) xml += "</a>";
  xml += "</General></Setting>";
  SettingsFile settings;
  EXPECT_TRUE(settings.LoadText(xml));
  EXPECT_EQ(settings.Language(), "de");
}

}  // namespace
}  // namespace zendry
