// The serialisation layer: exact bytes of each primitive, text strings,
// the cross-reference table, and write failures that must not pass as success.
#include "pdf/pdf_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "pdf/pdf_writer.h"
#include "pdf_test_support.h"
#include "pdf_writer_probe.h"

namespace zendry {
namespace {

using testing_support::BlockOf;
using testing_support::ExpectQpdfClean;
using testing_support::FakeEncoders;
using testing_support::Image;
using testing_support::ReadFile;
using testing_support::TempFile;

// The body before "xref" of a file written by `write`.
template <class F>
std::string WrittenBody(const std::string& path, F write) {
  // PdfFile by itself writes no %PDF header, so the returned text starts with the first object.
  PdfFile file;
  EXPECT_TRUE(file.Open(path));
  write(file);
  EXPECT_TRUE(file.Close(kNoObject, kNoObject));
  const std::string all = ReadFile(path);
  // The first match lies ahead of the one inside "startxref". A body that contains these bytes
  // itself would be cut short.
  return all.substr(0, all.find("xref\r\n"));
}

TEST(PdfFileTest, PrimitivesWriteTheirExactBytes) {
  TempFile out("primitives.bin");
  const std::string body = WrittenBody(out.path(), [](PdfFile& f) {
    // The interface counts objects from 0 and the file from 1: index 0 is written as "1 0 obj",
    // and the reference to 9 below as "10 0 R".
    EXPECT_EQ(f.BeginObject(), 0);
    f.BeginDictionary();
    f.WriteEntry("Type", "/Pages");
    f.WriteIntegerEntry("Count", 3);
    f.WriteReferenceEntry("Root", 9);
    const int32_t box[] = {0, 0, 612, 792};
    f.WriteNumberArrayEntry("MediaBox", box);
    f.WriteArrayEntry("Kids", {"4 0 R", "6 0 R"});
    f.WriteArrayEntry("Empty", {});
    // WriteKey leaves the value to the next call, which is how one dictionary goes inside another.
    // Each needs its own EndDictionary.
    f.WriteKey("Sub");
    f.BeginDictionary();
    f.WriteEntry("BM", "/Multiply");
    f.EndDictionary();
    f.EndDictionary();
    f.EndObject();
    // The data's own CRLF is part of the 4 bytes in /Length. Another CRLF, not counted, still goes
    // before endstream.
    EXPECT_EQ(f.WriteStreamObject(reinterpret_cast<const uint8_t*>("ab\r\n"), 4), 1);
    EXPECT_EQ(f.WriteStreamObject(nullptr, 0), 2);
  });
  EXPECT_EQ(body,
            "1 0 obj\r\n<<\r\n/Type /Pages\r\n/Count 3\r\n/Root 10 0 R\r\n"
            "/MediaBox [0 0 612 792 ]\r\n/Kids [4 0 R 6 0 R ]\r\n/Empty []\r\n"
            "/Sub <<\r\n/BM /Multiply\r\n>>\r\n>>\r\nendobj\r\n"
            "2 0 obj\r\n<<\r\n/Length 4\r\n>>\r\nstream\r\nab\r\n\r\nendstream\r\nendobj\r\n"
            "3 0 obj\r\n<<\r\n/Length 0\r\n>>\r\nstream\r\n\r\nendstream\r\nendobj\r\n");
}

TEST(PdfFileTest, RealsHaveAtMostSixDecimalsAndNoTrailingZeros) {
  // Values are rounded to six decimals, then lose trailing zeros. -0.0000004 rounds to zero and
  // must drop its sign too, 1e-6 must not gain an exponent, which PDF numbers do not have, and NaN
  // becomes 0.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {612, "612"},
      {-5, "-5"},
      {606.72, "606.72"},
      {192.479999, "192.479999"},
      {0.0000004, "0"},
      {-0.0000004, "0"},
      {-12.5, "-12.5"},
      {1e-6, "0.000001"},
      {1234567.25, "1234567.25"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatPdfReal(value), text) << value;
}

TEST(PdfFileTest, ImageDictionaryKeysComeInTheFixedOrder) {
  // The keys go in out of their fixed order. Extra has no place in that order and comes last.
  EntryMap map;
  for (const char* key : {"Type", "Subtype", "Extra", "Width", "Height", "ColorSpace",
                          "BitsPerComponent", "Filter", "DecodeParms"}) {
    map.Set(key, "v");
  }
  map.Set("Width", "1700");  // replaces, keeps its place in the order
  std::string keys;
  for (const auto& [key, value] : map.Ordered()) keys += key + "=" + value + " ";
  EXPECT_EQ(keys,
            "Width=1700 BitsPerComponent=v DecodeParms=v Filter=v Height=v Type=v ColorSpace=v "
            "Subtype=v Extra=v ");
}

struct TextCase {
  const char* what;
  std::u16string text;
  std::string literal;
};

TEST(PdfFileTest, TextStringsAreEscapedUtf16BigEndian) {
  using namespace std::string_literals;
  // Escaping works on the encoded bytes, not on characters. U+5C71 is 5C 71, and 5C is a
  // backslash, so it is doubled. U+010D is 01 0D, and readers turn a bare 0D in a string into 0A,
  // which would change the character.
  const TextCase cases[] = {
      {"empty", u"", "(\xFE\xFF)"s},
      {"parenthesis inside", u"A(B", "(\xFE\xFF\x00\x41\x00\\(\x00\x42)"s},
      {"closing parenthesis and backslash", u")\\", "(\xFE\xFF\x00\\)\x00\\\\)"s},
      {"0x5C as high byte (U+5C71)", u"\u5C71", "(\xFE\xFF\\\\\x71)"s},
      {"0x0D as low byte (U+010D)", u"\u010D", "(\xFE\xFF\x01\\r)"s},
      {"0x0A as high byte (U+0A0D)", u"\u0A0D", "(\xFE\xFF\\n\\r)"s},
      {"surrogate pair (U+1F600)", u"\U0001F600", "(\xFE\xFF\xD8\x3D\xDE\x00)"s},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(PdfFile::EncodeText(c.text), c.literal) << c.what;
  }
}

TEST(PdfFileTest, TextEntryWritesTheLiteralInOneLine) {
  TempFile out("text.bin");
  const std::string body = WrittenBody(out.path(), [](PdfFile& f) {
    f.BeginObject();
    f.WriteTextEntry("Title", u"\u010Dx");
  });
  using namespace std::string_literals;
  EXPECT_EQ(body, "1 0 obj\r\n/Title (\xFE\xFF\x01\\r\x00x)\r\n"s);
}

TEST(PdfFileTest, DatesHaveFourteenDigitsAndNoZone) {
  // Month, day, hour and minute have one digit here, so missing zero padding would shorten the
  // result.
  PdfDate d;
  d.year = 2024;
  d.month = 3;
  d.day = 7;
  d.hour = 9;
  d.minute = 5;
  d.second = 59;
  EXPECT_EQ(PdfFile::FormatDate(d), "(D:20240307090559)");
}

TEST(PdfFileTest, CrossReferenceEntriesAreTwentyBytesAndTrailerEndsInEof) {
  TempFile out("xref.bin");
  PdfFile f;
  ASSERT_TRUE(f.Open(out.path()));
  for (int i = 0; i < 3; ++i) {
    f.BeginObject();
    f.WriteEntry("I", std::to_string(i));
    f.EndObject();
  }
  ASSERT_TRUE(f.Close(kNoObject, kNoObject));
  const std::string pdf = ReadFile(out.path());
  const size_t xref = pdf.find("xref\r\n");
  ASSERT_NE(xref, std::string::npos);
  const std::string table = pdf.substr(xref, pdf.find("trailer") - xref);
  // "xref\r\n" is 6 bytes, "0 4\r\n" is 5, and four entries of 20 follow: 91 in all. Readers reach
  // an entry by multiplying, so the width must not vary.
  ASSERT_EQ(table.size(), 6 + 5 + 4 * 20);
  EXPECT_EQ(table.substr(6, 5), "0 4\r\n");
  EXPECT_EQ(table.substr(11, 20), "0000000000 65535 f\r\n");
  for (int i = 0; i < 3; ++i) {
    char want[32];
    std::snprintf(want, sizeof want, "%010lld 00000 n\r\n",
                  static_cast<long long>(f.ObjectOffset(i)));
    // The free entry ends at 6 + 5 + 20 = 31, so the rows of objects 1, 2 and 3 start at 31, 51
    // and 71.
    EXPECT_EQ(table.substr(31 + 20 * i, 20), want);
    EXPECT_EQ(pdf.compare(f.ObjectOffset(i), 9, std::to_string(i + 1) + " 0 obj\r\n"), 0);
  }
  EXPECT_EQ(pdf.substr(pdf.find("trailer")),
            "trailer\r\n<<\r\n/Size 4\r\n>>\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF");
}

TEST(PdfFileTest, FullDiskFailsCloseWithTheSystemReason) {
  PdfWriter writer;
  ASSERT_TRUE(writer.Open("/dev/full", nullptr, nullptr, 6, 1));  // buffered: nothing failed yet
  // /dev/full opens normally and refuses the data with ENOSPC. Close flushes the buffer and is the
  // first call to see that, so its result must be checked.
  EXPECT_FALSE(writer.Close());
  EXPECT_TRUE(writer.WriteFailed());
  EXPECT_NE(writer.LastError().find("No space left on device"), std::string::npos)
      << writer.LastError();
  EXPECT_EQ(writer.Error().operation, WriteOperation::kWrite);
  EXPECT_EQ(writer.Error().error_number, ENOSPC);
  EXPECT_EQ(writer.Error().detail, std::strerror(ENOSPC)) << "the system's reason alone";
  EXPECT_FALSE(writer.Close()) << "a second Close repeats the verdict";
}

TEST(PdfFileTest, FullDiskDuringAnImageFailsThePlacementAndKeepsTheFirstReason) {
  PdfWriter writer;
  writer.SetImageEncoders(FakeEncoders());
  writer.Settings().ColourEncoder = kColourJpeg;
  ASSERT_TRUE(writer.Open("/dev/full", nullptr, nullptr, 6, 1));
  ASSERT_TRUE(writer.BeginPage({0, 0, 612, 792}, {}));
  // Larger than any stdio buffer, so the failure shows while writing.
  const std::string big(1 << 20, 'x');
  // Writes straight to the file, past the page, so that the file has already failed before an
  // image is placed.
  EXPECT_FALSE(PdfWriterProbe::File(writer).WriteStreamBody(
      reinterpret_cast<const uint8_t*>(big.data()), big.size()));
  auto image = Image(kKindGrey, 4, 4);
  // The image itself is fine; the placement fails because of the earlier write error, and that
  // first reason must survive to the end.
  EXPECT_FALSE(writer.PlaceImage(image.get(), {0, 0, 612, 792}, 0));
  EXPECT_FALSE(writer.Close());
  EXPECT_NE(writer.LastError().find("No space left on device"), std::string::npos)
      << writer.LastError();
}

TEST(PdfFileTest, OpenReportsWhyTheFileCannotBeCreated) {
  PdfWriter writer;
  EXPECT_FALSE(writer.Open("/nonexistent-dir/x.pdf", nullptr, nullptr, 6, 1));
  EXPECT_NE(writer.LastError().find("No such file or directory"), std::string::npos);
  EXPECT_EQ(writer.Error().operation, WriteOperation::kCreate);
  EXPECT_EQ(writer.Error().error_number, ENOENT);
  EXPECT_EQ(writer.LastError().find("nonexistent-dir"), std::string::npos) << "names no path";
  // A failed Open leaves the document closed.
  EXPECT_FALSE(PdfWriterProbe::Document(writer).IsOpen());
}

// The tail of a (sparse) file, without reading the hole.
std::string Tail(const std::string& path, long long n) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    // fseeko and ftello work with off_t, while fseek and ftell are limited to long, which may have
    // 32 bits.
    fseeko(f, 0, SEEK_END);
    const long long size = ftello(f);
    const long long from = size > n ? size - n : 0;
    fseeko(f, from, SEEK_SET);
    out.resize(static_cast<size_t>(size - from));
    // Cut to the bytes really read, so a short read leaves no zero bytes at the end.
    out.resize(std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
  }
  return out;
}

bool IsSparse(const std::string& path) {
  struct stat st {};
  // st_blocks counts units of 512 bytes. A file with less than half its size allocated passes as
  // sparse; a failed stat gives false.
  return stat(path.c_str(), &st) == 0 && st.st_blocks * 512LL < st.st_size / 2;
}

TEST(PdfFileTest, OffsetsBeyondFourGigabytesAreWrittenInFull) {
  TempFile out("big.pdf");
  // Above 2^32 = 4,294,967,296. An offset cut to 32 bits would turn 5,000,000,000 into
  // 705,032,704.
  constexpr long long kHole = 5'000'000'000LL;
  {
    PdfWriter writer;
    writer.SetImageEncoders(FakeEncoders());
    writer.Settings().ColourEncoder = kColourJpeg;
    ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
    if (!PdfWriterProbe::File(writer).SkipBytesForTesting(kHole))
      GTEST_SKIP() << "the temporary folder cannot seek";
    ASSERT_TRUE(writer.BeginPage({0, 0, 612, 792}, {}));
    auto image = Image(kKindGrey, 4, 4);
    ASSERT_TRUE(writer.PlaceImage(image.get(), {0, 0, 612, 792}, 0));
    ASSERT_TRUE(writer.Close()) << writer.LastError();
    // The index counts from 0, so 2 is object 3. Offsets can still be asked for after Close.
    EXPECT_GT(PdfWriterProbe::File(writer).ObjectOffset(2), kHole);
  }
  if (!IsSparse(out.path())) GTEST_SKIP() << "no sparse files here; not checking 5 GB of zeros";
  const std::string tail = Tail(out.path(), 4096);
  // Objects 3 to 6 lie beyond the hole: their entries carry the full 10 digits.
  EXPECT_NE(tail.find("\r\n5000000"), std::string::npos) << tail;
  const size_t startxref = tail.rfind("startxref\r\n");
  ASSERT_NE(startxref, std::string::npos);
  // 11 is the length of "startxref\r\n"; stoll stops at the CR after the digits.
  const long long xref = std::stoll(tail.substr(startxref + 11));
  EXPECT_GT(xref, kHole);
  struct stat st {};
  ASSERT_EQ(stat(out.path().c_str(), &st), 0);
  // Turns the file offset into an index in the tail. If the file had 5,000,003,000 bytes, the tail
  // would begin at 4,999,998,904, and a table at 5,000,002,000 would have index 3,096.
  EXPECT_EQ(tail.substr(static_cast<size_t>(xref - (st.st_size - tail.size())), 6), "xref\r\n");
  ExpectQpdfClean(out.path());
}

TEST(PdfFileTest, AnObjectPastTenDigitOffsetsFailsTheFile) {
  TempFile out("huge.pdf");
  PdfWriter writer;
  ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
  if (!PdfWriterProbe::File(writer).SkipBytesForTesting(PdfFile::kMaxOffset))
    GTEST_SKIP() << "cannot seek";
  // Beginning a page still succeeds. Its object is written when Close finishes the page, and by
  // then the position no longer fits the ten digits of a table entry.
  ASSERT_TRUE(writer.BeginPage({0, 0, 612, 792}, {}));
  EXPECT_FALSE(writer.Close());
  EXPECT_NE(writer.LastError().find("9999999999"), std::string::npos) << writer.LastError();
}

}  // namespace
}  // namespace zendry
