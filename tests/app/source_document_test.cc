// The opening both front ends share: one answer for every way a source
// can fail, and the document's pages when it does not.
#include "app/source_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

const std::string kSample = std::string(ZENDRY_TEST_DATA_DIR) + "/../../examples/sample.tif";

TEST(SourceDocumentTest, OpensWhatItCanAndSaysWhyNot) {
  const std::string dir = test::ProcessTempDir() + "source_document/";
  // mkdir must succeed, so the folder may not exist yet; each test here takes its own subfolder
  // name to keep their files apart.
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // A regular, readable file, so it gets past the file checks and only its type can be refused.
  std::ofstream(dir + "notes.txt") << "text";
  std::ofstream(dir + "empty.tif") << "";
  const struct {
    std::string path;
    std::string reason;  // empty: opens
  } cases[] = {
      {kSample, ""},
      {dir + "missing.tif", "No such file or directory"},
      {dir + "notes.txt", "unsupported document type"},
      {dir, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Fresh for each case: a reader left from the sample would break the check that a failed open
    // leaves none.
    SourceDocument document;
    std::string reason;
    const bool opened = OpenSourceDocument(c.path, &document, &reason);
    EXPECT_EQ(opened, c.reason.empty()) << reason;
    if (opened) {
      EXPECT_TRUE(document.reader);
      EXPECT_GT(document.page_count, 0);
      EXPECT_EQ(document.pages->PageCount(), document.page_count);
    } else {
      // A substring match, so the message may carry more text around the expected words.
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      EXPECT_FALSE(document.reader);
    }
  }
  // Kept out of the table, where an empty reason means the file opens: here the open must fail
  // with some message, whatever its wording.
  SourceDocument document;
  std::string reason;
  EXPECT_FALSE(OpenSourceDocument(dir + "empty.tif", &document, &reason));
  EXPECT_FALSE(reason.empty());
}

TEST(SourceDocumentTest, TheSourceIsNeverTheDestination) {
  const std::string dir = test::ProcessTempDir() + "destination/";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::ofstream(dir + "book.tif") << "bytes";
  // book.pdf is a link to book.tif, so comparing the two path strings would miss that writing one
  // overwrites the other.
  ASSERT_EQ(symlink((dir + "book.tif").c_str(), (dir + "book.pdf").c_str()), 0);
  std::string reason;
  EXPECT_FALSE(CheckDestination(dir + "book.tif", dir + "book.tif", &reason));
  EXPECT_FALSE(CheckDestination(dir + "book.tif", dir + "book.pdf", &reason)) << "a link to it";
  EXPECT_NE(reason.find("refusing to write over the source"), std::string::npos);
  // other.pdf does not exist yet, which is no obstacle to a destination.
  EXPECT_TRUE(CheckDestination(dir + "book.tif", dir + "other.pdf", &reason));
}

TEST(SourceDocumentTest, SymbolCodingStaysWhenTheBuildHasIt) {
  EncodingSettings settings = ConversionDefaults();
  settings.BilevelEncoder = kBilevelJbig2Symbols;
  // Starts non-empty so that the last check proves the call clears the note when it changes
  // nothing.
  std::string note = "stale";
  UseAvailableEncoders(&settings, &note);
  EXPECT_EQ(settings.BilevelEncoder, kBilevelJbig2Symbols);
  EXPECT_TRUE(note.empty());
}

}  // namespace
}  // namespace zendry
