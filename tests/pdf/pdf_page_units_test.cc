// Pages larger than viewers draw (14 400 units a side): a /UserUnit keeps
// their physical size, every number on the page is divided by it, the file
// says PDF 1.6 where its header says less, and renderers draw the page at
// its true size; boxes no page can have are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "pdf/pdf_writer.h"
#include "pdf_render_support.h"
#include "pdf_test_support.h"
#include "pdf_writer_probe.h"

namespace zendry {
namespace {

using testing_support::BarPattern;
using testing_support::CompareWithMask;
using testing_support::CountObjects;
using testing_support::ExpectQpdfClean;
using testing_support::FakeEncoders;
using testing_support::HaveTool;
using testing_support::Image;
using testing_support::ObjectText;
using testing_support::PagePoints;
using testing_support::PopplerDpi;
using testing_support::ReadFile;
using testing_support::RenderGrey;
using testing_support::TempFile;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct SizeCase {
  PdfBox media;
  const char* boxes;   // MediaBox, CropBox and UserUnit as written
  const char* matrix;  // the full-page image's placement
};

// Each page with a full-page image and the crop box the job gives: at most
// 14 400 a side it is as before; above, the smallest whole unit that fits
// the larger side, with every number divided and rounded down to the
// millionth (so the page stays a hair below its exact size).
TEST(PdfPageUnitsTest, LargePagesKeepTheirSizeThroughAUserUnit) {
  const SizeCase cases[] = {
      {{0, 0, 612, 792},
       "/MediaBox [0 0 612 792 ]\r\n/CropBox [0 0 612 792 ]\r\n/Resources",
       "1 0 0 1 0 0 cm\r\n612 0 0 792 0 0 cm\r\n"},
      {{0, 0, 14400, 100},
       "/MediaBox [0 0 14400 100 ]\r\n/CropBox [0 0 14400 100 ]\r\n/Resources",
       "1 0 0 1 0 0 cm\r\n14400 0 0 100 0 0 cm\r\n"},
      // One pixel wide, 300 000 tall at 300 dpi.
      {{0, 0, 0.239999, 71999.999999},
       "/MediaBox [0 0 0.047999 14399.999999 ]\r\n/CropBox [0 0 0.047999 14399.999999 ]\r\n"
       "/UserUnit 5\r\n",
       "1 0 0 1 0 0 cm\r\n0.047999 0 0 14399.999999 0 0 cm\r\n"},
      {{0, 0, 14400.000001, 50},
       "/MediaBox [0 0 7200 25 ]\r\n/CropBox [0 0 7200 25 ]\r\n/UserUnit 2\r\n",
       "1 0 0 1 0 0 cm\r\n7200 0 0 25 0 0 cm\r\n"},
      // The largest page the job makes: 10^7 points, unit 695.
      {{0, 0, 1e7, 43},
       "/MediaBox [0 0 14388.489208 0.06187 ]\r\n/CropBox [0 0 14388.489208 0.06187 ]\r\n"
       "/UserUnit 695\r\n",
       "1 0 0 1 0 0 cm\r\n14388.489208 0 0 0.06187 0 0 cm\r\n"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.boxes);
    TempFile out("out.pdf");
    PdfWriter writer;
    writer.SetImageEncoders(FakeEncoders());
    writer.Settings().BilevelEncoder = kBilevelCcittG4;
    ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
    ASSERT_TRUE(writer.BeginPage(c.media, c.media)) << writer.LastError();
    auto mask = Image(kKindBilevel, 8, 8);
    ASSERT_TRUE(writer.PlaceImage(mask.get(), c.media, 0));
    ASSERT_TRUE(writer.Close()) << writer.LastError();
    ExpectQpdfClean(out.path());
    const std::string pdf = ReadFile(out.path());
    const std::string page = ObjectText(pdf, CountObjects(pdf) - 2);
    const std::string content = ObjectText(pdf, CountObjects(pdf) - 3);
    EXPECT_TRUE(Has(page, c.boxes)) << page;
    EXPECT_EQ(Has(page, "/UserUnit"), Has(c.boxes, "/UserUnit")) << page;
    EXPECT_TRUE(Has(content, c.matrix)) << content;
    EXPECT_FALSE(Has(pdf, "/Version")) << "the header says 1.6 already";
  }
}

// A placement off the page's origin keeps its place in units: the image's
// lower edge at the page's height less its bottom, all divided alike.
TEST(PdfPageUnitsTest, PlacementsAreDividedLikeThePage) {
  TempFile out("out.pdf");
  PdfWriter writer;
  writer.SetImageEncoders(FakeEncoders());
  writer.Settings().BilevelEncoder = kBilevelCcittG4;
  ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
  ASSERT_TRUE(writer.BeginPage({0, 0, 30000, 600}, {}));  // unit 3
  auto mask = Image(kKindBilevel, 8, 8);
  ASSERT_TRUE(writer.PlaceImage(mask.get(), {300, 30, 3300, 330}, 0));
  ASSERT_TRUE(writer.Close());
  const std::string pdf = ReadFile(out.path());
  EXPECT_TRUE(Has(pdf, "/MediaBox [0 0 10000 200 ]\r\n/UserUnit 3\r\n"));
  EXPECT_TRUE(
      Has(ObjectText(pdf, CountObjects(pdf) - 3), "1 0 0 1 100 90 cm\r\n1000 0 0 100 0 0 cm\r\n"));
}

// The header is written before any page is known: a file that says less
// than 1.6 and holds a page with a unit says 1.6 in its catalog.
TEST(PdfPageUnitsTest, TheCatalogRaisesAnOlderHeaderOnlyForAUserUnit) {
  struct Case {
    int32_t minor;
    double width;
    bool version;
  } cases[] = {{4, 20000, true}, {4, 612, false}, {6, 20000, false}, {7, 20000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.minor) + " " + std::to_string(c.width));
    TempFile out("out.pdf");
    PdfWriter writer;
    ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, c.minor, 1));
    ASSERT_TRUE(writer.BeginPage({0, 0, c.width, 100}, {}));
    ASSERT_TRUE(writer.Close());
    ExpectQpdfClean(out.path());
    const std::string pdf = ReadFile(out.path());
    EXPECT_EQ(pdf.substr(0, 8), "%PDF-1." + std::to_string(c.minor));
    EXPECT_EQ(Has(ObjectText(pdf, CountObjects(pdf)), "/Version /1.6\r\n"), c.version);
  }
}

// Boxes no page can have are refused with a reason, and no page is open.
TEST(PdfPageUnitsTest, BoxesNoPageCanHaveAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    PdfBox media, crop;
    const char* error;
  } cases[] = {
      {{0, 0, inf, 100}, {}, "a page box is not a finite number of points"},
      {{0, 0, 100, nan}, {}, "a page box is not a finite number of points"},
      {{0, 0, 100, 100}, {0, 0, inf, 100}, "a page box is not a finite number of points"},
      {{0, 0, 0, 100}, {}, "cannot begin a page of 0 x 100 points"},
      {{0, 0, 100, -5}, {}, "cannot begin a page of 100 x -5 points"},
      {{0, 0, 2e9, 100}, {}, "a page of 2000000000 x 100 points is larger than PDF viewers draw"},
  };
  TempFile out("out.pdf");
  PdfWriter writer;
  ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_FALSE(writer.BeginPage(c.media, c.crop));
    EXPECT_EQ(writer.LastError(), c.error);
    auto mask = Image(kKindBilevel, 8, 8);
    EXPECT_FALSE(writer.PlaceImage(mask.get(), {0, 0, 10, 10}, 0));
    EXPECT_EQ(writer.LastError(), "no page is open");
  }
  // The largest page that fits: 14 400 units of 75 000 points.
  EXPECT_TRUE(writer.BeginPage({0, 0, 14400.0 * 75000, 100}, {}));
  ASSERT_TRUE(writer.Close());
  ExpectQpdfClean(out.path());
  EXPECT_EQ(PdfWriterProbe::ListedPages(writer), 1u);
}

// A 20 000 x 100 pixel page at 72 dpi (unit 2), coded by the build's G4
// encoder: MuPDF draws it at its true size pixel for pixel, and so does
// poppler at twice the resolution where it reads the page in units.
TEST(PdfPageUnitsTest, RenderersDrawAUserUnitPageAtItsTrueSize) {
  constexpr int32_t kWidth = 20000, kHeight = 100;
  TempFile out("wide.pdf");
  const Ref<PageImage> mask = BarPattern(kWidth, kHeight);
  {
    PdfWriter writer;
    writer.Settings() = ConversionDefaults();
    writer.Settings().BilevelEncoder = kBilevelCcittG4;
    ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
    const PdfBox page{0, 0, PagePoints(kWidth, 72), PagePoints(kHeight, 72)};
    ASSERT_TRUE(writer.BeginPage(page, page));
    ASSERT_TRUE(writer.PlaceImageMask(mask.get(), page, 0)) << writer.LastError();
    ASSERT_TRUE(writer.Close()) << writer.LastError();
  }
  ExpectQpdfClean(out.path());
  ASSERT_TRUE(Has(ReadFile(out.path()), "/UserUnit 2\r\n"));
  bool rendered = false;
  std::string log;
  if (HaveTool("mutool")) {
    EXPECT_EQ(CompareWithMask(RenderGrey("mutool", out.path(), 72, &log), *mask), "")
        << "mutool " << log;
    rendered = true;
  }
  if (HaveTool("pdftoppm") && HaveTool("pdfinfo")) {
    const double dpi = PopplerDpi(out.path(), 72, 2, PagePoints(kWidth, 72));
    EXPECT_EQ(CompareWithMask(RenderGrey("pdftoppm", out.path(), dpi, &log), *mask), "")
        << "pdftoppm at " << dpi << " dpi " << log;
    rendered = true;
  }
  if (!rendered) GTEST_SKIP() << "neither mutool nor pdftoppm installed";
}

}  // namespace
}  // namespace zendry
