// Images of more than 65 535 pixels a side, placed as pieces: each its own
// image no larger than readers draw, drawn into its share of the rectangle
// with edges that neighbours share to the millionth; a placement that fails
// part-way leaves nothing; and poppler and MuPDF draw the whole image, pixel
// for pixel where it is bi-level, with no seam and nothing lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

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
using testing_support::FakeBatchCoder;
using testing_support::FakeEncoders;
using testing_support::GreyRaster;
using testing_support::HaveTool;
using testing_support::Image;
using testing_support::NextBatchCoder;
using testing_support::ObjectText;
using testing_support::PagePoints;
using testing_support::PopplerDpi;
using testing_support::ReadFile;
using testing_support::RenderGrey;
using testing_support::TempFile;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A placement as drawn: its translation and size, in millionths, so that
// sums are exact.
struct Drawn {
  int64_t x = 0, y = 0, w = 0, h = 0;
};

int64_t Millionths(const std::string& number) {
  return std::llround(std::stod(number) * 1e6);
}

std::vector<Drawn> Placements(const std::string& content) {
  std::vector<Drawn> drawn;
  for (size_t at = content.find("1 0 0 1 "); at != std::string::npos;
       at = content.find("1 0 0 1 ", at + 1)) {
    char x[32], y[32], w[32], h[32];
    if (std::sscanf(content.c_str() + at, "1 0 0 1 %31s %31s cm\r\n%31s 0 0 %31s", x, y, w, h) ==
        4) {
      drawn.push_back({Millionths(x), Millionths(y), Millionths(w), Millionths(h)});
    }
  }
  return drawn;
}

// The value of "/Key N" in an object's text; -1 when absent.
int Entry(const std::string& object, const std::string& key) {
  const size_t at = object.find("/" + key + " ");
  return at == std::string::npos ? -1 : std::stoi(object.substr(at + key.size() + 2));
}

class PiecesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writer_.SetImageEncoders(FakeEncoders());
    writer_.Settings() = ConversionDefaults();
    writer_.Settings().BilevelEncoder = kBilevelCcittG4;
    coder_ = MakeRef<FakeBatchCoder>();
    NextBatchCoder() = coder_;
    ASSERT_TRUE(writer_.Open(out_.path(), nullptr, nullptr, 6, 1));
  }
  void TearDown() override { NextBatchCoder().reset(); }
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
};

struct PieceCase {
  const char* name;
  PageKind kind;
  int32_t width, height;
  int32_t bilevel;
  bool masked;  // through a mask of this size, the image a twelfth of it
  std::vector<std::pair<int, int>> pieces;  // each piece's mask (or image) size, in drawing order
};

// Each case on a page of 100 x 8000 points: the pieces' sizes, their
// images' dictionaries, and placements that cover the rectangle: from its
// bottom and left edges to three millionths inside its top and right ones
// (the edges written as sums), with a gap of a few millionths around the
// exact edge between two pieces, so that each renderer draws every piece
// on its own pixels.
TEST_F(PiecesTest, OversizedImagesBecomePiecesThatTileTheRectangle) {
  const PieceCase cases[] = {
      {"at the limit", kKindBilevel, 3, 65535, kBilevelCcittG4, false, {{3, 65535}}},
      {"one row more", kKindBilevel, 3, 65536, kBilevelCcittG4, false, {{3, 32768}, {3, 32768}}},
      {"uneven halves", kKindGrey, 3, 70001, kBilevelCcittG4, false, {{3, 35000}, {3, 35001}}},
      {"wide", kKindBgr, 131071, 2, kBilevelCcittG4, false, {{43690, 2}, {43690, 2}, {43691, 2}}},
      {"symbol batch",
       kKindBilevel,
       2,
       200000,
       kBilevelJbig2Symbols,
       false,
       {{2, 50000}, {2, 50000}, {2, 50000}, {2, 50000}}},
      {"masked", kKindBgr, 24, 70001, kBilevelJbig2Generic, true, {{24, 35000}, {24, 35001}}},
      {"masked batch", kKindBgr, 24, 70001, kBilevelJbig2Symbols, true, {{24, 35000}, {24, 35001}}},
  };
  const PdfBox page{0, 0, 100, 8000};
  const PdfBox rect{10, 20, 90.5, 7000.25};
  std::vector<int> first_names;
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.name);
    writer_.Settings().BilevelEncoder = c.bilevel;
    const int32_t first_name = PdfWriterProbe::ImageCounter(writer_);
    first_names.push_back(first_name);
    ASSERT_TRUE(writer_.BeginPage(page, {}));
    auto image = Image(c.masked ? kKindBilevel : c.kind, c.width, c.height);
    if (c.masked) {
      auto foreground = Image(c.kind, c.width / 12, c.height / 12);
      ASSERT_TRUE(writer_.PlaceMaskedImage(foreground.get(), image.get(), rect))
          << writer_.LastError();
    } else {
      ASSERT_TRUE(writer_.PlaceImage(image.get(), rect, 0)) << writer_.LastError();
    }
    EXPECT_EQ(PdfWriterProbe::ImageCounter(writer_) - first_name,
              static_cast<int>(c.pieces.size()));
    writer_.EndPage();
  }
  const std::string pdf = Finish();
  const int count = CountObjects(pdf);
  // The page objects come last, each after its content: find them in order.
  std::vector<int> pages;
  for (int n = 1; n <= count; ++n) {
    if (Has(ObjectText(pdf, n), "/Type /Page\r\n")) pages.push_back(n);
  }
  ASSERT_EQ(pages.size(), std::size(cases));
  for (size_t i = 0; i < pages.size(); ++i) {
    const PieceCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string object = ObjectText(pdf, pages[i]);
    const std::string content = ObjectText(pdf, pages[i] - 1);
    const std::vector<Drawn> drawn = Placements(content);
    ASSERT_EQ(drawn.size(), c.pieces.size()) << content;
    const bool tall = c.height > c.width;
    const int along = tall ? c.height : c.width;
    // Rows run downward, so pieces of a tall image go from the top down.
    const int64_t left = 10'000'000, right = 90'500'000;
    const int64_t top = (8000 - 20) * int64_t{1000000}, bottom = 999'750'000;
    int64_t edge = tall ? top : left;  // where the last piece ended
    int pixels = 0;
    for (size_t k = 0; k < drawn.size(); ++k) {
      const Drawn& d = drawn[k];
      EXPECT_EQ(tall ? d.x : d.y, tall ? left : bottom);
      EXPECT_EQ(tall ? d.w : d.h, tall ? right - left : top - bottom);
      const int64_t start = tall ? d.y + d.h : d.x;
      if (k == 0) {
        // A cut image's top is drawn a little inside, as its right is below.
        EXPECT_EQ(start, tall && drawn.size() > 1 ? edge - 3 : edge);
      } else {
        // The exact edge between the pieces lies in the gap, clear of both.
        const double exact = tall ? top - (top - bottom) * double(pixels) / along
                                  : left + (right - left) * double(pixels) / along;
        const int64_t gap = tall ? edge - start : start - edge;
        EXPECT_TRUE(gap == 5 || gap == 6) << "piece " << k << ": " << gap;
        EXPECT_GE(std::fabs(exact - double(edge)), 2.0) << "piece " << k;
        EXPECT_GE(std::fabs(exact - double(start)), 2.0) << "piece " << k;
      }
      edge = tall ? d.y : d.x + d.w;
      pixels += tall ? c.pieces[k].second : c.pieces[k].first;
      // Each piece is its own image resource, named in drawing order.
      const std::string name = "Im" + std::to_string(first_names[i] + static_cast<int>(k));
      EXPECT_TRUE(Has(content, "/" + name + " Do")) << content;
      EXPECT_TRUE(Has(object, "/" + name + " ")) << object;
    }
    EXPECT_EQ(edge, tall ? bottom : right - 3);
  }
  // Every image object: no side above 65 535, and each case's pieces present.
  std::vector<std::pair<int, int>> sizes;
  for (int n = 1; n <= count; ++n) {
    const std::string object = ObjectText(pdf, n);
    if (!Has(object, "/Subtype /Image")) continue;
    EXPECT_LE(Entry(object, "Width"), 65535);
    EXPECT_LE(Entry(object, "Height"), 65535);
    sizes.emplace_back(Entry(object, "Width"), Entry(object, "Height"));
  }
  for (const PieceCase& c : cases) {
    for (const auto& piece : c.pieces) {
      EXPECT_NE(std::find(sizes.begin(), sizes.end(), piece), sizes.end())
          << c.name << ": no image of " << piece.first << "x" << piece.second;
    }
  }
}

Ref<ByteBlock> SecondRefused(const PageImage&, std::string* error) {
  static int calls = 0;
  if (++calls % 2 == 0) {
    *error = "refused";
    return nullptr;
  }
  return testing_support::BlockOf("G4");
}

// A placement whose second piece fails writes no object of the first,
// draws nothing and leaves nothing for the batch to write, on every route;
// the next placement works as ever.
TEST_F(PiecesTest, APlacementFailingPartWayLeavesNothing) {
  struct Case {
    const char* name;
    bool masked;
    int32_t bilevel;
    const char* error;
  } cases[] = {
      {"stencil, G4", false, kBilevelCcittG4, "CCITT G4 encoder: refused"},
      {"stencil, batch", false, kBilevelJbig2Symbols, "JBIG2 symbol encoder: analysis refused"},
      {"masked, G4", true, kBilevelCcittG4, "CCITT G4 encoder: refused"},
      {"masked, batch", true, kBilevelJbig2Symbols, "JBIG2 symbol encoder: analysis refused"},
  };
  ImageEncoders encoders = FakeEncoders();
  encoders.ccitt_g4 = &SecondRefused;
  writer_.SetImageEncoders(encoders);
  ASSERT_TRUE(writer_.BeginPage({0, 0, 100, 8000}, {}));
  auto mask = Image(kKindBilevel, 4, 70001);
  auto foreground = Image(kKindBgr, 1, 5834);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer_.Settings().BilevelEncoder = c.bilevel;
    coder_->refuse_from = coder_->PageCount() + 1;
    const bool placed = c.masked
                            ? writer_.PlaceMaskedImage(foreground.get(), mask.get(), {0, 0, 1, 1})
                            : writer_.PlaceImageMask(mask.get(), {0, 0, 1, 1}, 0);
    EXPECT_FALSE(placed);
    EXPECT_EQ(writer_.LastError(), c.error);
    EXPECT_EQ(PdfWriterProbe::File(writer_).ObjectCount(), 1) << "only the blend states";
  }
  coder_->refuse_from = -1;
  writer_.Settings().BilevelEncoder = kBilevelJbig2Generic;
  auto small = Image(kKindBilevel, 4, 4);
  ASSERT_TRUE(writer_.PlaceImageMask(small.get(), {0, 0, 1, 1}, 0));
  const std::string pdf = Finish();
  // Blend states, the small mask, its content, the page, tree and catalog:
  // the batch's dropped pieces are coded but never written.
  EXPECT_EQ(coder_->batches_coded, 1);
  EXPECT_EQ(CountObjects(pdf), 6);
  EXPECT_FALSE(Has(pdf, "JBIG2Globals"));
  const std::string page = ObjectText(pdf, 4);
  EXPECT_TRUE(Has(page, "/XObject <<\r\n/Im8 2 0 R\r\n>>")) << page;
}

// ---- Rendering with the build's encoders ----

struct RenderCase {
  const char* name;
  int32_t width, height;
  double dpi;  // 300: the page is larger than 200 inches as well, unit 2
  int32_t bilevel;
  bool stencil;  // PlaceImageMask, else PlaceImage (a DeviceGray image)
};

void PrintTo(const RenderCase& c, std::ostream* out) {
  *out << c.name;
}

class PiecesRenderTest : public ::testing::TestWithParam<RenderCase> {};

// Both renderers at the source's resolution draw the source's pixels
// exactly, across every seam, on every bi-level route.
TEST_P(PiecesRenderTest, RenderersDrawEveryPixelOfTheSource) {
  const RenderCase& c = GetParam();
  TempFile pdf("pieces.pdf");
  const Ref<PageImage> mask = BarPattern(c.width, c.height);
  const PdfBox page{0, 0, PagePoints(c.width, c.dpi), PagePoints(c.height, c.dpi)};
  {
    PdfWriter writer;
    writer.Settings() = ConversionDefaults();
    writer.Settings().BilevelEncoder = c.bilevel;
    ASSERT_TRUE(writer.Open(pdf.path(), nullptr, nullptr, 6, 1));
    ASSERT_TRUE(writer.BeginPage(page, page));
    ASSERT_TRUE(c.stencil ? writer.PlaceImageMask(mask.get(), page, 0)
                          : writer.PlaceImage(mask.get(), page, 0))
        << writer.LastError();
    writer.EndPage();
    ASSERT_TRUE(writer.FlushBatch(true)) << writer.LastError();
    ASSERT_TRUE(writer.Close()) << writer.LastError();
  }
  ExpectQpdfClean(pdf.path());
  const double unit = Has(ReadFile(pdf.path()), "/UserUnit 2\r\n") ? 2 : 1;
  EXPECT_EQ(unit, c.dpi < 600 ? 2 : 1);
  bool rendered = false;
  std::string log;
  if (HaveTool("mutool")) {
    EXPECT_EQ(CompareWithMask(RenderGrey("mutool", pdf.path(), c.dpi, &log), *mask), "")
        << "mutool " << log;
    rendered = true;
  }
  if (HaveTool("pdftoppm") && HaveTool("pdfinfo")) {
    const double dpi = PopplerDpi(pdf.path(), c.dpi, unit, page.x1);
    EXPECT_EQ(CompareWithMask(RenderGrey("pdftoppm", pdf.path(), dpi, &log), *mask), "")
        << "pdftoppm at " << dpi << " dpi " << log;
    rendered = true;
  }
  if (!rendered) GTEST_SKIP() << "neither mutool nor pdftoppm installed";
}

std::string RenderCaseName(const ::testing::TestParamInfo<RenderCase>& info) {
  return info.param.name;
}

// MuPDF draws a page narrower than one unit as a unit square, so the
// strips are a few pixels wide.
INSTANTIATE_TEST_SUITE_P(
    Routes, PiecesRenderTest,
    ::testing::Values(RenderCase{"TallG4", 12, 70001, 600, kBilevelCcittG4, false},
                      RenderCase{"TallGeneric", 12, 70001, 600, kBilevelJbig2Generic, true},
                      RenderCase{"TallSymbols", 12, 70001, 600, kBilevelJbig2Symbols, false},
                      RenderCase{"WideG4", 70001, 12, 300, kBilevelCcittG4, true},
                      RenderCase{"WideGeneric", 70001, 12, 300, kBilevelJbig2Generic, false},
                      RenderCase{"WideSymbols", 70001, 12, 300, kBilevelJbig2Symbols, true}),
    RenderCaseName);

// A grey background coded as JPEG pieces (the encoder holds 65 535 rows at
// most) and a small image shown through a mask of pieces, each piece of the
// image sampled over its piece of the mask: both renderers show the
// background's bands, and the image's bands exactly where the mask is, on
// both sides of the seam.
TEST(PiecesRenderTest, BackgroundAndMaskedImageLoseNothingAtTheSeam) {
  constexpr int32_t kWidth = 12, kHeight = 70001;
  constexpr double kDpi = 600;
  constexpr int32_t kForegroundHeight = kHeight / 12;
  auto band = [](int y) { return (y / 16) % 2 ? 64 : 192; };
  auto masked = [](int x, int y) { return x >= 4 && x < 8 && (y / 37) % 2 == 1; };
  // The foreground in bands of 500 of its rows, black and dark grey, so a
  // piece showing the wrong part of it shows.
  auto ink = [](int y) { return (y * kForegroundHeight / kHeight / 500) % 2 ? 100 : 0; };
  TempFile pdf("layers.pdf");
  {
    auto background = Image(kKindGrey, kWidth, kHeight);
    auto mask = Image(kKindBilevel, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        background->Row(y)[x] = static_cast<uint8_t>(band(y));
        mask->Row(y)[x] = masked(x, y) ? 1 : 0;
      }
    }
    auto foreground = Image(kKindGrey, 1, kForegroundHeight);
    for (int y = 0; y < kForegroundHeight; ++y) {
      foreground->Row(y)[0] = static_cast<uint8_t>((y / 500) % 2 ? 100 : 0);
    }
    PdfWriter writer;
    writer.Settings() = ConversionDefaults();
    writer.Settings().BilevelEncoder = kBilevelCcittG4;
    ASSERT_TRUE(writer.Open(pdf.path(), nullptr, nullptr, 6, 1));
    const PdfBox page{0, 0, PagePoints(kWidth, kDpi), PagePoints(kHeight, kDpi)};
    ASSERT_TRUE(writer.BeginPage(page, page));
    ASSERT_TRUE(writer.PlaceImage(background.get(), page, 0)) << writer.LastError();
    ASSERT_TRUE(writer.PlaceMaskedImage(foreground.get(), mask.get(), page)) << writer.LastError();
    ASSERT_TRUE(writer.Close()) << writer.LastError();
  }
  ExpectQpdfClean(pdf.path());
  bool rendered = false;
  for (const char* tool : {"mutool", "pdftoppm"}) {
    if (!HaveTool(tool)) continue;
    SCOPED_TRACE(tool);
    std::string log;
    const GreyRaster got = RenderGrey(tool, pdf.path(), kDpi, &log);
    ASSERT_EQ(got.width, kWidth) << log;
    ASSERT_EQ(got.height, kHeight) << log;
    int wrong = 0;
    std::string first;
    for (int y = 2; y < kHeight - 2; ++y) {
      // Renderers smooth the JPEG's band edges and poppler the mask's edges.
      if (y % 16 < 2 || y % 16 >= 14 || y % 37 == 0 || y % 37 == 36) continue;
      if (ink(y - 30) != ink(y + 30)) continue;
      for (int x = 0; x < kWidth; ++x) {
        if (x == 3 || x == 4 || x == 7 || x == 8) continue;
        const int want = masked(x, y) ? ink(y) : band(y);
        if (std::abs(got.At(x, y) - want) <= 8) continue;
        if (++wrong <= 5) {
          first += " (" + std::to_string(x) + "," + std::to_string(y) +
                   "): " + std::to_string(got.At(x, y)) + " for " + std::to_string(want) + ";";
        }
      }
    }
    EXPECT_EQ(wrong, 0) << first;
    rendered = true;
  }
  if (!rendered) GTEST_SKIP() << "neither mutool nor pdftoppm installed";
}

}  // namespace
}  // namespace zendry
