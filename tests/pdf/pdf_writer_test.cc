// Pages, placement and image objects: content text with the exact flip,
// routing by kind and settings, image dictionaries, and pages that wait for
// JBIG2 batches yet come out in document order.
#include "pdf/pdf_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "pdf_render_support.h"
#include "pdf_test_support.h"
#include "pdf_writer_probe.h"

namespace zendry {
namespace {

using testing_support::BlockOf;
using testing_support::CountObjects;
using testing_support::ExpectQpdfClean;
using testing_support::FakeBatchCoder;
using testing_support::FakeEncoders;
using testing_support::HaveTool;
using testing_support::Image;
using testing_support::NextBatchCoder;
using testing_support::ObjectText;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempFile;
using testing_support::TinyJpeg;

// US Letter in points, 72 to the inch: 8.5 x 11 inches is 612 x 792, so a 300 dpi scan that fills
// it has 2550 x 3300 pixels.
constexpr PdfRect kLetter{0, 0, 612, 792};

// A writer on a temporary file with the fake encoders.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writer_.SetImageEncoders(FakeEncoders());
    writer_.Settings() = ConversionDefaults();
  }
  // An ASSERT inside a helper returns from the helper alone, so a failed Open is recorded but the
  // test body still runs on.
  void Open() { ASSERT_TRUE(writer_.Open(out_.path(), nullptr, nullptr, 6, 1)); }
  // The order matters: EndPage closes a page the test left open and does nothing if there is none,
  // the flush writes pages still waiting for a symbol batch, and Close then writes the tree and
  // catalog that list them. The file is checked and read back only after that. Tests that expect a
  // flush or Close to fail must call those steps themselves.
  std::string Finish() {
    writer_.EndPage();
    EXPECT_TRUE(writer_.FlushBatch(true)) << writer_.LastError();
    EXPECT_TRUE(writer_.Close()) << writer_.LastError();
    ExpectQpdfClean(out_.path());
    return ReadFile(out_.path());
  }
  // The content text of the current page, through the written file.
  std::string OnlyPageContent() {
    // A file ends with the last page's content, its page object, the page tree and the catalog, so
    // the content is three below the highest number. With two images the objects run to 7 and the
    // content is object 4. This holds only if the last page has something placed on it.
    const std::string pdf = Finish();
    const std::string content = ObjectText(pdf, CountObjects(pdf) - 3);
    // The 8 is the length of "stream" plus CR LF. The end is searched from the back, so the text
    // returned is exactly what stands between the two stream keywords.
    const size_t start = content.find("stream\r\n") + 8;
    return content.substr(start, content.rfind("\r\nendstream") - start);
  }

  // Members are destroyed in reverse order, so the writer goes first, while the temporary file it
  // writes to still exists.
  TempFile out_{"out.pdf"};
  PdfWriter writer_;
};

TEST_F(WriterTest, FullPageImageAndMaskSitExactlyOnThePage) {
  Open();
  ASSERT_TRUE(writer_.BeginPage(kLetter, kLetter));
  auto background = Image(kKindBgr, 2550, 3300);
  auto mask = Image(kKindBilevel, 2550, 3300);
  // Encoder settings are read when an image is placed, so this has to come before the mask's
  // PlaceImage. The generic JBIG2 coding needs no shared symbol batch, which keeps the object
  // count that OnlyPageContent relies on simple.
  writer_.Settings().BilevelEncoder = kBilevelJbig2Generic;
  ASSERT_TRUE(writer_.PlaceImage(background.get(), kLetter, 0));
  // Blend state 1 puts a "gs" operator in front of the matrices, while state 0 writes none. That
  // is the one difference, apart from the name, between the two drawings expected below.
  ASSERT_TRUE(writer_.PlaceImage(mask.get(), kLetter, 1));
  EXPECT_EQ(
      OnlyPageContent(),
      "q\r\n1 0 0 1 0 0 cm\r\n612 0 0 792 0 0 cm\r\n\r\n/Im0 Do\r\nQ\r\n"
      "q\r\n/bmStateMultiply gs\r\n1 0 0 1 0 0 cm\r\n612 0 0 792 0 0 cm\r\n\r\n/Im1 Do\r\nQ\r\n");
}

// Rectangles are given from the top of the page as left, top, right, bottom, while PDF measures
// upwards. The first case ends 220 below the top, so its offset is 792 - 220 = 572. The third
// shows that a media box's own origin is not added: its height is 892 - 100 = 792, and 792 - 792
// gives 0. At 300 dpi a pixel is 0.24 points, so pixel 37 lies at 8.88.
TEST_F(WriterTest, TranslationPutsTheLowerEdgeAtPageHeightMinusBottom) {
  struct Case {
    PdfBox media, rect;
    const char* matrix;
  } cases[] = {
      {kLetter, {10, 20, 110, 220}, "1 0 0 1 10 572 cm\r\n100 0 0 200 0 0 cm\r\n"},
      {kLetter, {0, 692, 50, 792}, "1 0 0 1 0 0 cm\r\n50 0 0 100 0 0 cm\r\n"},
      {{0, 100, 612, 892}, {0, 0, 612, 792}, "1 0 0 1 0 0 cm\r\n612 0 0 792 0 0 cm\r\n"},
      // 1001 x 701 pixels at 300 dpi, the background from pixel (37, 0) to (800, 647).
      {{0, 0, 240.239999, 168.239999},
       {8.88, 0, 192, 155.28},
       "1 0 0 1 8.88 12.959999 cm\r\n183.12 0 0 155.28 0 0 cm\r\n"},
  };
  Open();
  // The 8 x 8 pixel size appears in none of the expected matrices: the scale comes from the
  // rectangle alone.
  auto image = Image(kKindGrey, 8, 8);
  std::string want;
  for (const Case& c : cases) {
    ASSERT_TRUE(writer_.BeginPage(c.media, {}));
    ASSERT_TRUE(writer_.PlaceImage(image.get(), c.rect, 0));
    writer_.EndPage();
  }
  const std::string pdf = Finish();
  // Object 1 holds the blend states and 2 to 5 the four images. Each page then takes two numbers,
  // content first, so the contents are objects 6, 8, 10 and 12.
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The blend states, one image per case, then per page content and page object.
    const std::string content =
        ObjectText(pdf, 2 + static_cast<int>(std::size(cases)) + 2 * static_cast<int>(i));
    EXPECT_NE(content.find(cases[i].matrix), std::string::npos) << i << ":\n" << content;
  }
}

// A source's JPEG goes in byte for byte, with the colour space its
// components say and the inversion Adobe's CMYK needs.
TEST_F(WriterTest, SourceJpegsAreWrittenUnchanged) {
  Open();
  // The size of 639 x 320 pixels at 300 dpi: 639 * 0.24 = 153.36 and 320 * 0.24 = 76.8.
  const PdfBox page{0, 0, 153.36, 76.8};
  std::string error;
  // A default ImageEncoders supplies this JPEG, not the fake table given to the fixture's writer.
  // The same grey bytes serve all four cases, so the colour space in the dictionary can only come
  // from the JpegFrame passed along with them.
  const Ref<ByteBlock> block = ImageEncoders{}.jpeg(*Image(kKindGrey, 639, 320), 0.5f, &error);
  ASSERT_TRUE(block) << error;
  const std::string bytes(reinterpret_cast<const char*>(block->Data()), block->Size());
  struct Case {
    JpegFrame frame;
    const char* colour;
  } cases[] = {
      {{639, 320, 1, false}, "/ColorSpace /DeviceGray\r\n"},
      {{639, 320, 3, false}, "/ColorSpace /DeviceRGB\r\n"},
      {{639, 320, 4, true},
       "/ColorSpace /DeviceCMYK\r\n/Subtype /Image\r\n/Decode [1 0 1 0 1 0 1 0]\r\n"},
      {{639, 320, 4, false}, "/ColorSpace /DeviceCMYK\r\n/Subtype /Image\r\n/Length "},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(writer_.BeginPage(page, page));
    ASSERT_TRUE(writer_.PlaceJpeg(*block, c.frame, page)) << writer_.LastError();
    writer_.EndPage();
  }
  // A zero width and a component count of 2 are both refused. The page opened for them stays
  // empty, and since it adds no image objects, the JPEGs keep numbers 2 to 5.
  EXPECT_TRUE(writer_.BeginPage(page, page));
  EXPECT_FALSE(writer_.PlaceJpeg(*block, {0, 320, 3, false}, page));
  EXPECT_FALSE(writer_.PlaceJpeg(*block, {639, 320, 2, false}, page));
  const std::string pdf = Finish();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string object = ObjectText(pdf, 2 + static_cast<int>(i));
    EXPECT_NE(object.find("/Width 639\r\n/BitsPerComponent 8\r\n/DecodeParms null\r\n"
                          "/Filter /DCTDecode\r\n/Height 320\r\n"),
              std::string::npos)
        << object;
    // In the last case "/Length" must follow "/Subtype" directly, which shows that four components
    // without the inversion flag get no /Decode array.
    EXPECT_NE(object.find(cases[i].colour), std::string::npos) << object;
    // The match includes both stream keywords, so a byte added, dropped or changed anywhere in the
    // JPEG fails it.
    EXPECT_NE(object.find("stream\r\n" + bytes + "\r\nendstream"), std::string::npos);
  }
  EXPECT_NE(pdf.find("q\r\n1 0 0 1 0 0 cm\r\n153.36 0 0 76.8 0 0 cm\r\n\r\n/Im0 Do\r\nQ\r\n"),
            std::string::npos);
}

TEST_F(WriterTest, ImageDictionariesFollowTheFixedKeyOrder) {
  Open();
  const uint8_t data[] = {1, 2, 3};
  // A braced list is evaluated from left to right, so the objects are written in the order shown.
  // Each call returns a zero-based index, one less than the object number in the file. A globals
  // index is converted in the same way, which is why passing 4 prints "5 0 R", while kNoObject
  // leaves a null entry in /DecodeParms.
  const std::pair<int32_t, std::string> cases[] = {
      {WriteDctImageObject(PdfWriterProbe::File(writer_), data, 3, 0, 8, 1700, 2200),
       "/Width 1700\r\n/BitsPerComponent 8\r\n/DecodeParms null\r\n/Filter /DCTDecode\r\n"
       "/Height 2200\r\n/Type /XObject\r\n/ColorSpace /DeviceGray\r\n/Subtype /Image\r\n"
       "/Length 3\r\n"},
      {WriteJpxImageObject(PdfWriterProbe::File(writer_), data, 3, 1, 8, 40, 30),
       "/Width 40\r\n/BitsPerComponent 8\r\n/DecodeParms null\r\n/Filter /JPXDecode\r\n"
       "/Height 30\r\n/Type /XObject\r\n/ColorSpace /DeviceRGB\r\n/Subtype /Image\r\n"
       "/Length 3\r\n"},
      {WriteCcittImageObject(PdfWriterProbe::File(writer_), data, 3, -1, 2480, 3508),
       "/Width 2480\r\n/BitsPerComponent 1\r\n/DecodeParms <</K -1/Columns 2480/Rows 3508>>\r\n"
       "/Filter /CCITTFaxDecode\r\n/Height 3508\r\n/Type /XObject\r\n/ColorSpace /DeviceGray\r\n"
       "/Subtype /Image\r\n/Length 3\r\n"},
      {WriteJbig2ImageObject(PdfWriterProbe::File(writer_), data, 3, kNoObject, 9, 7),
       "/Width 9\r\n/BitsPerComponent 1\r\n/DecodeParms [null]\r\n/Filter [/JBIG2Decode]\r\n"
       "/Height 7\r\n/Type /XObject\r\n/ColorSpace /DeviceGray\r\n/Subtype /Image\r\n"
       "/Length 3\r\n"},
      {WriteJbig2ImageObject(PdfWriterProbe::File(writer_), data, 3, 4, 9, 7),
       "/Width 9\r\n/BitsPerComponent 1\r\n/DecodeParms [<< /JBIG2Globals 5 0 R >>]\r\n"
       "/Filter [/JBIG2Decode]\r\n/Height 7\r\n/Type /XObject\r\n/ColorSpace /DeviceGray\r\n"
       "/Subtype /Image\r\n/Length 3\r\n"},
  };
  // Closed directly instead of through Finish: the document has no page, and its three-byte
  // streams are not put through the qpdf check.
  ASSERT_TRUE(writer_.Close());
  const std::string pdf = ReadFile(out_.path());
  // The whole object is compared, not searched, so a key that moves, an extra key or a different
  // line ending fails the case.
  for (const auto& [index, dictionary] : cases) {
    EXPECT_EQ(ObjectText(pdf, index + 1),
              std::to_string(index + 1) + " 0 obj\r\n<<\r\n" + dictionary +
                  ">>\r\nstream\r\n\x01\x02\x03\r\nendstream\r\nendobj\r\n");
  }
}

// One row of the routing table. The filter text is any piece of the image dictionary that tells
// the route apart, so some rows look for a colour space or /DecodeParms instead of a filter name.
struct RouteCase {
  PageKind kind;
  int32_t colour, bilevel;
  const char* filter;  // nullptr: the placement fails with `error`
  const char* error;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe a parameter.
// It has to live in the same namespace as RouteCase, or failures would show raw bytes.
void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << "kind " << KindNumber(c.kind) << ", colour encoder " << c.colour << ", bi-level encoder "
      << c.bilevel << (c.filter ? ", expects " : ", fails: ") << (c.filter ? c.filter : c.error);
}

class RouteTest : public WriterTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteTest, KindAndSettingsChooseTheEncoder) {
  const RouteCase& c = GetParam();
  writer_.Settings().ColourEncoder = c.colour;
  writer_.Settings().BilevelEncoder = c.bilevel;
  Open();
  ASSERT_TRUE(writer_.BeginPage(kLetter, {}));
  // The pixels are allocated under a valid kind and the image is relabelled afterwards. That gives
  // the unknown kind 4 an image with real pixels, so the placement gets past the check for missing
  // pixels and fails at the choice of encoder.
  auto image = Image(c.kind == kKindBilevel ? kKindBilevel : kKindBgrx, 20, 10);
  image->SetKind(c.kind);
  const bool placed = writer_.PlaceImage(image.get(), kLetter, 0);
  // A name is taken before encoding starts, so the counter stands at 1 even for a failed encoding.
  // Placements refused earlier leave it at 0, as PlacementsThatCannotBeginUseNoNameAndDrawNothing
  // checks.
  EXPECT_EQ(PdfWriterProbe::ImageCounter(writer_), 1) << "the name is used either way";
  if (!c.filter) {
    EXPECT_FALSE(placed);
    EXPECT_EQ(writer_.LastError(), c.error);
    const std::string pdf = Finish();
    // With its one placement failed, the page must come out like one on which nothing was ever
    // placed.
    EXPECT_EQ(pdf.find("/XObject"), std::string::npos) << "nothing written, nothing drawn";
    EXPECT_EQ(pdf.find("/Contents"), std::string::npos);
    return;
  }
  EXPECT_TRUE(placed) << writer_.LastError();
  const std::string pdf = Finish();
  // Object 1 is the blend states, so the first image written is object 2.
  const std::string image_object = ObjectText(pdf, 2);
  EXPECT_NE(image_object.find(c.filter), std::string::npos) << image_object;
  EXPECT_NE(pdf.find("/Im0 2 0 R"), std::string::npos);
}

// Each row sets the encoder that its kind does not use to 0, so the text found depends on the
// other one. The last three rows carry an unknown colour setting, an unknown bi-level setting and
// an unknown kind, each with its own message.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteTest,
    ::testing::Values(
        RouteCase{kKindBgrx, kColourJpeg, 0,
                  "/Filter /DCTDecode\r\n/Height 10\r\n/Type /XObject\r\n/ColorSpace /DeviceRGB",
                  ""},
        RouteCase{kKindBgr, kColourJpx, 0,
                  "/Filter /JPXDecode\r\n/Height 10\r\n/Type /XObject\r\n/ColorSpace /DeviceRGB",
                  ""},
        RouteCase{kKindGrey, kColourJpx, 0, "/ColorSpace /DeviceGray", ""},
        RouteCase{kKindBilevel, 0, kBilevelCcittG4, "<</K -1/Columns 20/Rows 10>>", ""},
        RouteCase{kKindBilevel, 0, kBilevelJbig2Generic, "/DecodeParms [null]", ""},
        RouteCase{kKindBgr, 2, 0, nullptr, "colour encoder setting 2 is unknown"},
        RouteCase{kKindBilevel, 0, 4, nullptr, "bi-level encoder setting 4 is unknown"},
        RouteCase{static_cast<PageKind>(4), 0, 0, nullptr, "image kind 4 has no encoder"}));

// What the irreversible JPEG 2000 coder gives in the test below: these
// bytes, or a failure when empty.
std::string g_irreversible;
// The image and the quality are ignored. The signature has no room for test data, so the result
// travels through g_irreversible, which must be set before each placement. An empty string stands
// for failure, reported as a null block with the error filled in.
Ref<ByteBlock> FixedIrreversible(const PageImage&, float, std::string* error) {
  if (g_irreversible.empty()) {
    *error = "refused";
    return nullptr;
  }
  return BlockOf(g_irreversible);
}

// The smooth route is JPEG 2000 whatever its size; the smaller route keeps
// whichever coding is smaller, for a plain image and for one drawn through
// a mask, and the JPEG when the other coder fails.
TEST_F(WriterTest, RoutesChooseTheCoding) {
  ImageEncoders encoders = FakeEncoders();
  encoders.jpx_irreversible = &FixedIrreversible;
  writer_.SetImageEncoders(encoders);
  // One byte longer than the tiny JPEG is enough: the smaller route must then turn the JPEG 2000
  // coding down, while the smooth route must still keep it.
  const std::string small = "J2", large(TinyJpeg().size() + 1, 'J');
  const struct {
    ColourRoute route;
    bool masked;
    std::string irreversible;
    const char* filter;
  } cases[] = {
      {ColourRoute::kSmooth, false, large, "/JPXDecode"},
      {ColourRoute::kSmaller, false, small, "/JPXDecode"},
      {ColourRoute::kSmaller, false, large, "/DCTDecode"},
      {ColourRoute::kSmaller, false, "", "/DCTDecode"},
      {ColourRoute::kSmaller, true, small, "/JPXDecode"},
      {ColourRoute::kBySettings, false, small, "/DCTDecode"},
  };
  Open();
  auto image = Image(kKindBgr, 20, 10);
  auto mask = Image(kKindBilevel, 40, 20);
  // CCITT writes the mask as soon as it is placed. A symbol-coded mask would wait for its batch
  // and upset the object numbers counted below.
  writer_.Settings().BilevelEncoder = kBilevelCcittG4;
  for (const auto& c : cases) {
    // Set afresh for each case, because the coder runs during the placement and not at the end of
    // the page.
    g_irreversible = c.irreversible;
    ASSERT_TRUE(writer_.BeginPage(kLetter, {}));
    ASSERT_TRUE(c.masked ? writer_.PlaceMaskedImage(image.get(), mask.get(), kLetter, c.route)
                         : writer_.PlaceImage(image.get(), kLetter, 0, c.route))
        << writer_.LastError();
  }
  const std::string pdf = Finish();
  // Objects in placement order from 2 on; a masked image's stencil first.
  int32_t object = 2;
  // The first four cases are objects 2 to 5. The masked case skips its stencil, object 6, and
  // reads 7, which leaves 8 for the last one.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << object);
    if (c.masked) ++object;
    const std::string text = ObjectText(pdf, object++);
    EXPECT_NE(text.find(c.filter), std::string::npos) << text;
    // The filter name alone does not show which JPEG 2000 coder ran, so the stream must also hold
    // the fixed bytes.
    if (std::string(c.filter) == "/JPXDecode") {
      EXPECT_NE(text.find(c.irreversible), std::string::npos) << text;
    }
  }
}

// Under --colour jpx the smaller route weighs the irreversible coding
// against the reversible one the setting gives.
TEST_F(WriterTest, SmallerRouteAlsoWeighsTheReversibleSetting) {
  ImageEncoders encoders = FakeEncoders();
  encoders.jpx_irreversible = &FixedIrreversible;
  writer_.SetImageEncoders(encoders);
  writer_.Settings().ColourEncoder = kColourJpx;
  g_irreversible = "J2";  // shorter than the reversible coder's "JPX!"
  Open();
  ASSERT_TRUE(writer_.BeginPage(kLetter, {}));
  auto image = Image(kKindBgr, 20, 10);
  ASSERT_TRUE(writer_.PlaceImage(image.get(), kLetter, 0, ColourRoute::kSmaller));
  const std::string text = ObjectText(Finish(), 2);
  EXPECT_NE(text.find("/JPXDecode"), std::string::npos) << text;
  EXPECT_NE(text.find("J2"), std::string::npos) << text;
  EXPECT_EQ(text.find("JPX!"), std::string::npos) << text;
}

// The built JPEG 2000 routes, through the readers people use: lossless at
// rate 1 (MuPDF draws the very pixels; poppler's own conversion is a level
// off here and there), close at the default rate; the smooth route is
// JPEG 2000 on the irreversible path whatever the colour setting.
TEST(PdfWriterBuildTest, JpegTwoThousandPagesRenderLikeTheirSource) {
  if (!HaveTool("mutool") || !HaveTool("pdftoppm")) GTEST_SKIP() << "needs mutool and pdftoppm";
  auto image = Image(kKindGrey, 200, 150);
  for (int y = 0; y < 150; ++y) {
    for (int x = 0; x < 200; ++x) {
      // A flat dark square with sharp edges, x 41 to 89 and y 31 to 79, on a diagonal ramp. The
      // ramp peaks at (199 + 149) * 255 / 350 = 253, so it never wraps in a byte.
      const bool square = x > 40 && x < 90 && y > 30 && y < 80;
      image->Row(y)[x] = static_cast<uint8_t>(square ? 20 : (x + y) * 255 / 350);
    }
  }
  // The limits are the lowest peak signal-to-noise ratios accepted. 30 dB allows a mean squared
  // error of about 65, or roughly 8 grey levels; 38 dB allows about 10, or roughly 3 levels.
  const struct {
    float rate;
    int32_t colour;
    ColourRoute route;
    double mupdf_db, poppler_db;  // infinity: exact
  } cases[] = {{1.0f, kColourJpx, ColourRoute::kBySettings, INFINITY, 35},
               {0.55f, kColourJpx, ColourRoute::kBySettings, 30, 28},
               {0.55f, kColourJpeg, ColourRoute::kSmooth, 38, 35}};
  for (const auto& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate) + " route " + std::to_string(int(c.route)));
    TempFile out("jpx_route.pdf");
    PdfWriter writer;
    writer.Settings().ColourEncoder = c.colour;
    writer.Settings().ColourQuality = c.rate;
    const PdfBox page{0, 0, 200, 150};
    ASSERT_TRUE(writer.Open(out.path(), nullptr, nullptr, 6, 1));
    ASSERT_TRUE(writer.BeginPage(page, {}));
    ASSERT_TRUE(writer.PlaceImage(image.get(), page, 0, c.route)) << writer.LastError();
    // Close is called with the page still open and must finish it, since the renderers need a
    // complete page.
    ASSERT_TRUE(writer.Close());
    EXPECT_NE(ReadFile(out.path()).find("/JPXDecode"), std::string::npos);
    ExpectQpdfClean(out.path());
    for (const char* tool : {"mutool", "pdftoppm"}) {
      std::string log;
      const testing_support::GreyRaster shown =
          testing_support::RenderGrey(tool, out.path(), 72, &log);
      // The pixel loop indexes the raster as 200 x 150, so another size must stop the test here.
      ASSERT_EQ(shown.width, 200) << tool << ": " << log;
      ASSERT_EQ(shown.height, 150) << tool;
      double squared = 0;
      for (int y = 0; y < 150; ++y) {
        for (int x = 0; x < 200; ++x) {
          const double d = double(shown.At(x, y)) - image->Row(y)[x];
          squared += d * d;
        }
      }
      const double mse = squared / (200.0 * 150.0);
      // Identical pictures would divide by zero, so they count as infinite, the one value that
      // meets an infinite limit. A single pixel off by one level gives an error of 1/30000, about
      // 93 dB, and fails the exact case.
      const double db = mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
      EXPECT_GE(db, std::string(tool) == "mutool" ? c.mupdf_db : c.poppler_db) << tool;
    }
  }
}

// Each refusal here comes before a name is taken: no open page, a null image, one without pixels,
// or a blend state out of range. The counter therefore stays at 0 and the page stays blank.
TEST_F(WriterTest, PlacementsThatCannotBeginUseNoNameAndDrawNothing) {
  Open();
  auto good = Image(kKindGrey, 4, 4);
  EXPECT_FALSE(writer_.PlaceImage(good.get(), kLetter, 0));
  EXPECT_EQ(writer_.LastError(), "no page is open");
  ASSERT_TRUE(writer_.BeginPage(kLetter, {}));
  EXPECT_FALSE(writer_.PlaceImage(nullptr, kLetter, 0));
  // It has a size but no pixel memory, since Allocate is never called. The image further down
  // lacks even the size.
  auto unallocated = MakeRef<PageImage>();
  unallocated->SetWidth(4);
  unallocated->SetHeight(4);
  EXPECT_FALSE(writer_.PlaceImage(unallocated.get(), kLetter, 0));
  EXPECT_EQ(writer_.LastError(), "the image has no pixels");
  auto empty = MakeRef<PageImage>();
  EXPECT_FALSE(writer_.PlaceImage(empty.get(), kLetter, 0));
  EXPECT_FALSE(writer_.PlaceImage(good.get(), kLetter, 12));
  EXPECT_EQ(writer_.LastError(), "blend state 12 does not exist");
  EXPECT_FALSE(writer_.PlaceImage(good.get(), kLetter, -1));
  EXPECT_EQ(PdfWriterProbe::ImageCounter(writer_), 0);
  const std::string pdf = Finish();
  EXPECT_EQ(CountObjects(pdf), 4) << "blend states, a blank page, tree, catalog";
}

TEST_F(WriterTest, NamesRunOverTheDocumentAndAFailedEncodingLeavesAGap) {
  writer_.Settings().ColourEncoder = kColourJpeg;
  Open();
  auto image = Image(kKindGrey, 4, 4);
  ASSERT_TRUE(writer_.BeginPage(kLetter, {}));
  ASSERT_TRUE(writer_.PlaceImage(image.get(), kLetter, 0));  // Im0
  writer_.Settings().ColourEncoder = 9;
  EXPECT_FALSE(writer_.PlaceImage(image.get(), kLetter, 0));  // Im1 lost
  writer_.Settings().ColourEncoder = kColourJpeg;
  // The first page is still open, and BeginPage has to end it before starting the next.
  ASSERT_TRUE(writer_.BeginPage(kLetter, {}));
  ASSERT_TRUE(writer_.PlaceImage(image.get(), kLetter, 0));  // Im2
  ASSERT_TRUE(writer_.PlaceImage(image.get(), kLetter, 0));  // Im3
  const std::string pdf = Finish();
  EXPECT_EQ(pdf.find("/Im1"), std::string::npos);
  // Objects: 1 blend, 2 Im0, 3 Im2, 4 Im3, then page 1 (5, 6), page 2 (7, 8).
  EXPECT_NE(ObjectText(pdf, 6).find("/XObject <<\r\n/Im0 2 0 R\r\n>>"), std::string::npos);
  // Names and object numbers drift apart after the failure: Im1 is used up but no object was
  // written for it, so Im2 is object 3. The names also run on from the first page instead of
  // starting again.
  EXPECT_NE(ObjectText(pdf, 8).find("/XObject <<\r\n/Im2 3 0 R\r\n/Im3 4 0 R\r\n>>"),
            std::string::npos);
}

TEST_F(WriterTest, APageWithNothingPlacedHasNoContentsAndNoXObjects) {
  Open();
  ASSERT_TRUE(writer_.BeginPage({0, 0, 300, 400}, {10, 10, 290, 390}));
  writer_.EndPage();
  writer_.EndPage();  // nothing open: does nothing
  const std::string pdf = Finish();
  // Without a content stream the page object follows the blend states directly as number 2, and
  // the tree is 3. The /ExtGState reference is written even though nothing on the page uses it.
  EXPECT_EQ(ObjectText(pdf, 2),
            "2 0 obj\r\n<<\r\n/Type /Page\r\n/Parent 3 0 R\r\n/MediaBox [0 0 300 400 ]\r\n"
            "/CropBox [10 10 290 390 ]\r\n/Resources <<\r\n"
            "/ProcSet [/PDF /Text /ImageB /ImageC /ImageI]\r\n/ExtGState 1 0 R\r\n>>\r\n>>\r\n"
            "endobj\r\n");
}

// The page objects the tree lists, in its order.
std::vector<int> PageNumbers(const std::string& pdf) {
  std::vector<int> numbers;
  // The 7 skips "/Kids [". In a list such as "6 0 R 8 0 R ]" stoi reads the object number and the
  // step jumps past the next "R ", landing on the next number or on the closing bracket. It relies
  // on a space after every reference.
  for (size_t at = pdf.find("/Kids [") + 7; pdf[at] != ']'; at = pdf.find("R ", at) + 2) {
    numbers.push_back(std::stoi(pdf.substr(at)));
  }
  return numbers;
}

// Page order in the tree, read as the MediaBox heights of the kids.
std::vector<int> TreeHeights(const std::string& pdf) {
  std::vector<int> heights;
  for (int number : PageNumbers(pdf)) {
    const std::string page = ObjectText(pdf, number);
    // The 15 is the length of the text searched for, so the box must start at 0 0. "100 201 ]"
    // remains, and the number after the first space is the height, here 201.
    const std::string rest = page.substr(page.find("/MediaBox [0 0 ") + 15);
    heights.push_back(std::stoi(rest.substr(rest.find(' ') + 1)));
  }
  return heights;
}

class BatchTest : public WriterTest {
 protected:
  // The writer takes its batch coder from the NextBatchCoder slot. The fixture keeps a reference
  // of its own, so a test can change the limits or force failures while the writer is using the
  // coder. TearDown empties the slot so that no later test picks this coder up.
  void SetUp() override {
    WriterTest::SetUp();
    coder_ = MakeRef<FakeBatchCoder>();
    NextBatchCoder() = coder_;
  }
  void TearDown() override { NextBatchCoder().reset(); }
  // A page of height `height` with `masks` symbol-coded images and maybe a background.
  void Page(int32_t height, int masks, bool background = false) {
    ASSERT_TRUE(writer_.BeginPage(PdfRect{0, 0, 100, height}, PdfRect{}));
    auto grey = Image(kKindGrey, 4, 4);
    if (background) {
      ASSERT_TRUE(writer_.PlaceImage(grey.get(), PdfRect{0, 0, 100, height}, 0));
    }
    for (int i = 0; i < masks; ++i) {
      auto mask = Image(kKindBilevel, 10 + i, height);
      ASSERT_TRUE(writer_.PlaceImage(mask.get(), PdfRect{0, 0, 100, height}, background ? 1 : 0));
    }
    writer_.EndPage();
  }
  // Counts the streams that begin with the fake coder's "globals" text. Each batch written has
  // one, so this is the number of batches in the file.
  int Globals(const std::string& pdf) {
    int n = 0;
    for (size_t at = pdf.find("stream\r\nglobals"); at != std::string::npos;
         at = pdf.find("stream\r\nglobals", at + 1)) {
      ++n;
    }
    return n;
  }
  Ref<FakeBatchCoder> coder_;
};

// What each writer asked of the coder maker: the next file's own settings.
std::vector<std::string>& CoderRequests() {
  static std::vector<std::string> requests;
  return requests;
}
// std::to_string prints six decimals, which is where the "0.950000" in the expected text comes
// from. The coder returned is the one the fixture put in the slot.
Ref<SymbolBatchCoder> RecordingMaker(double threshold, double weight, bool exact, std::string*) {
  CoderRequests().push_back(std::to_string(threshold) + " " + std::to_string(weight) +
                            (exact ? " exact" : " lossy"));
  return NextBatchCoder();
}

TEST_F(BatchTest, AWriterOpenedAgainCodesWithTheNewFilesSettings) {
  ImageEncoders encoders = FakeEncoders();
  encoders.symbol_batch = &RecordingMaker;
  writer_.SetImageEncoders(encoders);
  CoderRequests().clear();
  writer_.Settings().BilevelEncoder = kBilevelJbig2Symbols;
  Open();
  Page(100, 1);
  Finish();
  // Changed between Close and the next Open. The weight is left alone and must still be 0.5 for
  // the second file, and exactly two requests show that each file asked for a coder of its own
  // once.
  writer_.Settings().BilevelEncoder = kBilevelJbig2Exact;
  writer_.Settings().SymbolMatchThreshold = 0.8;
  Open();
  Page(100, 1);
  Finish();
  EXPECT_EQ(CoderRequests(),
            (std::vector<std::string>{"0.950000 0.500000 lossy", "0.800000 0.500000 exact"}));
}

TEST_F(BatchTest, PagesWaitingForABatchStillComeOutInDocumentOrder) {
  Open();
  Page(201, 1);
  Page(202, 0, true);  // no symbol image: straight to the page list, ahead of page 1
  Page(203, 2);
  Page(204, 0);
  // Pages 201 and 203 wait for their masks, while 202 and 204 are already listed. The flush must
  // then put 201 before 202 and 203 between 202 and 204.
  EXPECT_EQ(PdfWriterProbe::PendingPages(writer_), 2u);
  EXPECT_EQ(PdfWriterProbe::ListedPages(writer_), 2u);
  const std::string pdf = Finish();
  EXPECT_EQ(TreeHeights(pdf), (std::vector<int>{201, 202, 203, 204}));
  EXPECT_EQ(Globals(pdf), 1) << "600 classes or fewer: one batch at the end";
  // 1 blend, 2 the JPEG, 3 globals, 4-6 the three JBIG2 pages.
  EXPECT_NE(ObjectText(pdf, 3).find("stream\r\nglobals1\r\n"), std::string::npos);
  for (int object = 4; object <= 6; ++object) {
    EXPECT_NE(ObjectText(pdf, object).find("/DecodeParms [<< /JBIG2Globals 3 0 R >>]"),
              std::string::npos);
  }
  // Both images of the third page are in its resources once resolved; order does not matter.
  const std::string third = ObjectText(pdf, PageNumbers(pdf)[2]);
  EXPECT_NE(third.find("/Im2 5 0 R\r\n"), std::string::npos) << third;
  EXPECT_NE(third.find("/Im3 6 0 R\r\n"), std::string::npos) << third;
  EXPECT_NE(ObjectText(pdf, PageNumbers(pdf)[0]).find("/Im0 4 0 R\r\n"), std::string::npos);
}

TEST_F(BatchTest, ModeZeroWritesABatchAtEveryPageEnd) {
  writer_.Settings().BatchMode = 0;
  Open();
  Page(301, 1);
  // Checked straight after the page ends: in mode 0 nothing may wait for a later page, so two
  // pages give two batches, each with its own globals.
  EXPECT_TRUE((PdfWriterProbe::PendingPages(writer_) == 0));
  Page(302, 1);
  const std::string pdf = Finish();
  EXPECT_EQ(Globals(pdf), 2);
  EXPECT_EQ(TreeHeights(pdf), (std::vector<int>{301, 302}));
}

TEST_F(BatchTest, ModeOneWritesWhenTheClassesPassTheLimit) {
  // The count adds up over the waiting pages and starts again after a batch. Pages 401 and 402
  // reach 800 and go out together; page 403 brings 400 again, stays below 600 and waits for the
  // final flush.
  coder_->classes_per_page = 400;
  Open();
  Page(401, 1);  // 400 classes: waits
  EXPECT_EQ(coder_->batches_coded, 0);
  Page(402, 1);  // 800 > 600: this page closes the batch
  EXPECT_EQ(coder_->batches_coded, 1);
  EXPECT_TRUE((PdfWriterProbe::PendingPages(writer_) == 0));
  Page(403, 1);
  const std::string pdf = Finish();
  EXPECT_EQ(coder_->batches_coded, 2);
  EXPECT_EQ(TreeHeights(pdf), (std::vector<int>{401, 402, 403}));
}

TEST_F(BatchTest, ABatchThatCannotBeWrittenFailsTheFinalFlushAndClose) {
  Open();
  Page(501, 0);
  Page(502, 1);
  // Set once page 502 is already waiting, so the failure strikes the final flush and not a
  // placement. The two messages differ: the flush says a page still waits, Close says it was not
  // written.
  coder_->fail_code = true;
  writer_.EndPage();
  EXPECT_FALSE(writer_.FlushBatch(true));
  EXPECT_NE(writer_.LastError().find("1 page waits"), std::string::npos) << writer_.LastError();
  EXPECT_NE(writer_.LastError().find("coding refused"), std::string::npos) << writer_.LastError();
  EXPECT_FALSE(writer_.Close());
  EXPECT_NE(writer_.LastError().find("1 page was not written"), std::string::npos)
      << writer_.LastError();
  // The file itself is complete, holding the pages that could be written.
  ExpectQpdfClean(out_.path());
  EXPECT_EQ(TreeHeights(ReadFile(out_.path())), (std::vector<int>{501}));
}

TEST_F(BatchTest, AFailedBatchIsRetriedWholeByALaterFlush) {
  writer_.Settings().BatchMode = 0;
  Open();
  coder_->fail_code = true;
  // Ending the page tries the batch and fails, but the page and its image are kept. Finish flushes
  // again and must find everything still there, and the single globals stream shows that the
  // failed attempt left nothing in the file.
  Page(601, 1);  // its flush fails: the page keeps waiting
  EXPECT_EQ(PdfWriterProbe::PendingPages(writer_), 1u);
  coder_->fail_code = false;
  const std::string pdf = Finish();
  EXPECT_EQ(Globals(pdf), 1);
  EXPECT_EQ(TreeHeights(pdf), (std::vector<int>{601}));
}

// Sanitizers and unoptimised code run several times slower.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr bool kSlowBuild = true;
#else
// GCC and Clang define __OPTIMIZE__ when optimising, so a compiler that does not define it counts
// as slow and gets the longer time limit.
constexpr bool kSlowBuild = false;
#endif

// Pages that waited for one batch are handed on in one pass, not each to
// the front of the page list: 50 000 tiny pages, every third one going
// straight to the list, come out in document order, in time linear in them
// (a tenth of a second here; one by one to the front, several seconds).
TEST_F(BatchTest, FiftyThousandWaitingPagesAreHandedOnInLinearTime) {
  constexpr int kPages = 50000;
  // With no classes counted the limit of 600 is never passed, so all the masks stay in one batch
  // until the flush.
  coder_->classes_per_page = 0;  // one batch for all
  Open();
  auto mask = Image(kKindBilevel, 4, 4);
  auto grey = Image(kKindGrey, 4, 4);
  for (int i = 0; i < kPages; ++i) {
    // The height tells the page's place in the document.
    ASSERT_TRUE(writer_.BeginPage({0, 0, 10, 100 + i / 10000.0}, {}));
    ASSERT_TRUE(writer_.PlaceImage((i % 3 == 2 ? grey : mask).get(), {0, 0, 10, 10}, 0));
    writer_.EndPage();
  }
  // Grey pages are those with i % 3 == 2, from 2 to 49997, which makes 16666, the same as 50000 /
  // 3 in whole numbers. The other 33334 are waiting.
  EXPECT_EQ(PdfWriterProbe::ListedPages(writer_), static_cast<size_t>(kPages / 3));
  // The flush writes the batch and hands on every page that waited for it.
  const auto start = std::chrono::steady_clock::now();
  // The timing covers the flush alone, where the waiting pages join the list. Building and closing
  // the document stay outside it.
  EXPECT_TRUE(writer_.FlushBatch(true)) << writer_.LastError();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, kSlowBuild ? 10.0 : 2.0) << "quadratic in the pages waiting?";
  EXPECT_TRUE(writer_.Close()) << writer_.LastError();
  EXPECT_EQ(coder_->batches_coded, 1);
  // Page objects are written in page order.
  const std::string pdf = ReadFile(out_.path());
  int page = 0;
  const std::string box = "/MediaBox [0 0 10 ";
  // Each page has one media box of this width, so the loop meets the pages in file order and
  // counts them as it goes. The final count catches pages lost at the end, which the comparison
  // inside the loop cannot see.
  for (size_t at = pdf.find(box); at != std::string::npos; at = pdf.find(box, at + 1), ++page) {
    const double height = std::strtod(pdf.c_str() + at + box.size(), nullptr);
    // Undoes the height given above: page 7 is 100.0007 high, and (100.0007 - 100) * 10000 comes
    // to about 7. Rounding takes care of the floating-point remainder.
    ASSERT_EQ(std::llround((height - 100) * 10000), page);
  }
  EXPECT_EQ(page, kPages);
}

// The list is tried by itself, with no file open. The last order starts at 10, so a list that used
// the sequence as an index instead of comparing values would fail.
TEST(PageListTest, InsertionKeepsSequenceOrderWhateverTheArrivalOrder) {
  const std::vector<std::vector<int>> arrivals = {
      {0, 1, 2, 3},
      {3, 2, 1, 0},
      {1, 3, 0, 2},
      {0, 9, 5, 2, 7, 1, 8, 3, 6, 4},
      {5, 0, 9, 4, 6, 3, 7, 2, 8, 1},
      {10, 20, 15, 12, 18, 11, 19, 13, 17, 14, 16},
  };
  for (const auto& order : arrivals) {
    PdfDocument list;
    for (int s : order) {
      PageRecord r;
      r.sequence = s;
      list.AddToPageList(r);
    }
    std::vector<int> got;
    for (const PageRecord& r : list.PageList()) got.push_back(r.sequence);
    std::vector<int> want = order;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// Row means of a 16 x 16 grey rendering (binary PGM).
std::vector<int> RowMeans(const std::string& pgm) {
  std::vector<int> rows;
  if (pgm.size() < 256) return rows;
  // The header is skipped by taking the last 256 bytes, so the picture must be 16 x 16 with one
  // byte per pixel. A shorter file gives no rows, which the callers catch through the row count.
  const std::string pixels = pgm.substr(pgm.size() - 256);
  for (int y = 0; y < 16; ++y) {
    int sum = 0;
    // Plain char may be signed, so without the cast a white pixel, 255, would count as -1.
    for (int x = 0; x < 16; ++x) sum += static_cast<uint8_t>(pixels[y * 16 + x]);
    rows.push_back(sum / 16);
  }
  return rows;
}

// The placement through two renderers: an image whose top and bottom pixel
// rows are black must cover the page's top and bottom rows. One unit higher
// cuts its top row off the page and leaves a white strip at the bottom.
TEST(PdfWriterRenderTest, FullPageImageCoversTheTopAndBottomRows) {
  if (!HaveTool("/usr/bin/convert")) GTEST_SKIP() << "/usr/bin/convert missing";
  TempFile jpeg("bands.jpg");
  TempFile pdf("bands.pdf");
  TempFile rendered("bands.pgm");
  int status = 0;
  RunCommand(
      "/usr/bin/convert -size 16x16 xc:white -fill black -draw 'rectangle 0,0 15,0' "
      "-draw 'rectangle 0,15 15,15' -colorspace Gray -quality 100 '" +
          jpeg.path() + "'",
      &status);
  ASSERT_EQ(status, 0);
  // The lambda below captures nothing and can still reach a static variable. The bytes are
  // assigned in a separate statement because a static initialiser would run only once, leaving old
  // bytes if the test is repeated in one process.
  static std::string jpeg_bytes;
  jpeg_bytes = ReadFile(jpeg.path());
  ImageEncoders encoders;
  // The picture file's own bytes stand in for the encoding, so the pixels of the Image placed
  // below do not matter, only its 16 x 16 size.
  encoders.jpeg = [](const PageImage&, float, std::string*) {
    return testing_support::BlockOf(jpeg_bytes);
  };
  {
    PdfWriter writer;
    writer.SetImageEncoders(encoders);
    writer.Settings() = ConversionDefaults();
    ASSERT_TRUE(writer.Open(pdf.path(), nullptr, nullptr, 6, 1));
    ASSERT_TRUE(writer.BeginPage({0, 0, 16, 16}, {}));
    auto image = Image(kKindGrey, 16, 16);
    ASSERT_TRUE(writer.PlaceImage(image.get(), {0, 0, 16, 16}, 0));
    ASSERT_TRUE(writer.Close());
  }
  ExpectQpdfClean(pdf.path());
  bool rendered_any = false;
  if (HaveTool("mutool")) {
    RunCommand("mutool draw -q -r 72 -c gray -o '" + rendered.path() + "' '" + pdf.path() + "'",
               &status);
    ASSERT_EQ(status, 0);
    const std::vector<int> rows = RowMeans(ReadFile(rendered.path()));
    ASSERT_EQ(rows.size(), 16u);
    // A black row averages near 0 and a white one near 255, and the limits of 64 and 192 leave
    // room for coding loss. If the image sat one unit too high, rows 0 and 15 would both turn
    // white. The middle row rules out a page that is black all over.
    EXPECT_LT(rows[0], 64) << "mutool: top row";
    EXPECT_LT(rows[15], 64) << "mutool: bottom row";
    EXPECT_GT(rows[8], 192) << "mutool: middle row";
    rendered_any = true;
  }
  if (HaveTool("pdftoppm")) {
    // Poppler stretches an image over a partly covered bottom row, so only the top tells.
    const std::string base = rendered.path() + "_poppler";
    // With -singlefile and -gray the tool adds ".pgm" to the base name itself. That file is not
    // one of the TempFile objects, so it is removed by hand, before the checks that could leave
    // the test early.
    RunCommand("pdftoppm -r 72 -gray -singlefile '" + pdf.path() + "' '" + base + "'", &status);
    ASSERT_EQ(status, 0);
    const std::vector<int> rows = RowMeans(ReadFile(base + ".pgm"));
    std::remove((base + ".pgm").c_str());
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_LT(rows[0], 64) << "pdftoppm: top row";
    EXPECT_GT(rows[8], 192) << "pdftoppm: middle row";
    rendered_any = true;
  }
  // One renderer is enough for a verdict; the test counts as skipped only when neither could run.
  if (!rendered_any) GTEST_SKIP() << "neither mutool nor pdftoppm installed";
}

}  // namespace
}  // namespace zendry
