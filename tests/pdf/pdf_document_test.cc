// File structure: the worked one-page document byte for byte, the info
// dictionary, catalog options, destinations and the life cycle of a file.
#include "pdf/pdf_document.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf/pdf_writer.h"
#include "pdf_test_support.h"
#include "pdf_writer_probe.h"

namespace zendry {
namespace {

using namespace std::string_literals;
using testing_support::ExpectQpdfClean;
using testing_support::FakeEncoders;
using testing_support::Image;
using testing_support::ObjectText;
using testing_support::ReadFile;
using testing_support::TempFile;

// Appends an object and remembers where it began.
struct ExpectedFile {
  // The file built so far. The caller puts the header in before the first Object call, because the
  // recorded offsets count from the first byte of the file.
  std::string text;
  // Start of each object in bytes. Entry i belongs to object i + 1, so the size is also the
  // highest number given out.
  std::vector<size_t> offsets;
  void Object(const std::string& body) {
    // Pushing first makes offsets.size() the new object's own number, 1 on the first call, and
    // takes the offset before the text grows. The body must end in CRLF, since endobj follows it
    // directly.
    offsets.push_back(text.size());
    text += std::to_string(offsets.size()) + " 0 obj\r\n" + body + "endobj\r\n";
  }
  std::string Finish(const std::string& trailer_entries) {
    // Taken before the table is appended, as startxref must point at the first byte of the xref
    // keyword.
    const size_t xref = text.size();
    // Entry 0 is the head of the free list, so the count is one more than the objects: seven
    // objects give "0 8" here and /Size 8 in the trailer.
    text += "xref\r\n0 " + std::to_string(offsets.size() + 1) + "\r\n0000000000 65535 f\r\n";
    for (size_t offset : offsets) {
      char line[32];
      // Ten digits, five digits, the letter, two spaces and CRLF make the 20 bytes the format
      // demands. In the test below the header is 17 bytes long, so object 1 gets 0000000017.
      std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", offset);
      text += line;
    }
    text += "trailer\r\n<<\r\n/Size " + std::to_string(offsets.size() + 1) + "\r\n" +
            trailer_entries + ">>\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF";
    return text;
  }
};

// The expected body comes from the writer's own table, so a row added there needs no change here,
// and the rows must reach the file in table order.
std::string BlendStates() {
  std::string s = "<<\r\n";
  for (const BlendState& row : kBlendStateTable) {
    s += "/"s + row.resource + " <<\r\n/Type /ExtGState\r\n/BM /" + row.mode + "\r\n>>\r\n";
  }
  return s + ">>\r\n";
}

TEST(PdfDocumentTest, OnePageDocumentWithOneJpegIsByteExact) {
  TempFile out("one_page.pdf");
  {
    PdfWriter writer;
    writer.SetImageEncoders(FakeEncoders());
    writer.Settings() = ConversionDefaults();
    DocumentInfo info;
    // One character is enough to show the encoding: Z becomes FE FF 00 5A, byte order mark first.
    info.producer.push_back(u'Z');
    const DocumentOptions options;  // the job's: 1, 0, 0, 0, 0
    // Passing an info record makes its dictionary object 1 and moves the blend states to 2. With a
    // null pointer the blend states take number 1.
    ASSERT_TRUE(writer.Open(out.path(), &info, &options, 6, 1));
    ASSERT_TRUE(writer.BeginPage({0, 0, 612, 792}, {0, 0, 612, 792}));
    auto image = Image(kKindGrey, 1700, 2200);
    ASSERT_TRUE(writer.PlaceImage(image.get(), {0, 0, 612, 792}, 0));
    writer.EndPage();
    ASSERT_TRUE(writer.FlushBatch(true));
    ASSERT_TRUE(writer.Close()) << writer.LastError();
  }
  // Numbers follow the order of the Object calls: info, blend states, image, content, page, page
  // tree, catalog. The references below are written by hand, so an object inserted in between
  // shifts them.
  ExpectedFile want;
  want.text = "%PDF-1.6\r\n%\xE2\xE3\xCF\xD3\r\n";
  // The s suffix takes the length from the literal. As a plain character pointer the string would
  // end at the zero byte before Z.
  want.Object("<<\r\n/Producer (\xFE\xFF\x00Z)\r\n>>\r\n"s);
  want.Object(BlendStates());
  // The length is spelled out, so it holds as long as TinyJpeg returns 159 bytes. The CRLF before
  // endstream is not counted.
  want.Object(
      "<<\r\n/Width 1700\r\n/BitsPerComponent 8\r\n/DecodeParms null\r\n/Filter /DCTDecode\r\n"
      "/Height 2200\r\n/Type /XObject\r\n/ColorSpace /DeviceGray\r\n/Subtype /Image\r\n"
      "/Length 159\r\n>>\r\nstream\r\n" +
      testing_support::TinyJpeg() + "\r\nendstream\r\n");
  // PDF draws an image into the unit square, so the second matrix scales that square to 612 by 792
  // points; the first one moves it to the rectangle's corner.
  const std::string content = "q\r\n1 0 0 1 0 0 cm\r\n612 0 0 792 0 0 cm\r\n\r\n/Im0 Do\r\nQ\r\n";
  want.Object("<<\r\n/Length " + std::to_string(content.size()) + "\r\n>>\r\nstream\r\n" + content +
              "\r\nendstream\r\n");
  // The parent, object 6, is written after this page, so the writer has to settle the tree's
  // number before it writes the first page.
  want.Object(
      "<<\r\n/Type /Page\r\n/Parent 6 0 R\r\n/MediaBox [0 0 612 792 ]\r\n"
      "/CropBox [0 0 612 792 ]\r\n/Resources <<\r\n"
      "/ProcSet [/PDF /Text /ImageB /ImageC /ImageI]\r\n/XObject <<\r\n/Im0 3 0 R\r\n>>\r\n"
      "/ExtGState 2 0 R\r\n>>\r\n/Contents 4 0 R\r\n>>\r\n");
  want.Object("<<\r\n/Type /Pages\r\n/Count 1\r\n/Kids [5 0 R ]\r\n>>\r\n");
  want.Object("<<\r\n/Type /Catalog\r\n/Pages 6 0 R\r\n/PageLayout /SinglePage\r\n>>\r\n");
  EXPECT_EQ(ReadFile(out.path()), want.Finish("/Root 7 0 R\r\n/Info 1 0 R\r\n"));
  ExpectQpdfClean(out.path());
}

TEST(PdfDocumentTest, StopBeforeTheFirstPageGivesAnEmptyPageTree) {
  TempFile out("no_pages.pdf");
  PdfWriter writer;
  ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
  // No page is open here. The call must not write an object, or the page tree would no longer be
  // number 2.
  writer.EndPage();
  ASSERT_TRUE(writer.FlushBatch(true));
  ASSERT_TRUE(writer.Close());
  const std::string pdf = ReadFile(out.path());
  EXPECT_EQ(ObjectText(pdf, 2),
            "2 0 obj\r\n<<\r\n/Type /Pages\r\n/Count 0\r\n/Kids []\r\n>>\r\nendobj\r\n");
  EXPECT_NE(ObjectText(pdf, 3).find("/Pages 2 0 R\r\n"), std::string::npos);
  EXPECT_EQ(pdf.find("/Info"), std::string::npos) << "no info record, no /Info";
  ExpectQpdfClean(out.path());
}

TEST(PdfDocumentTest, InfoWritesOnlyWhatIsSetInItsOrder) {
  TempFile out("info.pdf");
  PdfDate full;
  // The second keeps its default and comes out as 00 below, so a zero second does not make a date
  // incomplete as the zero day does.
  full.year = 2023, full.month = 12, full.day = 31, full.hour = 23, full.minute = 59;
  PdfDate no_day = full;
  no_day.day = 0;
  struct Case {
    const char* what;
    DocumentInfo info;
    // A std::string because the text holds zero bytes. The last case spells a and c as \x61 and
    // \x63: both are hex digits, and "\x00a" would be read as the single byte 0x0A.
    std::string dictionary;
  } cases[] = {
      {"nothing set", {}, "<<\r\n>>\r\n"},
      {"dates with a zero part are left out",
       {u"", no_day, no_day, u"", u"", u"", u"", u""},
       "<<\r\n>>\r\n"},
      {"every field",
       {u"a", full, full, u"c", u"p", u"t", u"s", u"k"},
       "<<\r\n/Author (\xFE\xFF\x00\x61)\r\n/CreationDate (D:20231231235900)\r\n"
       "/ModDate (D:20231231235900)\r\n/Creator (\xFE\xFF\x00\x63)\r\n"
       "/Producer (\xFE\xFF\x00p)\r\n/Title (\xFE\xFF\x00t)\r\n/Subject (\xFE\xFF\x00s)\r\n"
       "/Keywords (\xFE\xFF\x00k)\r\n>>\r\n"s},
  };
  for (const Case& c : cases) {
    {
      PdfWriter writer;
      ASSERT_TRUE(writer.Open(out.path(), &c.info, nullptr, 6, 1));
      ASSERT_TRUE(writer.Close());
    }
    const std::string pdf = ReadFile(out.path());
    EXPECT_EQ(ObjectText(pdf, 1), "1 0 obj\r\n" + c.dictionary + "endobj\r\n") << c.what;
    // A record with nothing set still gets its empty dictionary and its trailer entry; passing no
    // record is what leaves /Info out.
    EXPECT_NE(pdf.find("/Info 1 0 R\r\n"), std::string::npos) << c.what;
    ExpectQpdfClean(out.path());
  }
}

TEST(PdfDocumentTest, CatalogCarriesLayoutModeViewerFlagsAndOpenAction) {
  TempFile out("catalog.pdf");
  struct Case {
    // In order: layout, page mode, viewer flags, action page, action mode. The action page counts
    // from 0, so page 1 is object 3. A negative action mode is a zoom in percent: -150 gives /XYZ
    // with 1.500.
    DocumentOptions options;
    std::string entries;  // after /Pages
  } cases[] = {
      {{0, 0, 0, 0, 0}, ""},
      {{1, 0, 0, 0, 0}, "/PageLayout /SinglePage\r\n"},
      {{6, 5, 0, 0, 0}, "/PageLayout /TwoColumnRight\r\n/PageMode /UseAttachments\r\n"},
      {{7, 6, 0, 0, 0}, ""},  // outside the name tables: nothing
      {{0, 1, 0x10000 | 0x21, 0, 0},
       "/PageMode /UseOutlines\r\n/ViewerPreferences <<\r\n/HideToolbar true\r\n"
       "/DisplayDocTitle true\r\n>>\r\n"},
      {{0, 0, 0, 1, -150}, "/OpenAction <<\r\n/S /GoTo\r\n/D [3 0 R /XYZ 0 500 1.500]\r\n>>\r\n"},
      {{0, 0, 0, 0, 1}, "/OpenAction <<\r\n/S /GoTo\r\n/D [2 0 R /XYZ 0 792 1.000]\r\n>>\r\n"},
      {{0, 0, 0, 1, 2}, "/OpenAction <<\r\n/S /GoTo\r\n/D [3 0 R /Fit]\r\n>>\r\n"},
      {{0, 0, 0, 0, 3}, "/OpenAction <<\r\n/S /GoTo\r\n/D [2 0 R /FitH 792]\r\n>>\r\n"},
      {{0, 0, 0, 0, 4}, "/OpenAction <<\r\n/S /GoTo\r\n/D [2 0 R /FitV 0]\r\n>>\r\n"},
      {{0, 0, 0, 1, 5}, "/OpenAction <<\r\n/S /GoTo\r\n/D [3 0 R /FitBH 500]\r\n>>\r\n"},
      {{0, 0, 0, 1, 6}, ""},
      {{0, 0, 0, 1, 0}, ""},
      {{0, 0, 0, 2, 1}, ""},  // beyond the pages: no action for any mode
  };
  for (const Case& c : cases) {
    {
      PdfWriter writer;
      ASSERT_TRUE(writer.Open(out.path(), nullptr, &c.options, 6, 1));
      // The second BeginPage finishes this page and Close finishes the last one. The heights 792
      // and 500 differ, so the top coordinate in an action shows which page it was taken from.
      writer.BeginPage({0, 0, 612, 792}, {});
      writer.BeginPage({0, 0, 400, 500}, {});
      ASSERT_TRUE(writer.Close());
    }
    const std::string pdf = ReadFile(out.path());
    // 1 blend states, 2 and 3 the blank pages, 4 the page tree, 5 the catalog.
    EXPECT_EQ(ObjectText(pdf, 5), "5 0 obj\r\n<<\r\n/Type /Catalog\r\n/Pages 4 0 R\r\n" +
                                      c.entries + ">>\r\nendobj\r\n")
        << "layout " << c.options.page_layout << " mode " << c.options.page_mode << " flags "
        << c.options.viewer_flags << " action " << c.options.open_action_page << "/"
        << c.options.open_action_mode;
    ExpectQpdfClean(out.path());
  }
}

TEST(PdfDocumentTest, DestinationsNameThePageObjectInEachForm) {
  TempFile out("dest.pdf");
  PdfWriter writer;
  ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
  writer.BeginPage({0, 0, 612, 792}, {});
  const int32_t p[4] = {1, 2, 3, 4};  // left, top, right, bottom
  EXPECT_EQ(PdfWriterProbe::Document(writer).FormatDestination(0, kDestFit, p, 0), "")
      << "no page object yet";
  // Finishes the open page, which thereby becomes object 2. The document keeps that number after
  // closing, and the queries below rely on it.
  ASSERT_TRUE(writer.Close());
  // Four different values expose a swap: /FitR takes left, bottom, right, top, so 1, 2, 3, 4 comes
  // out as 1 4 3 2.
  const std::pair<int32_t, const char*> cases[] = {
      {kDestXyz, "[2 0 R /XYZ 1 2 0.000]"}, {kDestFit, "[2 0 R /Fit]"},
      {kDestFitH, "[2 0 R /FitH 2]"},       {kDestFitV, "[2 0 R /FitV 1]"},
      {kDestFitR, "[2 0 R /FitR 1 4 3 2]"}, {kDestFitB, "[2 0 R /FitB]"},
      {kDestFitBH, "[2 0 R /FitBH 2]"},     {kDestFitBV, "[2 0 R /FitBV 1]"},
  };
  for (const auto& [kind, text] : cases)
    EXPECT_EQ(PdfWriterProbe::Document(writer).FormatDestination(0, kind, p, 0), text);
  EXPECT_EQ(PdfWriterProbe::Document(writer).FormatDestination(0, kDestXyz, p, 2.25),
            "[2 0 R /XYZ 1 2 2.250]");
  // One page exists, so index 1 is just past the end and -1 before the start. Both give an empty
  // string instead of a reference to no object.
  EXPECT_EQ(PdfWriterProbe::Document(writer).FormatDestination(1, kDestFit, p, 0), "");
  EXPECT_EQ(PdfWriterProbe::Document(writer).FormatDestination(-1, kDestFit, p, 0), "");
}

// An outline without entries: the moves that can fail do fail, and there are no children. The test
// needs it for its reference count.
class CountingOutline final : public OutlineTree {
 public:
  void MoveToRoot() override {}
  bool MoveToParent() override { return false; }
  bool MoveToFirstChild() override { return false; }
  bool MoveToPrevSibling() override { return false; }
  bool MoveToNextSibling() override { return false; }
  bool MoveToLastSibling() override { return false; }
  int32_t ChildCount() const override { return 0; }
  std::u16string Title() const override { return u""; }
  int32_t PageIndex() const override { return -1; }
  int32_t GetObjectNumber() const override { return -1; }
  void SetObjectNumber(int32_t) override {}
  int32_t DescendantCount() override { return 0; }
};

TEST(PdfDocumentTest, CloseReleasesTheOutlineAndWritesNoOutlinesForAnEmptyOne) {
  TempFile out("outline.pdf");
  auto outline = MakeRef<CountingOutline>();
  PdfWriter writer;
  writer.SetOutline(outline);
  ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
  EXPECT_EQ(outline->RefCountForTesting(), 2);
  ASSERT_TRUE(writer.Close());
  // The writer is still alive here, so the reference was dropped by Close and not by the
  // destructor.
  EXPECT_EQ(outline->RefCountForTesting(), 1);
  EXPECT_EQ(ReadFile(out.path()).find("/Outlines"), std::string::npos);
}

TEST(PdfDocumentTest, LifeCycleIsOpenOnceCloseOnceAndDestructionFinishes) {
  TempFile out("life.pdf");
  TempFile other("other.pdf");
  {
    PdfWriter writer;
    EXPECT_FALSE(writer.Close()) << "never opened";
    ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
    // A refused Open must leave the first file in use and create nothing at the new path.
    EXPECT_FALSE(writer.Open(other.path(), nullptr, nullptr, 6, 1));
    EXPECT_FALSE(std::filesystem::exists(other.path()));
    writer.BeginPage({0, 0, 100, 100}, {});
    // Destroyed while open, with a page open: the page and the file are finished.
  }
  const std::string pdf = ReadFile(out.path());
  EXPECT_NE(pdf.find("/Count 1\r\n"), std::string::npos);
  EXPECT_EQ(pdf.substr(pdf.size() - 5), "%%EOF");
  ExpectQpdfClean(out.path());

  PdfWriter writer;
  ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
  ASSERT_TRUE(writer.Close());
  // Kept for comparison: a second Close must not append another table and trailer.
  const std::string first = ReadFile(out.path());
  EXPECT_TRUE(writer.Close()) << "a second Close repeats the first verdict";
  EXPECT_EQ(ReadFile(out.path()), first) << "and writes nothing";
}

}  // namespace
}  // namespace zendry
