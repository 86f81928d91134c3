// A compound page's stored layers against DjVuLibre's own renderer: the mask
// and the background exactly as ddjvu renders them at their sizes, and the
// layers put back together close to ddjvu's full render, on corpus pages and
// on pages made here with DjVuLibre's encoders. Bitonal, photo and damaged
// pages are refused with a reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "app/codec/pnm_file.h"
#include "sources/djvu/djvu_reader.h"
#include "tests/sources/djvu/djvu_test_support.h"
#include "tests/sources/source_test_util.h"
#include "tests/support/process_temp_dir.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::RunShell;

const fs::path kCorpus = ZENDRY_CORPUS_DIR;

bool HaveTools() {
  return RunShell(
             "command -v cjb2 c44 djvm djvused djvumake djvuextract ddjvu >/dev/null 2>&1 && "
             "test -x /usr/bin/convert") == 0;
}

// `ddjvu -page=N <options>` of `path` read back; none when ddjvu fails.
Ref<PageImage> Ddjvu(const std::string& options, const std::string& path, int32_t index,
                     const std::string& scratch) {
  const std::string out = scratch + "ddjvu.pnm";
  const std::string command = "ddjvu " + options + " -page=" + std::to_string(index + 1) + " " +
                              Quote(path) + " " + Quote(out) + " >/dev/null 2>&1";
  if (RunShell(command) != 0) return {};
  std::string error;
  Ref<PageImage> image = ReadPnm(out, &error);
  std::remove(out.c_str());
  return image;
}

std::string Size(const PageImage& image) {
  return std::to_string(image.Width()) + "x" + std::to_string(image.Height());
}

// Pixels that differ; -1 when the sizes or the kinds differ. Bi-level
// pixels compare as ink or not.
int64_t Differing(const PageImage& a, const PageImage& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Kind() != b.Kind()) return -1;
  const int bpp = BytesPerPixel(a.Kind());
  int64_t count = 0;
  for (int32_t y = 0; y < a.Height(); ++y) {
    const uint8_t* p = a.Row(y);
    const uint8_t* q = b.Row(y);
    for (int32_t x = 0; x < a.Width(); ++x) {
      count += a.Kind() == kKindBilevel ? (p[x] != 0) != (q[x] != 0)
                                        : std::memcmp(p + bpp * x, q + bpp * x, bpp) != 0;
    }
  }
  return count;
}

bool AllWhite(const PageImage& image) {
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.Row(y);
    for (int32_t i = 0; i < image.Width() * BytesPerPixel(image.Kind()); ++i) {
      if (row[i] != 255) return false;
    }
  }
  return true;
}

// BGR of a cell of a kind 1 or 2 layer stretched over the page, as a PDF
// viewer samples an image placed on the page without smoothing.
void CellColour(const PageImage& layer, int32_t x, int32_t y, int32_t width, int32_t height,
                uint8_t bgr[3]) {
  const int32_t cx = static_cast<int32_t>(int64_t{x} * layer.Width() / width);
  const int32_t cy = static_cast<int32_t>(int64_t{y} * layer.Height() / height);
  const uint8_t* p = layer.Row(cy) + cx * BytesPerPixel(layer.Kind());
  for (int c = 0; c < 3; ++c) bgr[c] = layer.Kind() == kKindGrey ? p[0] : p[c];
}

struct Closeness {
  double psnr = 0;        // over the whole page
  double text_psnr = 0;   // over the text pixels
  double text_exact = 0;  // share of text pixels equal to the render
  int text_error = 0;     // the largest difference of a channel at a text pixel
};

// The colour of each page pixel its colour masks cover (BGR, 0xRRGGBB), or
// -1; with a failure noted where two masks cover one pixel or one reaches
// off the page.
std::vector<int64_t> PaintColourMasks(const StoredLayers& layers) {
  const int32_t width = layers.mask->Width();
  const int32_t height = layers.mask->Height();
  std::vector<int64_t> painted(static_cast<size_t>(width) * height, -1);
  for (const ColouredMask& part : layers.colour_masks) {
    const PageImage& m = *part.mask;
    if (part.x < 0 || part.y < 0 || part.x + m.Width() > width || part.y + m.Height() > height) {
      ADD_FAILURE() << "mask of " << std::hex << part.colour << " reaches off the page";
      continue;
    }
    for (int32_t y = 0; y < m.Height(); ++y) {
      for (int32_t x = 0; x < m.Width(); ++x) {
        if (!m.Row(y)[x]) continue;
        int64_t& at = painted[static_cast<size_t>(part.y + y) * width + part.x + x];
        if (at >= 0) ADD_FAILURE() << "two masks at " << part.x + x << "," << part.y + y;
        at = part.colour;
      }
    }
  }
  return painted;
}

double Psnr(double squared, int64_t samples) {
  if (samples == 0 || squared == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * samples / squared);
}

// The layers put together (the background under the page, text pixels in
// the text colour) against ddjvu's render of the whole page.
Closeness Compose(const StoredLayers& layers, const PageImage& render) {
  const PageImage& mask = *layers.mask;
  const int32_t width = mask.Width();
  const int32_t height = mask.Height();
  double all = 0, text = 0;
  int64_t text_pixels = 0, exact = 0;
  const uint8_t colour[3] = {uint8_t(layers.colour), uint8_t(layers.colour >> 8),
                             uint8_t(layers.colour >> 16)};
  const std::vector<int64_t> painted = PaintColourMasks(layers);
  int text_error = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t bgr[3] = {255, 255, 255};
      const bool is_text = mask.Row(y)[x] != 0;
      if (is_text && !layers.colour_masks.empty()) {
        const int64_t c = painted[static_cast<size_t>(y) * width + x];
        for (int i = 0; i < 3; ++i) bgr[i] = c < 0 ? 255 : uint8_t(c >> (8 * i));
      } else if (is_text && layers.foreground) {
        CellColour(*layers.foreground, x, y, width, height, bgr);
      } else if (is_text) {
        std::memcpy(bgr, colour, 3);
      } else if (layers.background) {
        CellColour(*layers.background, x, y, width, height, bgr);
      }
      const uint8_t* want = render.Row(y) + 3 * x;
      double squared = 0;
      for (int c = 0; c < 3; ++c) squared += (bgr[c] - want[c]) * (bgr[c] - want[c]);
      all += squared;
      if (is_text) {
        for (int c = 0; c < 3; ++c) text_error = std::max(text_error, std::abs(bgr[c] - want[c]));
        text += squared;
        ++text_pixels;
        exact += squared == 0;
      }
    }
  }
  Closeness result;
  result.psnr = Psnr(all, int64_t{width} * height * 3);
  result.text_psnr = Psnr(text, text_pixels * 3);
  result.text_exact = text_pixels ? static_cast<double>(exact) / text_pixels : 1;
  result.text_error = text_error;
  return result;
}

struct Expected {
  PageKind background_kind;  // kKindBgrx: none
  int32_t background_width, background_height;
  int32_t foreground_width, foreground_height;  // 0: no foreground image
  size_t colour_masks;                          // 0: none
  int64_t colour;                               // checked when the text is one colour; -1 for any
  double min_psnr, min_text_psnr;
};

// Colour masks together are the page mask (checked by painting them), each
// a distinct colour, most pixels first, its box touched by a pixel on every
// edge.
void CheckColourMasks(const StoredLayers& layers) {
  const std::vector<int64_t> painted = PaintColourMasks(layers);
  const PageImage& mask = *layers.mask;
  int64_t differing = 0;
  for (int32_t y = 0; y < mask.Height(); ++y) {
    for (int32_t x = 0; x < mask.Width(); ++x) {
      differing += (mask.Row(y)[x] != 0) != (painted[size_t(y) * mask.Width() + x] >= 0);
    }
  }
  EXPECT_EQ(differing, 0) << "pixels where the colour masks and the mask differ";
  EXPECT_FALSE(layers.foreground);
  std::vector<uint32_t> colours;
  int64_t previous = INT64_MAX;
  for (const ColouredMask& part : layers.colour_masks) {
    SCOPED_TRACE(testing::Message() << "colour " << std::hex << part.colour);
    ASSERT_TRUE(part.mask);
    EXPECT_EQ(part.mask->Kind(), kKindBilevel);
    EXPECT_EQ(part.mask->Flags(), 0);
    colours.push_back(part.colour);
    const PageImage& m = *part.mask;
    int64_t pixels = 0;
    bool top = false, bottom = false, left = false, right = false;
    for (int32_t y = 0; y < m.Height(); ++y) {
      for (int32_t x = 0; x < m.Width(); ++x) {
        if (!m.Row(y)[x]) continue;
        ++pixels;
        top |= y == 0;
        bottom |= y == m.Height() - 1;
        left |= x == 0;
        right |= x == m.Width() - 1;
      }
    }
    EXPECT_TRUE(top && bottom && left && right) << "the box is not tight";
    EXPECT_LE(pixels, previous) << "not ordered by pixels";
    previous = pixels;
  }
  std::sort(colours.begin(), colours.end());
  EXPECT_EQ(std::adjacent_find(colours.begin(), colours.end()), colours.end())
      << "a colour has two masks";
}

// Everything a page's layers must satisfy, each against ddjvu.
void CheckLayers(const std::string& path, int32_t index, const Expected& e,
                 const std::string& scratch) {
  SCOPED_TRACE(path + " page " + std::to_string(index + 1));
  auto reader = MakeRef<DjvuReader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  StoredLayers layers;
  ASSERT_TRUE(reader->GetStoredLayers(index, &layers)) << reader->LastError();
  ASSERT_TRUE(layers.mask);
  EXPECT_EQ(layers.mask->Kind(), kKindBilevel);
  EXPECT_EQ(layers.mask->Flags(), 0);
  EXPECT_EQ(layers.mask->Width(), reader->PageWidth(index));
  EXPECT_EQ(layers.mask->Height(), reader->PageHeight(index));
  Ref<PageImage> mask = Ddjvu("-format=pbm -mode=mask", path, index, scratch);
  ASSERT_TRUE(mask);
  EXPECT_EQ(Differing(*layers.mask, *mask), 0);

  if (e.background_kind == kKindBgrx) {
    EXPECT_FALSE(layers.background) << Size(*layers.background);
    // None means white: ddjvu's background is white at any size.
    Ref<PageImage> background =
        Ddjvu("-format=ppm -mode=background -scale=10", path, index, scratch);
    ASSERT_TRUE(background);
    EXPECT_TRUE(AllWhite(*background));
  } else {
    ASSERT_TRUE(layers.background);
    EXPECT_EQ(layers.background->Kind(), e.background_kind);
    EXPECT_EQ(layers.background->Flags(), 0);
    EXPECT_EQ(Size(*layers.background),
              std::to_string(e.background_width) + "x" + std::to_string(e.background_height));
    const std::string format = e.background_kind == kKindGrey ? "pgm" : "ppm";
    Ref<PageImage> background = Ddjvu(
        "-format=" + format + " -mode=background -aspect=no -size=" + Size(*layers.background),
        path, index, scratch);
    ASSERT_TRUE(background);
    EXPECT_EQ(Differing(*layers.background, *background), 0);
  }

  EXPECT_EQ(layers.colour_masks.size(), e.colour_masks);
  if (e.foreground_width == 0) {
    EXPECT_FALSE(layers.foreground) << Size(*layers.foreground);
    if (e.colour >= 0 && e.colour_masks == 0) {
      EXPECT_EQ(layers.colour, uint32_t(e.colour)) << std::hex << layers.colour;
    }
  } else {
    ASSERT_TRUE(layers.foreground);
    EXPECT_EQ(layers.foreground->Kind(), kKindBgr);
    EXPECT_EQ(layers.foreground->Flags(), 0);
    EXPECT_EQ(Size(*layers.foreground),
              std::to_string(e.foreground_width) + "x" + std::to_string(e.foreground_height));
  }

  Ref<PageImage> render = Ddjvu("-format=ppm", path, index, scratch);
  ASSERT_TRUE(render);
  const Closeness close = Compose(layers, *render);
  EXPECT_GE(close.psnr, e.min_psnr);
  EXPECT_GE(close.text_psnr, e.min_text_psnr);
  if (!layers.colour_masks.empty()) {
    // Painted from the masks, the text is the palette's own colours.
    EXPECT_LE(close.text_error, 1);
    CheckColourMasks(layers);
  }
  std::cout << "[ layers ] " << fs::path(path).filename().string() << " page " << index + 1
            << ": PSNR " << close.psnr << " dB, text " << close.text_psnr << " dB, "
            << 100 * close.text_exact << "% of text pixels exact, " << layers.colour_masks.size()
            << " colour masks\n";
}

#define REQUIRE_CORPUS()                                                    \
  if (!fs::is_directory(kCorpus / "djvu")) {                                \
    GTEST_SKIP() << "corpus folder " << (kCorpus / "djvu") << " is absent"; \
  }                                                                         \
  if (!HaveTools()) GTEST_SKIP() << "djvulibre-bin or ImageMagick is missing"

// Palettes of a few colours (a mask each), of one colour and of hundreds
// (deutsch: an image), IW44 foregrounds, grey and white backgrounds, 300 to
// 600 dpi.
TEST(DjvuLayers, CorpusPagesMatchDdjvu) {
  REQUIRE_CORPUS();
  const std::string scratch = test::ScratchDir();
  struct Case {
    const char* name;
    int32_t index;
    Expected expected;
  };
  const Case cases[] = {
      {"djvunet/test002C.djvu", 0, {kKindBgr, 827, 1087, 0, 0, 8, -1, 42, 32}},
      {"djvunet/test002C.djvu", 10, {kKindBgrx, 0, 0, 0, 0, 2, -1, 60, 60}},
      {"djvunet/test003C.djvu", 0, {kKindBgr, 979, 1514, 0, 0, 11, -1, 38, 60}},
      {"djvunet/test003C.djvu", 250, {kKindGrey, 853, 1343, 0, 0, 0, 0x000000, 60, 60}},
      {"djvujs/colorbook.djvu", 1, {kKindBgr, 739, 1213, 185, 304, 0, -1, 44, 33}},
      {"djvujs/history.djvu", 2, {kKindBgrx, 0, 0, 0, 0, 0, 0x000000, 60, 60}},
      {"djvujs/navm_fgbz.djvu", 0, {kKindBgrx, 0, 0, 0, 0, 2, -1, 60, 60}},
      {"djvujs/navm_fgbz.djvu", 1, {kKindBgrx, 0, 0, 0, 0, 7, -1, 60, 60}},
      {"djvujs/deutsch.djvu", 0, {kKindBgr, 1193, 851, 1790, 1276, 0, -1, 30, 30}},
      {"djvu-rs/conquete_paix.djvu", 0, {kKindBgr, 1423, 2285, 356, 572, 0, -1, 60, 50}},
  };
  for (const Case& c : cases) {
    CheckLayers((kCorpus / "djvu" / c.name).string(), c.index, c.expected, scratch);
  }
}

#define REQUIRE_TOOLS()                                                        \
  if (!HaveTools()) GTEST_SKIP() << "djvulibre-bin or ImageMagick is missing"; \
  ASSERT_FALSE(Fixture().empty()) << "fixture could not be made"

// One bundled document of 600x396 pages at 300 dpi (both sides multiples of
// 12, so an IW44 foreground's cells fall on whole page pixels), all over the
// same two lines of text and a 200x132 gradient background:
//   1 a one-colour palette (maroon)   2 red text left of x=300, blue right
//   3 an IW44 foreground, red left and blue right, at 50x33
//   4 page 3 turned by 90°            5 JPEG foreground and background
//   6 the text alone (bitonal)        7 the gradient alone (a photo)
// Made once for the program; the folder also keeps the parts.
const std::string& Fixture() {
  static const std::string path = [] {
    const fs::path dir = fs::path(test::ProcessTempDir()) / "djvu_layers";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string convert = "/usr/bin/convert";
    const std::string text = "INFO=600,396,300 Sjbz=text.djvu";
    const std::string script =
        "set -e; cd " + Quote(dir.string()) + "; " + convert +
        " -size 600x396 xc:white -font DejaVu-Sans -pointsize 64 -fill black"
        " -draw \"text 20,150 'Two colours'\" -draw \"text 20,300 'of text here'\""
        " -monochrome text.pbm; cjb2 text.pbm text.djvu; " +
        convert + " -size 200x132 gradient:'#ffff80-#80c0ff' bg.ppm; " + convert +
        " bg.ppm bg.jpg; c44 bg.ppm bg.djvu; djvuextract bg.djvu BG44=bg.iw4; " + convert +
        " -size 50x33 xc:'#c00000' -fill '#0000c0' -draw 'rectangle 25,0 49,32' fg.ppm; " +
        convert +
        " fg.ppm fg.jpg; c44 -slice 100 fg.ppm fg.djvu; djvuextract fg.djvu BG44=fg.iw4;" +
        " djvumake p1.djvu " + text + " FGbz=#maroon BG44=bg.iw4;" + " djvumake p2.djvu " + text +
        " 'FGbz=#ff0000:0,0,300,396#0000ff:300,0,300,396' BG44=bg.iw4;" + " djvumake p3.djvu " +
        text + " FG44=fg.iw4 BG44=bg.iw4;" +
        " cp p3.djvu p4.djvu; djvused p4.djvu -e 'select 1; set-rotation 1' -s;" +
        " djvumake p5.djvu " + text + " FGjp=fg.jpg BGjp=bg.jpg;" + " cp text.djvu p6.djvu; " +
        convert + " -size 300x200 gradient:'#ff0000-#0000ff' photo.ppm; c44 photo.ppm p7.djvu;" +
        " djvm -c doc.djvu p1.djvu p2.djvu p3.djvu p4.djvu p5.djvu p6.djvu p7.djvu";
    if (RunShell("(" + script + ") >/dev/null 2>&1") != 0) return std::string();
    return (dir / "doc.djvu").string();
  }();
  return path;
}

fs::path FixturePart(const char* name) {
  return fs::path(Fixture()).parent_path() / name;
}

TEST(DjvuLayers, PagesMadeHereMatchDdjvu) {
  REQUIRE_TOOLS();
  const std::string scratch = test::ScratchDir();
  struct Case {
    int32_t index;
    Expected expected;
  };
  // The JPEG layers' sizes are not in the page's chunks: the background is
  // taken at a third of the page (which is what it is), the foreground at
  // cells of a 150th of an inch, half the page at 300 dpi.
  const Case cases[] = {
      {0, {kKindBgr, 200, 132, 0, 0, 0, 0x800000, 45, 99}},
      {1, {kKindBgr, 200, 132, 0, 0, 2, -1, 45, 99}},
      {2, {kKindBgr, 200, 132, 50, 33, 0, -1, 45, 45}},
      {3, {kKindBgr, 132, 200, 33, 50, 0, -1, 45, 45}},
      {4, {kKindBgr, 200, 132, 300, 198, 0, -1, 40, 35}},
  };
  for (const Case& c : cases) CheckLayers(Fixture(), c.index, c.expected, scratch);
}

// Each zone's colour goes to the glyphs it holds (by the glyph's place, so
// a glyph may reach over the zone's edge): red text on the left, blue on the
// right, each exactly its zone's colour.
TEST(DjvuLayers, PaletteZonesGiveAMaskPerColour) {
  REQUIRE_TOOLS();
  auto reader = MakeRef<DjvuReader>();
  ASSERT_EQ(reader->Open(Fixture()), 0);
  StoredLayers layers;
  ASSERT_TRUE(reader->GetStoredLayers(1, &layers)) << reader->LastError();
  ASSERT_EQ(layers.colour_masks.size(), 2u);
  const ColouredMask* red = &layers.colour_masks[0];
  const ColouredMask* blue = &layers.colour_masks[1];
  if (red->colour != 0xff0000) std::swap(red, blue);
  EXPECT_EQ(red->colour, 0xff0000u);
  EXPECT_EQ(blue->colour, 0x0000ffu);
  EXPECT_LT(red->x, 100);
  EXPECT_LT(red->x + red->mask->Width(), blue->x + blue->mask->Width());
  EXPECT_GT(blue->x, 250);
}

// A row of squares, each its own glyph in a zone of its own colour: up to
// 32 colours give a mask each, one more gives the foreground image.
TEST(DjvuLayers, MoreThan32ColoursGiveTheForegroundImage) {
  REQUIRE_TOOLS();
  const std::string scratch = test::ScratchDir();
  struct Case {
    int zones;
    size_t colour_masks;
  };
  const Case cases[] = {{32, 32}, {33, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zones);
    std::string draw, zones;
    for (int i = 0; i < c.zones; ++i) {
      char zone[64];
      std::snprintf(zone, sizeof zone, "#%02x00%02x:%d,0,18,100", i * 7, 255 - i * 7, i * 18);
      zones += zone;
      draw +=
          " rectangle " + std::to_string(i * 18 + 2) + ",40 " + std::to_string(i * 18 + 11) + ",49";
    }
    const std::string path = scratch + "zones" + std::to_string(c.zones) + ".djvu";
    ASSERT_EQ(RunShell("cd " + Quote(scratch) + " && /usr/bin/convert -size 600x100 xc:white " +
                       "-fill black -draw '" + draw + "' -monochrome squares.pbm && " +
                       "cjb2 squares.pbm squares.djvu && djvumake " + Quote(path) +
                       " INFO=600,100,300 Sjbz=squares.djvu 'FGbz=" + zones + "' >/dev/null 2>&1"),
              0);
    const Expected expected = {
        kKindBgrx, 0,  0, c.colour_masks ? 0 : 300, c.colour_masks ? 0 : 50, c.colour_masks,
        -1,        30, 30};
    CheckLayers(path, 0, expected, scratch);
  }
}

// Under the text, the IW44 foreground's cells are its stored pixels, as
// DjVuLibre decodes the same chunk as a photo of its own.
TEST(DjvuLayers, ForegroundKeepsTheStoredPixelsUnderTheText) {
  REQUIRE_TOOLS();
  const std::string scratch = test::ScratchDir();
  Ref<PageImage> stored = Ddjvu("-format=ppm", FixturePart("fg.djvu").string(), 0, scratch);
  ASSERT_TRUE(stored);
  ASSERT_EQ(Size(*stored), "50x33");
  auto reader = MakeRef<DjvuReader>();
  ASSERT_EQ(reader->Open(Fixture()), 0);
  StoredLayers layers;
  ASSERT_TRUE(reader->GetStoredLayers(2, &layers)) << reader->LastError();
  ASSERT_TRUE(layers.foreground);
  int checked = 0;
  for (int32_t cy = 0; cy < 33; ++cy) {
    for (int32_t cx = 0; cx < 50; ++cx) {
      bool has_text = false;
      for (int32_t y = cy * 12; y < cy * 12 + 12; ++y) {
        for (int32_t x = cx * 12; x < cx * 12 + 12; ++x) has_text |= layers.mask->Row(y)[x] != 0;
      }
      if (!has_text) continue;
      ++checked;
      EXPECT_EQ(std::memcmp(layers.foreground->Row(cy) + 3 * cx, stored->Row(cy) + 3 * cx, 3), 0)
          << "cell " << cx << "," << cy;
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(DjvuLayers, RefusesPagesWithoutBothLayers) {
  REQUIRE_TOOLS();
  auto reader = MakeRef<DjvuReader>();
  StoredLayers layers;
  EXPECT_FALSE(reader->GetStoredLayers(0, &layers));
  EXPECT_NE(reader->LastError(), "");
  ASSERT_EQ(reader->Open(Fixture()), 0) << reader->LastError();
  struct Case {
    int32_t index;
    const char* reason;
  };
  const Case cases[] = {
      {5, "bitonal"},
      {6, "photo"},
      {-1, "does not exist"},
      {7, "does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_FALSE(reader->GetStoredLayers(c.index, &layers));
    EXPECT_NE(reader->LastError().find(c.reason), std::string::npos) << reader->LastError();
    EXPECT_FALSE(layers.mask);  // untouched
  }
  EXPECT_FALSE(reader->GetStoredLayers(0, nullptr));
  EXPECT_NE(reader->LastError(), "");
  // The refusals leave the reader able to give the next page's layers.
  EXPECT_TRUE(reader->GetStoredLayers(0, &layers)) << reader->LastError();
}

// A copy of page 3 with its first BG44 chunk damaged in different ways, and
// a page whose palette was made for another mask (fewer colours than
// glyphs): the layers are refused with a reason, and GetPage still gives
// what DjVuLibre gives.
TEST(DjvuLayers, DamagedLayersAreRefused) {
  REQUIRE_TOOLS();
  const std::string scratch = test::ScratchDir();
  std::ifstream in(FixturePart("p3.djvu"), std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(in)), {});
  const size_t bg44 = page.find("BG44");
  ASSERT_NE(bg44, std::string::npos);
  const size_t data = bg44 + 8;  // after the chunk's id and length
  struct Case {
    const char* name;
    size_t offset;  // from the chunk's data
    std::string bytes;
  };
  const Case cases[] = {
      {"serial", 0, "\x05"},
      {"slices", 12, std::string(24, '\x5A')},
      {"size", 4, std::string("\x00\x14\x00\x14", 4)},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    std::string damaged = page;
    damaged.replace(data + c.offset, c.bytes.size(), c.bytes);
    paths.push_back(scratch + c.name + ".djvu");
    std::ofstream(paths.back(), std::ios::binary) << damaged;
  }
  const fs::path dir = fs::path(Fixture()).parent_path();
  paths.push_back(scratch + "palette.djvu");
  ASSERT_EQ(RunShell("cd " + Quote(dir.string()) + " && djvuextract p1.djvu FGbz=" +
                     Quote(scratch + "p1.fgbz") + " >/dev/null 2>&1 && " + "/usr/bin/convert " +
                     "-size 600x396 xc:white -fill black -draw 'rectangle 50,50 100,100' " +
                     "-draw 'rectangle 200,50 250,100' -monochrome " + Quote(scratch + "two.pbm") +
                     " && cjb2 " + Quote(scratch + "two.pbm") + " " + Quote(scratch + "two.djvu") +
                     " && djvumake " + Quote(paths.back()) +
                     " INFO=600,396,300 Sjbz=" + Quote(scratch + "two.djvu") +
                     " FGbz=" + Quote(scratch + "p1.fgbz") + " BG44=bg.iw4 >/dev/null 2>&1"),
            0);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto reader = MakeRef<DjvuReader>();
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    StoredLayers layers;
    EXPECT_FALSE(reader->GetStoredLayers(0, &layers));
    EXPECT_NE(reader->LastError(), "");
    std::cout << "[ damaged ] " << fs::path(path).filename().string() << ": " << reader->LastError()
              << "\n";
    Ref<PageImage> image = reader->GetPage(0, 1.0);
    const bool ddjvu_renders = RunShell("ddjvu -format=ppm " + Quote(path) + " " +
                                        Quote(scratch + "out.ppm") + " >/dev/null 2>&1") == 0;
    ASSERT_EQ(static_cast<bool>(image), ddjvu_renders) << reader->LastError();
    // Layers that are there but broken are told apart from a page that
    // does not decode at all: only the first can still be split.
    EXPECT_EQ(layers.damaged, static_cast<bool>(image));
    if (image) {
      EXPECT_EQ(test::DifferenceFromDdjvu(*image, path, 0, scratch), "");
    }
  }
}

}  // namespace
}  // namespace zendry
