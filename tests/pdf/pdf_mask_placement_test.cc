// Masks drawn as stencils: a mask filled with one colour (/ImageMask), and a
// colour image shown through a mask of another size (/Mask). The content
// text, the dictionaries on every bi-level route, pages that wait for the
// symbol batch, failures that leave nothing behind, and what three
// independent renderers draw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "pdf/pdf_writer.h"
#include "pdf_test_support.h"
#include "pdf_writer_probe.h"
#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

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

// The fixture page: 600 x 400 points, so a renderer at 72 dpi draws it at the
// mask's own pixel size.
constexpr int kWidth = 600;
constexpr int kHeight = 400;
constexpr PdfBox kPage{0, 0, kWidth, kHeight};

struct Rgb {
  int r, g, b;
};
constexpr Rgb kBackground{230, 220, 190};
constexpr uint32_t kFill = 0x4080C0;
constexpr Rgb kFillRgb{0x40, 0x80, 0xC0};
// The foreground's vertical bands, ten of its 50 columns each.
constexpr Rgb kBands[] = {
    {200, 30, 30}, {30, 160, 40}, {40, 60, 200}, {230, 150, 20}, {140, 40, 160},
};
constexpr int kBandColumns = 10;
constexpr int kForegroundWidth = 50;
constexpr int kForegroundHeight = 34;

// Lines of glyph-like strokes (stems, arches, bowls, dots), seeded; only
// the lines whose index has this parity, so two masks interleave.
// `varied`: some glyphs carry one pixel more, so that the exact symbol
// route must refine them.
Ref<PageImage> TextMask(int parity, bool varied = false) {
  auto mask = Image(kKindBilevel, kWidth, kHeight);
  auto fill = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) mask->Row(y)[x] = 1;
    }
  };
  uint32_t seed = 12345;
  for (int line = 0, top = 20; top + 30 <= kHeight - 20; ++line, top += 45) {
    for (int x = 20; x + 16 <= kWidth - 20; x += 22) {
      seed = seed * 1103515245u + 12345u;
      if (line % 2 != parity) continue;
      switch ((seed >> 16) % 5) {
        case 0:  // a stem
          fill(x + 6, top, x + 10, top + 30);
          break;
        case 1:  // an arch
          fill(x, top + 10, x + 4, top + 30);
          fill(x + 12, top + 10, x + 16, top + 30);
          fill(x, top + 10, x + 16, top + 14);
          break;
        case 4:  // a bowl with a bar
          fill(x, top + 19, x + 16, top + 21);
          [[fallthrough]];
        case 2:  // a bowl
          fill(x, top + 10, x + 16, top + 13);
          fill(x, top + 27, x + 16, top + 30);
          fill(x, top + 10, x + 3, top + 30);
          fill(x + 13, top + 10, x + 16, top + 30);
          break;
        case 3:  // a dot
          fill(x + 7, top + 27, x + 9, top + 29);
          break;
      }
      // Stems and bowls reach the row below at (x + k) in several places,
      // so some variants are unique and must be refined, others repeat.
      const uint32_t shape = (seed >> 16) % 5;
      if (varied && (shape == 0 || shape == 2 || shape == 4) && (seed >> 24) % 3 == 0) {
        const int k = shape == 0 ? 6 + int(seed >> 26) % 4 : int(seed >> 26) % 16;
        fill(x + k, top + 30, x + k + 1, top + 31);
      }
    }
  }
  return mask;
}

Ref<PageImage> Uniform(int32_t width, int32_t height, Rgb c) {
  auto image = Image(kKindBgr, width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image->Row(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(c.b);
      row[3 * x + 1] = static_cast<uint8_t>(c.g);
      row[3 * x + 2] = static_cast<uint8_t>(c.r);
    }
  }
  return image;
}

Ref<PageImage> BandedForeground() {
  auto image = Uniform(kForegroundWidth, kForegroundHeight, {0, 0, 0});
  for (int y = 0; y < kForegroundHeight; ++y) {
    uint8_t* row = image->Row(y);
    for (int x = 0; x < kForegroundWidth; ++x) {
      const Rgb& c = kBands[x / kBandColumns];
      row[3 * x] = static_cast<uint8_t>(c.b);
      row[3 * x + 1] = static_cast<uint8_t>(c.g);
      row[3 * x + 2] = static_cast<uint8_t>(c.r);
    }
  }
  return image;
}

// The page objects the tree lists, in its order.
std::vector<int> Kids(const std::string& pdf) {
  std::vector<int> numbers;
  for (size_t at = pdf.find("/Kids [") + 7; pdf[at] != ']'; at = pdf.find("R ", at) + 2) {
    numbers.push_back(std::stoi(pdf.substr(at)));
  }
  return numbers;
}

// The content stream of page object `page` (its /Contents is the object before it).
std::string ContentOf(const std::string& pdf, int page) {
  const std::string object = ObjectText(pdf, page - 1);
  const size_t start = object.find("stream\r\n") + 8;
  return object.substr(start, object.rfind("\r\nendstream") - start);
}

// The dictionary text of object `number`, between "<<\r\n" and "/Length".
std::string Dictionary(const std::string& pdf, int number) {
  const std::string object = ObjectText(pdf, number);
  const size_t start = object.find("<<\r\n");
  const size_t end = object.find("/Length ");
  if (start == std::string::npos || end == std::string::npos) return object;
  return object.substr(start + 4, end - start - 4);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class PdfMaskWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writer_.SetImageEncoders(FakeEncoders());
    writer_.Settings() = ConversionDefaults();
    coder_ = MakeRef<FakeBatchCoder>();
    NextBatchCoder() = coder_;
  }
  void TearDown() override { NextBatchCoder().reset(); }
  void Open() { ASSERT_TRUE(writer_.Open(out_.path(), nullptr, nullptr, 6, 1)); }
  std::string Finish() {
    writer_.EndPage();
    EXPECT_TRUE(writer_.FlushBatch(true)) << writer_.LastError();
    EXPECT_TRUE(writer_.Close()) << writer_.LastError();
    ExpectQpdfClean(out_.path());
    return ReadFile(out_.path());
  }

  TempFile out_{"out.pdf"};
  PdfWriter writer_;
  Ref<FakeBatchCoder> coder_;
  Ref<PageImage> mask_ = Image(kKindBilevel, kWidth, kHeight);
  Ref<PageImage> foreground_ = Image(kKindBgr, kForegroundWidth, kForegroundHeight);
};

TEST_F(PdfMaskWriterTest, StencilsAreFilledWithTheirColourAndMaskedImagesDrawnPlain) {
  writer_.Settings().BilevelEncoder = kBilevelCcittG4;
  Open();
  ASSERT_TRUE(writer_.BeginPage(kPage, {}));
  auto background = Image(kKindGrey, 150, 100);
  ASSERT_TRUE(writer_.PlaceImage(background.get(), kPage, 0));                   // Im0: 2
  ASSERT_TRUE(writer_.PlaceImageMask(mask_.get(), kPage, kFill));                // Im1: 3
  ASSERT_TRUE(writer_.PlaceImageMask(mask_.get(), {10, 20, 110, 220}, 0));       // Im2: 4
  ASSERT_TRUE(writer_.PlaceImageMask(mask_.get(), kPage, 0xFFFFFF));             // Im3: 5
  ASSERT_TRUE(writer_.PlaceMaskedImage(foreground_.get(), mask_.get(), kPage));  // 6, Im4: 7
  EXPECT_EQ(PdfWriterProbe::ImageCounter(writer_), 5) << "the explicit mask takes no name";
  const std::string pdf = Finish();
  const int page = Kids(pdf)[0];
  EXPECT_EQ(ContentOf(pdf, page),
            "q\r\n1 0 0 1 0 0 cm\r\n600 0 0 400 0 0 cm\r\n\r\n/Im0 Do\r\nQ\r\n"
            "q\r\n0.250981 0.501961 0.752942 rg\r\n1 0 0 1 0 0 cm\r\n600 0 0 400 0 0 cm\r\n"
            "\r\n/Im1 Do\r\nQ\r\n"
            "q\r\n0 0 0 rg\r\n1 0 0 1 10 180 cm\r\n100 0 0 200 0 0 cm\r\n\r\n/Im2 Do\r\nQ\r\n"
            "q\r\n1 1 1 rg\r\n1 0 0 1 0 0 cm\r\n600 0 0 400 0 0 cm\r\n\r\n/Im3 Do\r\nQ\r\n"
            "q\r\n1 0 0 1 0 0 cm\r\n600 0 0 400 0 0 cm\r\n\r\n/Im4 Do\r\nQ\r\n");
  // The explicit mask is no page resource: only the image that names it is.
  EXPECT_TRUE(Has(ObjectText(pdf, page),
                  "/XObject <<\r\n/Im0 2 0 R\r\n/Im1 3 0 R\r\n/Im2 4 0 R\r\n"
                  "/Im3 5 0 R\r\n/Im4 7 0 R\r\n>>"))
      << ObjectText(pdf, page);
}

struct RouteCase {
  const char* name;
  int32_t bilevel, colour;
  const char* filter;        // the bi-level filter and its parameters, as written
  int stencil, mask, image;  // object numbers
};

void PrintTo(const RouteCase& c, std::ostream* out) {
  *out << c.name;
}

class PdfMaskRouteTest : public PdfMaskWriterTest,
                         public ::testing::WithParamInterface<RouteCase> {};

// Both stencils are /ImageMask images without a colour space or /Decode (0
// paints); the colour image names its mask, which is written before it.
TEST_P(PdfMaskRouteTest, StencilsAreImageMasksAndTheImageNamesItsMask) {
  const RouteCase& c = GetParam();
  writer_.Settings().BilevelEncoder = c.bilevel;
  writer_.Settings().ColourEncoder = c.colour;
  Open();
  ASSERT_TRUE(writer_.BeginPage(kPage, {}));
  ASSERT_TRUE(writer_.PlaceImageMask(mask_.get(), kPage, kFill)) << writer_.LastError();
  ASSERT_TRUE(writer_.PlaceMaskedImage(foreground_.get(), mask_.get(), kPage))
      << writer_.LastError();
  writer_.EndPage();
  EXPECT_EQ(PdfWriterProbe::PendingPages(writer_), c.bilevel == kBilevelJbig2Symbols ? 1u : 0u);
  const std::string pdf = Finish();
  for (int stencil : {c.stencil, c.mask}) {
    EXPECT_EQ(Dictionary(pdf, stencil), "/Width 600\r\n/BitsPerComponent 1\r\n" +
                                            std::string(c.filter) +
                                            "/Height 400\r\n/Type /XObject\r\n"
                                            "/Subtype /Image\r\n/ImageMask true\r\n");
  }
  EXPECT_EQ(Dictionary(pdf, c.image),
            "/Width 50\r\n/BitsPerComponent 8\r\n/DecodeParms null\r\n/Filter " +
                std::string(c.colour == kColourJpx ? "/JPXDecode" : "/DCTDecode") +
                "\r\n/Height 34\r\n/Type /XObject\r\n/ColorSpace /DeviceRGB\r\n/Subtype /Image\r\n"
                "/Mask " +
                std::to_string(c.mask) + " 0 R\r\n");
  const std::string page = ObjectText(pdf, Kids(pdf)[0]);
  EXPECT_TRUE(Has(page, "/Im0 " + std::to_string(c.stencil) + " 0 R\r\n")) << page;
  EXPECT_TRUE(Has(page, "/Im1 " + std::to_string(c.image) + " 0 R\r\n")) << page;
  EXPECT_FALSE(Has(page, " " + std::to_string(c.mask) + " 0 R\r\n")) << page;
}

std::string RouteCaseName(const ::testing::TestParamInfo<RouteCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, PdfMaskRouteTest,
    ::testing::Values(
        RouteCase{"G4", kBilevelCcittG4, kColourJpeg,
                  "/DecodeParms <</K -1/Columns 600/Rows 400>>\r\n/Filter /CCITTFaxDecode\r\n", 2,
                  3, 4},
        RouteCase{"GenericJpx", kBilevelJbig2Generic, kColourJpx,
                  "/DecodeParms [null]\r\n/Filter [/JBIG2Decode]\r\n", 2, 3, 4},
        // Globals 2; the colour image follows the batch.
        RouteCase{"Symbols", kBilevelJbig2Symbols, kColourJpeg,
                  "/DecodeParms [<< /JBIG2Globals 2 0 R >>]\r\n/Filter [/JBIG2Decode]\r\n", 3, 4,
                  5}),
    RouteCaseName);

// One batch holds a plain mask, stencils and an explicit mask: each position
// keeps its own dictionary, the colour image follows the batch and names the
// right page, and the waiting pages come out in document order.
TEST_F(PdfMaskWriterTest, BatchPositionsKeepTheirRolesAndWaitingPagesTheirOrder) {
  Open();
  auto background = Image(kKindGrey, 150, 100);
  ASSERT_TRUE(writer_.BeginPage({0, 0, 600, 401}, {}));
  ASSERT_TRUE(writer_.PlaceImage(background.get(), kPage, 0));     // Im0: 2
  ASSERT_TRUE(writer_.PlaceImage(mask_.get(), kPage, 1));          // Im1: position 0
  ASSERT_TRUE(writer_.PlaceImageMask(mask_.get(), kPage, kFill));  // Im2: position 1
  ASSERT_TRUE(writer_.BeginPage({0, 0, 600, 402}, {}));
  ASSERT_TRUE(writer_.PlaceImage(background.get(), kPage, 0));  // Im3: 3
  ASSERT_TRUE(writer_.BeginPage({0, 0, 600, 403}, {}));
  ASSERT_TRUE(writer_.PlaceMaskedImage(foreground_.get(), mask_.get(), kPage));  // Im4: 2
  ASSERT_TRUE(writer_.PlaceImageMask(mask_.get(), kPage, 0));                    // Im5: 3
  writer_.EndPage();
  EXPECT_EQ(PdfWriterProbe::PendingPages(writer_), 2u);
  EXPECT_EQ(PdfWriterProbe::ListedPages(writer_), 1u);
  EXPECT_EQ(coder_->batches_coded, 0);
  const std::string pdf = Finish();
  EXPECT_EQ(coder_->batches_coded, 1);
  // 4 globals, 5 to 8 the batch's pages, 9 the colour image.
  EXPECT_TRUE(Has(Dictionary(pdf, 5), "/ColorSpace /DeviceGray\r\n/Subtype /Image\r\n"));
  EXPECT_FALSE(Has(Dictionary(pdf, 5), "/ImageMask"));
  for (int stencil : {6, 7, 8}) {
    EXPECT_TRUE(Has(Dictionary(pdf, stencil), "/Subtype /Image\r\n/ImageMask true\r\n"));
    EXPECT_FALSE(Has(Dictionary(pdf, stencil), "/ColorSpace")) << stencil;
  }
  EXPECT_TRUE(Has(Dictionary(pdf, 9), "/Filter /DCTDecode\r\n"));
  EXPECT_TRUE(Has(Dictionary(pdf, 9), "/Mask 7 0 R\r\n"));
  EXPECT_EQ(CountObjects(pdf), 9 + 2 * 3 + 2);

  const std::vector<int> kids = Kids(pdf);
  ASSERT_EQ(kids.size(), 3u);
  const char* heights[] = {"401 ]", "402 ]", "403 ]"};
  const std::vector<std::vector<std::string>> resources = {
      {"/Im0 2 0 R", "/Im1 5 0 R", "/Im2 6 0 R"},
      {"/Im3 3 0 R"},
      {"/Im4 9 0 R", "/Im5 8 0 R"},
  };
  for (size_t i = 0; i < kids.size(); ++i) {
    const std::string page = ObjectText(pdf, kids[i]);
    EXPECT_TRUE(Has(page, heights[i])) << page;
    for (const std::string& entry : resources[i]) EXPECT_TRUE(Has(page, entry + "\r\n")) << page;
  }
}

TEST_F(PdfMaskWriterTest, AMaskedImageWaitsThroughAFailedBatchForItsMask) {
  writer_.Settings().BatchMode = 0;
  Open();
  coder_->fail_code = true;
  ASSERT_TRUE(writer_.BeginPage(kPage, {}));
  ASSERT_TRUE(writer_.PlaceMaskedImage(foreground_.get(), mask_.get(), kPage));
  writer_.EndPage();  // its flush fails: the page and the encoded image wait
  EXPECT_EQ(PdfWriterProbe::PendingPages(writer_), 1u);
  EXPECT_EQ(PdfWriterProbe::File(writer_).ObjectCount(), 1);
  coder_->fail_code = false;
  const std::string pdf = Finish();
  EXPECT_TRUE(Has(Dictionary(pdf, 3), "/JBIG2Globals 2 0 R"));
  EXPECT_TRUE(Has(Dictionary(pdf, 3), "/ImageMask true\r\n"));
  EXPECT_TRUE(Has(Dictionary(pdf, 4), "/Mask 3 0 R\r\n"));
  EXPECT_TRUE(Has(ObjectText(pdf, Kids(pdf)[0]), "/Im0 4 0 R\r\n"));
}

Ref<ByteBlock> RefusedBilevel(const PageImage&, std::string* error) {
  *error = "refused";
  return nullptr;
}

struct FailureCase {
  bool masked;                    // PlaceMaskedImage, else PlaceImageMask
  int32_t image_kind, mask_kind;  // -1: none; 9: an image without size
  int32_t colour, bilevel;
  bool refuse;  // the bi-level encoders and the batch analysis refuse
  const char* error;
};

// A placement that fails writes no object, draws nothing and leaves the
// batch as it was, whichever of the two images fails.
TEST_F(PdfMaskWriterTest, FailedPlacementsLeaveNoObjectNoDrawingAndNoBatchEntry) {
  constexpr int32_t G4 = kBilevelCcittG4, Generic = kBilevelJbig2Generic,
                    Symbols = kBilevelJbig2Symbols, Jpeg = kColourJpeg, Rgb = KindNumber(kKindBgr),
                    Mask = KindNumber(kKindBilevel);
  const FailureCase cases[] = {
      {false, Rgb, -1, Jpeg, G4, false, "no mask to place"},
      {false, Rgb, 9, Jpeg, G4, false, "cannot place a mask of 0x0 pixels"},
      {false, Rgb, KindNumber(kKindGrey), Jpeg, G4, false,
       "a mask must be bi-level, not of kind 2"},
      {false, Rgb, Mask, Jpeg, 7, false, "bi-level encoder setting 7 is unknown"},
      {false, Rgb, Mask, Jpeg, G4, true, "CCITT G4 encoder: refused"},
      {false, Rgb, Mask, Jpeg, Symbols, true, "JBIG2 symbol encoder: analysis refused"},
      {true, -1, Mask, Jpeg, G4, false, "no image to place"},
      {true, Mask, Mask, Jpeg, G4, false, "a masked image must be colour or grey, not of kind 3"},
      {true, Rgb, KindNumber(kKindBgrx), Jpeg, G4, false, "a mask must be bi-level, not of kind 0"},
      {true, Rgb, 9, Jpeg, G4, false, "cannot place a mask of 0x0 pixels"},
      {true, Rgb, Mask, 9, Symbols, false, "colour encoder setting 9 is unknown"},
      {true, Rgb, Mask, Jpeg, 7, false, "bi-level encoder setting 7 is unknown"},
      // The colour image is encoded already: it must not be written alone.
      {true, Rgb, Mask, Jpeg, G4, true, "CCITT G4 encoder: refused"},
      {true, Rgb, Mask, Jpeg, Generic, true, "JBIG2 generic-region encoder: refused"},
      {true, Rgb, Mask, Jpeg, Symbols, true, "JBIG2 symbol encoder: analysis refused"},
  };
  auto make = [](int32_t kind, int32_t width, int32_t height) -> Ref<PageImage> {
    if (kind < 0) return nullptr;
    if (kind == 9) return MakeRef<PageImage>();
    return Image(static_cast<PageKind>(kind), width, height);
  };
  Open();
  EXPECT_FALSE(writer_.PlaceImageMask(mask_.get(), kPage, 0));
  EXPECT_EQ(writer_.LastError(), "no page is open");
  EXPECT_FALSE(writer_.PlaceMaskedImage(foreground_.get(), mask_.get(), kPage));
  EXPECT_EQ(writer_.LastError(), "no page is open");
  ASSERT_TRUE(writer_.BeginPage(kPage, {}));
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.error);
    ImageEncoders encoders = FakeEncoders();
    if (c.refuse) encoders.ccitt_g4 = encoders.jbig2_generic = &RefusedBilevel;
    coder_->fail_add = c.refuse;
    writer_.SetImageEncoders(encoders);
    writer_.Settings().ColourEncoder = c.colour;
    writer_.Settings().BilevelEncoder = c.bilevel;
    const Ref<PageImage> image = make(c.image_kind, kForegroundWidth, kForegroundHeight);
    const Ref<PageImage> mask = make(c.mask_kind, kWidth, kHeight);
    const bool placed = c.masked ? writer_.PlaceMaskedImage(image.get(), mask.get(), kPage)
                                 : writer_.PlaceImageMask(mask.get(), kPage, kFill);
    EXPECT_FALSE(placed);
    EXPECT_EQ(writer_.LastError(), c.error);
    EXPECT_EQ(PdfWriterProbe::File(writer_).ObjectCount(), 1) << "only the blend states";
    EXPECT_EQ(coder_->PageCount(), 0);
    EXPECT_TRUE((PdfWriterProbe::BatchImages(writer_) == 0));
  }
  writer_.EndPage();
  EXPECT_TRUE((PdfWriterProbe::PendingPages(writer_) == 0));
  const std::string pdf = Finish();
  EXPECT_EQ(CountObjects(pdf), 4) << "blend states, a blank page, tree, catalog";
}

// ---- Rendering with the build's encoders ----

struct Raster {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(int x, int y) const {
    const uint8_t* p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
    return {p[0], p[1], p[2]};
  }
};

// A binary PPM with maxval 255; empty when it is not one.
Raster ReadPpm(const std::string& path) {
  const std::string data = ReadFile(path);
  Raster r;
  int maxval = 0;
  int used = 0;
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &r.width, &r.height, &maxval, &used) != 3 ||
      maxval != 255) {
    return {};
  }
  const size_t size = 3 * static_cast<size_t>(r.width) * r.height;
  if (data.size() < used + 1 + size) return {};
  r.rgb.assign(data.end() - static_cast<ptrdiff_t>(size), data.end());
  return r;
}

Raster ReadRgba(const std::string& path, int width, int height) {
  const std::string data = ReadFile(path);
  Raster r;
  if (data.size() != 4 * static_cast<size_t>(width) * height) return r;
  r.width = width;
  r.height = height;
  for (size_t i = 0; i < data.size(); i += 4) {
    // The background covers the page, so every pixel is opaque.
    if (static_cast<uint8_t>(data[i + 3]) != 255) return {};
    r.rgb.insert(r.rgb.end(), data.begin() + static_cast<ptrdiff_t>(i),
                 data.begin() + static_cast<ptrdiff_t>(i) + 3);
  }
  return r;
}

// The page the render tests draw: the background at a quarter of the page's
// resolution, the even text lines filled with kFill, the odd ones showing
// the banded foreground at a twelfth.
void WriteRenderPage(const std::string& path, int32_t bilevel) {
  const bool varied = bilevel == kBilevelJbig2Exact;
  PdfWriter writer;
  writer.Settings() = ConversionDefaults();
  writer.Settings().BilevelEncoder = bilevel;
  ASSERT_TRUE(writer.Open(path, nullptr, nullptr, 6, 1));
  ASSERT_TRUE(writer.BeginPage(kPage, {}));
  auto background = Uniform(kWidth / 4, kHeight / 4, kBackground);
  auto stencil = TextMask(0, varied);
  auto mask = TextMask(1, varied);
  auto foreground = BandedForeground();
  ASSERT_TRUE(writer.PlaceImage(background.get(), kPage, 0)) << writer.LastError();
  ASSERT_TRUE(writer.PlaceImageMask(stencil.get(), kPage, kFill)) << writer.LastError();
  ASSERT_TRUE(writer.PlaceMaskedImage(foreground.get(), mask.get(), kPage)) << writer.LastError();
  writer.EndPage();
  ASSERT_TRUE(writer.FlushBatch(true)) << writer.LastError();
  ASSERT_TRUE(writer.Close()) << writer.LastError();
}

// What each renderer is known to do beyond the PDF's meaning.
struct Renderer {
  const char* name;
  // MuPDF paints a stencil at 255/256 coverage and truncates, so a fill
  // pixel may sit one level towards the backdrop.
  int fill_tolerance;
  // poppler resamples the mask of a masked image smoothly, so pixels next
  // to its edges (8-neighbourhood) mix the image with the backdrop.
  bool soft_mask_edges;
};
constexpr Renderer kPoppler{"pdftoppm", 0, true};
constexpr Renderer kMupdf{"mutool draw", 1, false};
constexpr Renderer kPdfJs{"pdf.js", 0, false};

bool NearEdge(const PageImage& mask, int x, int y) {
  const bool inside = mask.Row(y)[x] != 0;
  for (int yy = std::max(0, y - 1); yy <= std::min(kHeight - 1, y + 1); ++yy) {
    for (int xx = std::max(0, x - 1); xx <= std::min(kWidth - 1, x + 1); ++xx) {
      if ((mask.Row(yy)[xx] != 0) != inside) return true;
    }
  }
  return false;
}

// What a pixel must be, within how much: the fill exactly, the JPEG-coded
// colours within their coding error; nothing where `check` is false.
struct Want {
  bool check;
  Rgb colour;
  int tolerance;
};
constexpr int kJpegTolerance = 24;
constexpr int kBackgroundTolerance = 4;

Want Expected(const PageImage& stencil, const PageImage& mask, const Renderer& renderer, int x,
              int y) {
  if (stencil.Row(y)[x]) return {true, kFillRgb, renderer.fill_tolerance};
  if (renderer.soft_mask_edges && NearEdge(mask, x, y)) return {false, {}, 0};
  if (!mask.Row(y)[x]) return {true, kBackground, kBackgroundTolerance};
  // A renderer interpolates the 12-times enlarged foreground across band
  // edges, so only band middles have one colour.
  const int column = x * kForegroundWidth / kWidth;
  const int in_band = column % kBandColumns;
  if (in_band < 3 || in_band >= kBandColumns - 3) return {false, {}, 0};
  return {true, kBands[column / kBandColumns], kJpegTolerance};
}

// Empty when every checked pixel is as wanted; else a count and the first few.
std::string CompareWithPage(const Raster& got, const Renderer& renderer, bool varied) {
  if (got.width != kWidth || got.height != kHeight) {
    return "rendered " + std::to_string(got.width) + "x" + std::to_string(got.height);
  }
  const Ref<PageImage> stencil = TextMask(0, varied);
  const Ref<PageImage> mask = TextMask(1, varied);
  int wrong = 0, checked = 0, filled = 0, shown = 0;
  std::string first;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Want want = Expected(*stencil, *mask, renderer, x, y);
      if (!want.check) continue;
      ++checked;
      filled += stencil->Row(y)[x] != 0;
      shown += want.tolerance == kJpegTolerance;
      const Rgb c = got.At(x, y);
      if (std::abs(c.r - want.colour.r) <= want.tolerance &&
          std::abs(c.g - want.colour.g) <= want.tolerance &&
          std::abs(c.b - want.colour.b) <= want.tolerance) {
        continue;
      }
      if (++wrong <= 5) {
        first += " (" + std::to_string(x) + "," + std::to_string(y) + "): " + std::to_string(c.r) +
                 " " + std::to_string(c.g) + " " + std::to_string(c.b) + " for " +
                 std::to_string(want.colour.r) + " " + std::to_string(want.colour.g) + " " +
                 std::to_string(want.colour.b) + ";";
      }
    }
  }
  // Both stencils must cover enough pixels, or the comparison proves little.
  if (filled < 5000 || shown < 2000) return "fixture too thin";
  if (wrong == 0) return {};
  return std::to_string(wrong) + " of " + std::to_string(checked) + " pixels off:" + first;
}

// The folder whose node_modules holds pdfjs-dist, installed into the test
// process's own temporary folder (npm's cache makes that quick); empty, with
// the reason, when it cannot be.
const std::string& PdfJsPrefix(std::string* why) {
  static std::string prefix;
  static std::string reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const std::string dir = test::ProcessTempDir() + "pdfjs_5.6.205";
    const std::string module = "/node_modules/pdfjs-dist/package.json";
    if (!HaveTool("node") || !HaveTool("npm")) {
      reason = "node or npm not installed";
    } else {
      int status = 0;
      const std::string out =
          RunCommand("timeout 180 npm install --prefix '" + dir +
                         "' --no-save --no-audit --no-fund --loglevel=error --fetch-retries=0"
                         " --fetch-timeout=15000 pdfjs-dist@5.6.205",
                     &status);
      if (status != 0 || !std::filesystem::exists(dir + module)) {
        reason = "npm could not install pdfjs-dist@5.6.205 (registry unreachable?): " +
                 out.substr(0, out.find('\n'));
      }
    }
    if (reason.empty() && !std::filesystem::exists(dir + module)) reason = "install vanished";
    if (reason.empty()) prefix = dir;
  }
  *why = reason;
  return prefix;
}

class PdfMaskRenderTest : public ::testing::TestWithParam<int32_t> {};

// Every bi-level route, drawn by poppler and MuPDF at the mask's pixel size:
// stencil pixels exactly the fill, masked-image pixels the foreground's
// colour, every other pixel the background. pdf.js, where npm can install
// it, must read the page without a warning and, with a canvas, draw the same.
TEST_P(PdfMaskRenderTest, RenderersDrawTheFillTheForegroundAndTheBackground) {
  TempFile pdf("page.pdf");
  TempFile rendered("page.ppm");
  const bool varied = GetParam() == kBilevelJbig2Exact;
  WriteRenderPage(pdf.path(), GetParam());
  if (HasFatalFailure()) return;
  ExpectQpdfClean(pdf.path());
  int status = 0;
  bool rendered_any = false;
  if (HaveTool("pdftoppm")) {
    const std::string base = rendered.path() + "_poppler";
    RunCommand("pdftoppm -r 72 -singlefile '" + pdf.path() + "' '" + base + "'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(CompareWithPage(ReadPpm(base + ".ppm"), kPoppler, varied), "") << kPoppler.name;
    std::remove((base + ".ppm").c_str());
    rendered_any = true;
  }
  if (HaveTool("mutool")) {
    RunCommand("mutool draw -q -r 72 -o '" + rendered.path() + "' '" + pdf.path() + "' 1", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(CompareWithPage(ReadPpm(rendered.path()), kMupdf, varied), "") << kMupdf.name;
    rendered_any = true;
  }

  std::string why;
  const std::string& prefix = PdfJsPrefix(&why);
  if (prefix.empty()) {
    std::cout << "[ SKIPPED  ] pdf.js: " << why << "\n";
  } else {
    const std::string rgba = rendered.path() + ".rgba";
    const std::string out = RunCommand("node '" ZENDRY_PDF_TEST_SOURCE_DIR "/pdfjs_render.mjs' '" +
                                           prefix + "' '" + pdf.path() + "' 1 '" + rgba + "'",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_FALSE(Has(out, "warning")) << out;
    EXPECT_TRUE(Has(out, "ops 1 2\n")) << "a stencil; the background, the masked image:\n" << out;
    if (Has(out, "rendered 600 400")) {
      EXPECT_EQ(CompareWithPage(ReadRgba(rgba, kWidth, kHeight), kPdfJs, varied), "")
          << kPdfJs.name;
      rendered_any = true;
    } else {
      std::cout << "[ NOTE     ] pdf.js read the page but did not draw it: " << out;
    }
    std::remove(rgba.c_str());
  }
  if (!rendered_any) GTEST_SKIP() << "no renderer installed";
}

std::string RouteName(const ::testing::TestParamInfo<int32_t>& info) {
  static const char* const kNames[] = {"G4", "Generic", "Symbols", "ExactSymbols"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Routes, PdfMaskRenderTest,
                         ::testing::Values(kBilevelCcittG4, kBilevelJbig2Generic,
                                           kBilevelJbig2Symbols, kBilevelJbig2Exact),
                         RouteName);

}  // namespace
}  // namespace zendry
