// libtiff's error texts as the user reads them: one line, no repeated file
// name, and no count libtiff computed by unsigned subtraction.
#include "sources/tiff/detail/tiff_messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "sources/tiff/tiff_reader.h"
#include "tests/sources/source_test_util.h"
#include "tests/sources/tiff_fixture.h"
#include "tests/support/scoped_temp_dir.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;
using tiff_detail::InOurWords;

// Each row pins the whole string that comes back. The count after "got" picks the sentence: below
// the expected size the data is cut short, above it the data lies past the end, -1 says it cannot
// be read, and an equal count leaves the text alone. The first row's 18446744071593598754 is 2^64
// - 2115952862, a negative difference printed unsigned.
TEST(TiffMessagesTest, ReadErrorsAreRestatedAndEveryTextIsOneLine) {
  const struct {
    const char* libtiff;
    const char* ours;
  } cases[] = {
      {"Read error on strip 45999; got 18446744071593598754 bytes, expected 46000",
       "strip 45999 lies past the end of the file (46000 bytes expected)"},
      {"Read error on strip 3; got 300 bytes, expected 1012",
       "strip 3 is cut short: the file holds 300 of its 1012 bytes"},
      {"Read error on strip 3; got 2000 bytes, expected 1012",
       "strip 3 lies past the end of the file (1012 bytes expected)"},
      {"Read error at scanline 7; got -1 bytes, expected 512",
       "the strip at row 7 cannot be read (512 bytes expected)"},
      {"Read error at scanline 7, strip 2; got 0 bytes, expected 512",
       "strip 2 is cut short: the file holds 0 of its 512 bytes"},
      {"Read error at row 0, col 16, tile 1; got 18446744073709551000 bytes, expected 4096",
       "tile 1 lies past the end of the file (4096 bytes expected)"},
      {"Read error at row 32, col 16; got 10 bytes, expected 4096",
       "the tile at row 32, column 16 is cut short: the file holds 10 of its 4096 bytes"},
      // Not a short read, or not one we can tell: left as libtiff says it.
      {"Read error on strip 3; got 12 bytes, expected 12",
       "Read error on strip 3; got 12 bytes, expected 12"},
      {"Read error on strip 3; got many bytes", "Read error on strip 3; got many bytes"},
      {"Not enough data for scanline 5", "Not enough data for scanline 5"},
      // The front end names the file already; lines fold into one.
      {"/in/a.tif: Bad value 0 for \"RowsPerStrip\" tag", "Bad value 0 for \"RowsPerStrip\" tag"},
      {"first line\r\nsecond\tline\n", "first line second line"},
  };
  for (const auto& c : cases) {
    // The second argument is the path whose "/in/a.tif: " prefix must go; the raw text is streamed
    // so a failure names its row.
    EXPECT_EQ(InOurWords(c.libtiff, "/in/a.tif"), c.ours) << c.libtiff;
  }
}

// One line, and none of libtiff's short-read phrasing or its wrapped counts
// (a negative 64-bit value printed unsigned has 20 digits).
void ExpectPlainReason(const std::string& reason) {
  EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  EXPECT_EQ(reason.find("; got "), std::string::npos) << reason;
  // The search finds a run anywhere in the text, so longer runs fail as well, while real byte
  // counts are far shorter and pass.
  EXPECT_FALSE(std::regex_search(reason, std::regex("[0-9]{20}"))) << reason;
}

// Only the strip's place or length is wrong here, so Open must succeed and the reason must come
// from GetPage.
TEST(TiffMessagesTest, StripsOutsideTheFileAreSaidSo) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  test::TiffPage page;
  page.width = 64;
  page.height = 4;
  page.strip.assign(64, 0);
  page.tags.push_back(test::Short(259, {32773}));  // PackBits: libtiff keeps the one strip
  const struct {
    const char* name;
    uint32_t offset, bytes;
    const char* says;
  } cases[] = {
      {"past-the-end", 0x7FFFFFF0, 64, "strip 0 lies past the end of the file (64 bytes expected)"},
      {"cut-short", test::kFirstStripOffset, 100000, "strip 0 is cut short: the file holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on its own copy, so the offset and length tags of one do not pile up on the
    // next.
    test::TiffPage p = page;
    // 273 is the strip's offset and 279 its byte count; given here, they stand in for the true
    // values of the data written.
    p.tags.push_back(test::Long(273, c.offset));
    p.tags.push_back(test::Long(279, c.bytes));
    const std::string path = dir + c.name + ".tif";
    ASSERT_TRUE(test::WriteTiff(path, {p}));
    auto reader = MakeRef<TiffReader>();
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    EXPECT_FALSE(reader->GetPage(0, 1.0));
    // rfind from position 0 matches a prefix only. The cut-short text goes on with the number of
    // bytes the file holds, which depends on the size of the directory, so it is left out.
    EXPECT_EQ(reader->LastError().rfind(c.says, 0), 0u) << reader->LastError();
    ExpectPlainReason(reader->LastError());
  }
}

// The real files whose messages libtiff got wrong.
TEST(TiffMessagesTest, CorpusFilesGiveReasonsInOurWords) {
  const fs::path corpus = ZENDRY_CORPUS_DIR;
  const char* files[] = {
      "hostile/tiff_46000x46000_hdr_1146B.tif",
      "tiff-broken/image-tiff/inf_loop__id_000028_src_000508_op_havoc_rep_4.tif",
      "tiff-broken/image-tiff/oom_crash__id_000043_sig_06_src_000181_op_havoc_rep_2.tif",
      "tiff-broken/pillow/crash-1185209cf7655b5aed8ae5e77784dfdd18ab59e9.tif",
  };
  for (const char* file : files) {
    const fs::path path = corpus / file;
    // The skip returns from the test body, so the first absent file also ends the loop for the
    // files after it.
    if (!fs::exists(path)) GTEST_SKIP() << path << " is absent";
    SCOPED_TRACE(file);
    auto reader = MakeRef<TiffReader>();
    // Failing to open and opening with unreadable pages are both accepted; the test judges the
    // wording, not how much of a damaged file can be shown.
    if (reader->Open(path.string()) != 0) {
      ExpectPlainReason(reader->LastError());
      continue;
    }
    // An empty warning passes too, as it holds none of the forbidden texts.
    ExpectPlainReason(reader->OpenWarning());
    for (int32_t i = 0; i < reader->PageCount(); ++i) {
      // LastError is read straight after the failed call, before another page can change it.
      if (!reader->GetPage(i, 1.0)) ExpectPlainReason(reader->LastError());
    }
  }
}

}  // namespace
}  // namespace zendry
