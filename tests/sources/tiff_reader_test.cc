/*
 * Builds small TIFF files in a scratch directory, opens them with TiffReader and compares the
 * decoded pages with the pictures they were made from. A pattern function gives the picture as it
 * should be seen, StoredFor rearranges it for an Orientation, and EncodePage packs it into strip
 * bytes and tags. test::WriteTiff, tiffcp or ImageMagick then produces the file, and Seen turns
 * the decoded PageImage back into a Picture that can be compared. Other tests claim sizes,
 * resolutions or strip offsets that do not hold, and expect a fallback value, white rows or an
 * error text. The tests share no state, but those that run tiffcp or ImageMagick need these tools
 * installed.
 */
#include "sources/tiff/tiff_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "app/codec/pnm_file.h"
#include "tests/sources/source_test_util.h"
#include "tests/sources/tiff_fixture.h"
#include "tests/support/scoped_temp_dir.h"

namespace zendry {
namespace {

using test::Picture;
using test::Quote;
using test::RunShell;
using test::Seen;
using test::TiffPage;

// The failure is recorded with EXPECT, which does not stop the test, so an empty Ref comes back
// and the caller has to check it before use.
Ref<TiffReader> OpenTiff(const std::string& path) {
  auto reader = MakeRef<TiffReader>();
  const int32_t status = reader->Open(path);
  EXPECT_EQ(status, 0) << path << ": " << reader->LastError();
  return status == 0 ? reader : Ref<TiffReader>();
}

// The reader is released on return, so this works only because a page does not need its reader any
// more. An empty Ref means that Open or GetPage failed, and the reason has already been recorded.
Ref<PageImage> PageOf(const std::string& path, int32_t index = 0) {
  Ref<TiffReader> reader = OpenTiff(path);
  if (!reader) return {};
  Ref<PageImage> image = reader->GetPage(index, 1.0);
  EXPECT_TRUE(image) << path << ": " << reader->LastError();
  return image;
}

// A picture given as a colour per visual pixel.
Picture MakePicture(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)>& colour) {
  // Pixels are appended row by row from the top, so pixel (x, y) lies at y * w + x. SeenFor and
  // the damaged-strip test index `pixels` by the same rule.
  Picture p;
  p.width = w;
  p.height = h;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) p.pixels.push_back(colour(x, y));
  }
  return p;
}

// Copies one byte into all three channels, so 0x5A becomes 0x5A5A5A. Above 255 the copies would
// carry into each other.
uint32_t Grey(uint32_t g) {
  return g * 0x010101u;
}

// Only pure black and pure white occur, as EncodePage tests for exactly 0. Row 0 starts black,
// white, white, black (0, 3, 6, 9 % 7 = 2); the period of 7 does not line up with bytes of 8
// pixels, so a shift by a byte shows.
Picture BilevelPattern(int32_t w, int32_t h) {
  return MakePicture(
      w, h, [](int32_t x, int32_t y) { return (x * 3 + y * 5) % 7 < 3 ? 0x000000u : 0xFFFFFFu; });
}

// The steps differ along x and y, so swapped axes change the picture: (1, 0) is 48 and (0, 1) is
// 102. The mask wraps larger sums back into a byte.
Picture GreyPattern(int32_t w, int32_t h) {
  return MakePicture(w, h,
                     [](int32_t x, int32_t y) { return Grey((x * 37 + y * 91 + 11) & 0xFF); });
}

// Red depends on x alone, green on y alone and blue on both, so swapped channels and swapped axes
// both show. Pixel (1, 0) is red 40, green 3, blue 27, or 0x28031B.
Picture ColourPattern(int32_t w, int32_t h) {
  return MakePicture(w, h, [](int32_t x, int32_t y) {
    return (uint32_t((x * 40) & 0xFF) << 16) | (uint32_t((y * 50 + 3) & 0xFF) << 8) |
           uint32_t(((x + y) * 20 + 7) & 0xFF);
  });
}

// Pixel layouts the fixture writer can store, each decoded by a different
// path of the reader.
enum class Layout {
  kBilevelMinIsWhite,
  kGrey8,
  kGrey8MinIsWhite,
  kRgb8,
  kGrey16,
  // Two pixels share three bytes, so a row of odd width ends with four spare bits.
  kGrey12,
  kPalette8
};

// Green is 255 - i, so no two indexes from 0 to 255 share a colour and EncodePage can find the
// index again from the colour. Index 1 gives 0x03FE07. An index above 255 would make the
// subtraction wrap.
uint32_t PaletteColour(uint32_t i) {
  return (((i * 3) & 0xFF) << 16) | ((255 - i) << 8) | ((i * 7) & 0xFF);
}

// The visual pattern a layout is tested with.
Picture PatternFor(Layout layout, int32_t w, int32_t h) {
  switch (layout) {
    case Layout::kBilevelMinIsWhite: return BilevelPattern(w, h);
    case Layout::kRgb8: return ColourPattern(w, h);
    case Layout::kPalette8:
      // Indexes run on from row to row and wrap at 256, so a 75 × 70 picture uses the whole
      // palette and a 16 × 4 one uses entries 0 to 63.
      return MakePicture(w, h,
                         [w](int32_t x, int32_t y) { return PaletteColour((x + y * w) & 0xFF); });
    default: return GreyPattern(w, h);
  }
}

// Stores `stored` (already in stored order) in the layout as one strip.
TiffPage EncodePage(Layout layout, const Picture& stored) {
  // The grey layouts keep only the low byte of a colour, so they need pictures whose three
  // channels are equal. Orientation is left to the caller, who passes pixels already rearranged
  // and adds the tag.
  TiffPage page;
  page.width = stored.width;
  page.height = stored.height;
  std::vector<uint8_t>& s = page.strip;
  for (int32_t y = 0; y < stored.height; ++y) {
    // Bits wait here until they fill a byte. Both variables start afresh on each row because TIFF
    // rows begin on a byte boundary.
    uint64_t bits = 0;
    int nbits = 0;
    for (int32_t x = 0; x < stored.width; ++x) {
      const uint32_t c = stored.At(x, y);
      const uint32_t g = c & 0xFF;
      switch (layout) {
        case Layout::kBilevelMinIsWhite:
          // Black is stored as 1, which matches the photometric value 0 (min-is-white) set below.
          bits = (bits << 1) | (c == 0 ? 1 : 0);
          if (++nbits == 8) s.push_back(uint8_t(bits)), bits = 0, nbits = 0;
          break;
        case Layout::kGrey8: s.push_back(uint8_t(g)); break;
        case Layout::kGrey8MinIsWhite: s.push_back(uint8_t(255 - g)); break;
        case Layout::kRgb8:
          s.push_back(uint8_t(c >> 16));
          s.push_back(uint8_t(c >> 8));
          s.push_back(uint8_t(c));
          break;
        case Layout::kGrey16:
          s.push_back(uint8_t(g));  // g × 257, little-endian
          s.push_back(uint8_t(g));
          break;
        case Layout::kGrey12: {
          // Scales 0..255 to 0..4095, rounding to the nearest: 128 gives (524160 + 127) / 255 =
          // 2056, and 255 gives 4095. Bits already written stay in the high part of `bits`; the
          // uint8_t cast drops them and later shifts push them out.
          bits = (bits << 12) | ((g * 4095 + 127) / 255);
          nbits += 12;
          while (nbits >= 8) s.push_back(uint8_t(bits >> (nbits - 8))), nbits -= 8;
          break;
        }
        case Layout::kPalette8: {
          // The colour must be one of the 256 palette colours, as those from PatternFor are,
          // because the search has no other end.
          uint32_t index = 0;
          while (PaletteColour(index) != c) ++index;
          s.push_back(uint8_t(index));
          break;
        }
      }
    }
    // Pads the last byte of a row with zeros at its low end. A bi-level row of 75 pixels leaves 3
    // bits, moved up by 5; a 12-bit row of 75 leaves 4, moved up by 4. Layouts of whole bytes
    // never get here with bits waiting.
    if (nbits > 0) s.push_back(uint8_t(bits << (8 - nbits)));
  }
  switch (layout) {
    case Layout::kBilevelMinIsWhite:
      page.bits = 1;
      page.photometric = 0;
      break;
    case Layout::kGrey8MinIsWhite: page.photometric = 0; break;
    case Layout::kRgb8:
      page.samples = 3;
      page.photometric = 2;
      break;
    case Layout::kGrey16: page.bits = 16; break;
    case Layout::kGrey12: page.bits = 12; break;
    case Layout::kPalette8: {
      page.photometric = 3;
      // A TIFF colour map holds all the reds, then all the greens, then all the blues, hence 3 ×
      // 256 entries with offsets 0, 256 and 512.
      std::vector<uint16_t> map(768);
      for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t c = PaletteColour(i);
        // Map entries are 16-bit; multiplying by 257 repeats the byte, so 0x12 becomes 0x1212 and
        // 0xFF reaches the full 0xFFFF.
        map[i] = uint16_t(((c >> 16) & 0xFF) * 257);
        map[256 + i] = uint16_t(((c >> 8) & 0xFF) * 257);
        map[512 + i] = uint16_t((c & 0xFF) * 257);
      }
      page.tags.push_back(test::Short(320, map));
      break;
    }
    // 8-bit grey needs nothing more: TiffPage already starts with 8 bits, one sample and
    // min-is-black.
    default: break;
  }
  return page;
}

// Where stored pixel (c, r) of an sw × sh stored picture is seen.
void SeenAt(int orientation, int32_t sw, int32_t sh, int32_t c, int32_t r, int32_t* x, int32_t* y) {
  *x = c, *y = r;
  // Orientation 1, or a value outside 2 to 8, keeps the position set above. From 5 on the axes
  // swap, so the seen picture is sh wide and sw high. With orientation 6 and a stored picture of 4
  // × 3, stored pixel (0, 0) is seen at (2, 0), the top right corner of a 3 × 4 picture.
  switch (orientation) {
    case 2: *x = sw - 1 - c; break;
    case 3: *x = sw - 1 - c, *y = sh - 1 - r; break;
    case 4: *y = sh - 1 - r; break;
    case 5: *x = r, *y = c; break;
    case 6: *x = sh - 1 - r, *y = c; break;
    case 7: *x = sh - 1 - r, *y = sw - 1 - c; break;
    case 8: *x = r, *y = sw - 1 - c; break;
  }
}

// The stored picture that, shown with `orientation`, is `seen`.
Picture StoredFor(const Picture& seen, int orientation) {
  // Each stored pixel asks SeenAt where it will be seen and takes the colour from there, so no
  // inverse mapping has to be kept in step. For orientations 5 to 8 a seen picture of 75 × 70 is
  // stored as 70 × 75.
  const bool transposed = orientation >= 5;
  const int32_t sw = transposed ? seen.height : seen.width;
  const int32_t sh = transposed ? seen.width : seen.height;
  return MakePicture(sw, sh, [&](int32_t c, int32_t r) {
    int32_t x, y;
    SeenAt(orientation, sw, sh, c, r, &x, &y);
    return seen.At(x, y);
  });
}

// The picture seen when `stored` is shown with `orientation`.
Picture SeenFor(const Picture& stored, int orientation) {
  Picture seen;
  seen.width = orientation >= 5 ? stored.height : stored.width;
  seen.height = orientation >= 5 ? stored.width : stored.height;
  // Sized up front because turned pixels do not arrive in row order. SeenAt maps stored pixels one
  // to one, so every place is filled exactly once.
  seen.pixels.resize(stored.pixels.size());
  for (int32_t r = 0; r < stored.height; ++r) {
    for (int32_t c = 0; c < stored.width; ++c) {
      int32_t x, y;
      SeenAt(orientation, stored.width, stored.height, c, r, &x, &y);
      // The row length is that of the seen picture, not of the stored one; the two differ once the
      // axes are swapped.
      seen.pixels[static_cast<size_t>(y) * seen.width + x] = stored.At(c, r);
    }
  }
  return seen;
}

// Pictures taller than a band of rows, in one strip and in many (each path
// decodes a strip or row at a time, and a turned page a band at a time).
TEST(TiffReaderTest, EveryOrientationOfEveryLayoutShowsThePicture) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const struct {
    Layout layout;
    const char* name;
    // The kind the reader is expected to choose: deeper grey comes down to kKindGrey, while
    // palette pages come out as kKindBgrx.
    PageKind kind;
  } layouts[] = {
      {Layout::kBilevelMinIsWhite, "bilevel", kKindBilevel},
      {Layout::kGrey8, "grey8", kKindGrey},
      {Layout::kGrey8MinIsWhite, "grey8-miniswhite", kKindGrey},
      {Layout::kRgb8, "rgb8", kKindBgr},
      {Layout::kGrey16, "grey16", kKindGrey},
      {Layout::kGrey12, "grey12", kKindGrey},
      {Layout::kPalette8, "palette8", kKindBgrx},
  };
  for (const auto& l : layouts) {
    // The sides differ, so a swapped width and height show, and 75 is no multiple of 8, so
    // bi-level rows end in a part-filled byte.
    const Picture seen = PatternFor(l.layout, 75, 70);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      TiffPage page = EncodePage(l.layout, StoredFor(seen, orientation));
      // Tag 274 is Orientation, 282 and 283 are the X and Y resolution. The two resolutions differ
      // so that the check below can tell whether they were swapped along with the axes.
      page.tags.push_back(test::Short(274, {uint16_t(orientation)}));
      page.tags.push_back(test::Rational(282, 100, 1));
      page.tags.push_back(test::Rational(283, 200, 1));
      const std::string one = dir + l.name + "-" + std::to_string(orientation) + ".tif";
      const std::string many = dir + l.name + "-" + std::to_string(orientation) + "-strips.tif";
      ASSERT_TRUE(test::WriteTiff(one, {page}));
      // Strips of 3 rows make 24 strips of 70 stored rows, the last with a single row, and 25 of
      // the 75 rows stored for orientations 5 to 8. The tags have to survive the copy, as both
      // files meet the same checks.
      ASSERT_EQ(RunShell("tiffcp -r 3 -c lzw " + Quote(one) + " " + Quote(many)), 0);
      for (const std::string& path : {one, many}) {
        SCOPED_TRACE(path);
        Ref<TiffReader> reader = OpenTiff(path);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->PageWidth(0), seen.width);
        EXPECT_EQ(reader->PageHeight(0), seen.height);
        // Stored rows run along the picture's columns for 5 to 8.
        EXPECT_EQ(reader->ResolutionX(0), orientation >= 5 ? 200 : 100);
        EXPECT_EQ(reader->ResolutionY(0), orientation >= 5 ? 100 : 200);
        Ref<PageImage> image = reader->GetPage(0, 1.0);
        ASSERT_TRUE(image) << reader->LastError();
        EXPECT_EQ(image->Kind(), l.kind);
        // Rows follow each other without padding.
        EXPECT_EQ(image->Stride(), image->Width() * BytesPerPixel(image->Kind()));
        EXPECT_EQ(Seen(*image), seen);
      }
    }
  }
}

TEST(TiffReaderTest, BilevelBlackFollowsPhotometricAndFillOrder) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  // Each row of 13 pixels takes two bytes, with three spare bits at the end that must not turn up
  // as pixels.
  const Picture seen = BilevelPattern(13, 4);
  const TiffPage base = EncodePage(Layout::kBilevelMinIsWhite, seen);  // bit 1 black
  // Flips the spare bits too, so the padding is 1s in the min-is-black cases and 0s in the others.
  auto invert = [](std::vector<uint8_t> v) {
    for (uint8_t& b : v) b = uint8_t(~b);
    return v;
  };
  auto reverse = [](std::vector<uint8_t> v) {
    for (uint8_t& b : v) {
      uint8_t r = 0;
      // Moves bit i to bit 7 - i: 0x01 becomes 0x80, and 0xD0 becomes 0x0B.
      for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
      b = r;
    }
    return v;
  };
  const struct {
    const char* name;
    uint16_t photometric;
    uint16_t fill_order;
    std::vector<uint8_t> strip;
  } cases[] = {
      {"miniswhite", 0, 1, base.strip},
      {"minisblack", 1, 1, invert(base.strip)},
      {"miniswhite-lsb", 0, 2, reverse(base.strip)},
      {"minisblack-lsb", 1, 2, reverse(invert(base.strip))},
  };
  // The four cases store one and the same picture, so whichever tag the reader ignored would show
  // as inverted or mirrored pixels.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TiffPage page = base;
    page.photometric = c.photometric;
    page.strip = c.strip;
    // Tag 266 is FillOrder: 1 puts the leftmost pixel in a byte's highest bit, 2 in its lowest.
    page.tags.push_back(test::Short(266, {c.fill_order}));
    const std::string path = dir + c.name + ".tif";
    ASSERT_TRUE(test::WriteTiff(path, {page}));
    Ref<PageImage> image = PageOf(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Kind(), kKindBilevel);
    EXPECT_EQ(Seen(*image), seen);
  }
}

TEST(TiffReaderTest, BilevelCompressionsAndFillOrdersDecodeAlike) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  // Blocks of 7 × 5 pixels with scattered dots give the fax coders both long and short runs. Pixel
  // (7, 5) lies in a white block (1 + 1 = 2), yet 35 % 17 = 1 makes it black. A width of 203
  // leaves 3 pixels in the last byte of a row.
  const Picture seen = MakePicture(203, 61, [](int32_t x, int32_t y) {
    return ((x / 7 + y / 5) % 3 == 0 || (x * y) % 17 == 1) ? 0x000000u : 0xFFFFFFu;
  });
  const std::string base = dir + "base.tif";
  ASSERT_TRUE(test::WriteTiff(base, {EncodePage(Layout::kBilevelMinIsWhite, seen)}));
  // ImageMagick writes min-is-black; tiffcp recodes with libtiff's encoders.
  auto pnm = [&] {
    auto image = PageImage::Make(kKindBilevel, seen.width, seen.height, 0);
    for (int32_t y = 0; y < seen.height; ++y) {
      // A bi-level PageImage holds one byte per pixel, with 1 for black.
      for (int32_t x = 0; x < seen.width; ++x) image->Row(y)[x] = seen.At(x, y) == 0;
    }
    std::string error;
    EXPECT_TRUE(WritePnm(dir + "base.pbm", *image, &error)) << error;
    return dir + "base.pbm";
  }();
  const struct {
    const char* name;
    // The output path is appended when the command runs, so the command has to end where that path
    // belongs.
    std::string command;
  } cases[] = {
      {"none-lsb", "tiffcp -c none -f lsb2msb " + Quote(base)},
      {"g3", "tiffcp -c g3 " + Quote(base)},
      {"g3-2d-lsb", "tiffcp -c g3:2d -f lsb2msb " + Quote(base)},
      {"g4", "tiffcp -c g4 " + Quote(base)},
      {"g4-lsb", "tiffcp -c g4 -f lsb2msb " + Quote(base)},
      {"lzw-strips", "tiffcp -c lzw -r 8 " + Quote(base)},
      {"packbits", "tiffcp -c packbits " + Quote(base)},
      {"zip-lsb", "tiffcp -c zip -f lsb2msb " + Quote(base)},
      {"convert-minisblack", "/usr/bin/convert " + Quote(pnm) + " -type bilevel -depth 1"},
      {"convert-g4", "/usr/bin/convert " + Quote(pnm) + " -type bilevel -depth 1 -compress group4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name + ".tif";
    // Only the tool's messages are discarded; its exit status still decides, so a missing or
    // failing tool fails the test.
    ASSERT_EQ(RunShell(c.command + " " + Quote(path) + " 2>/dev/null"), 0);
    Ref<PageImage> image = PageOf(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Kind(), kKindBilevel);
    EXPECT_EQ(Seen(*image), seen);
  }
}

// Converts a picture with ImageMagick and compares what the reader gives.
TEST(TiffReaderTest, CommonLayoutsMadeByImageMagick) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const Picture colour = ColourPattern(37, 23);
  const Picture grey = GreyPattern(37, 23);
  std::string error;
  auto write = [&](const Picture& p, PageKind kind, const std::string& path) {
    auto image = PageImage::Make(kind, p.width, p.height, 0);
    for (int32_t y = 0; y < p.height; ++y) {
      for (int32_t x = 0; x < p.width; ++x) {
        const uint32_t c = p.At(x, y);
        uint8_t* px = image->Row(y) + x * BytesPerPixel(kind);
        if (kind == kKindGrey) {
          px[0] = uint8_t(c);
        } else {
          // Picture colours are 0xRRGGBB, so writing the lowest byte first gives the blue, green,
          // red order of kKindBgr.
          px[0] = uint8_t(c), px[1] = uint8_t(c >> 8), px[2] = uint8_t(c >> 16);
        }
      }
    }
    EXPECT_TRUE(WritePnm(path, *image, &error)) << error;
  };
  auto convert = [](const std::string& source, const char* options) {
    return "/usr/bin/convert " + Quote(source) + " " + options;
  };
  const std::string ppm = dir + "colour.ppm";
  const std::string pgm = dir + "grey.pgm";
  const std::string few = dir + "few-colours.ppm";  // a palette holds them all
  // 16 × 16 pixels cannot hold more than 256 colours, the number an 8-bit index can tell apart.
  const Picture few_colours = ColourPattern(16, 16);
  write(colour, kKindBgr, ppm);
  write(grey, kKindGrey, pgm);
  write(few_colours, kKindBgr, few);
  // JPEG's subsampled chroma smears sharp colour edges; a smooth picture
  // still tells the channels apart.
  const std::string smooth_ppm = dir + "smooth.ppm";
  // Red reaches 36 × 6 = 216 and green 22 × 10 = 220, so neither wraps around and makes a sharp
  // edge.
  const Picture smooth = MakePicture(37, 23, [](int32_t x, int32_t y) {
    return (uint32_t(x * 6) << 16) | (uint32_t(y * 10) << 8) | 0x80u;
  });
  write(smooth, kKindBgr, smooth_ppm);
  const std::string smooth_tif = dir + "smooth.tif";
  // tiffcp reads only TIFF, so its JPEG case needs this uncompressed copy made first.
  ASSERT_EQ(RunShell(convert(smooth_ppm, "-depth 8") + " " + Quote(smooth_tif)), 0);
  const struct {
    const char* name;
    std::string command;  // the output path is appended
    // A reference to one of the pictures above, which outlive the table.
    const Picture& want;
    PageKind kind;
    // The 16 levels of 4-bit grey lie 17 apart, so the nearest one is at most 8 away and 9 is
    // enough. CMYK gets 1 for rounding on the way there and back, JPEG 2 for its loss.
    double tolerance;  // mean channel difference; 0 demands identical pixels
  } cases[] = {
      {"grey8", convert(pgm, "-depth 8"), grey, kKindGrey, 0},
      {"grey8-lzw", convert(pgm, "-depth 8 -compress lzw"), grey, kKindGrey, 0},
      {"grey16", convert(pgm, "-depth 16"), grey, kKindGrey, 0},
      {"grey4", convert(pgm, "-depth 4"), grey, kKindGrey, 9},
      {"rgb8", convert(ppm, "-depth 8"), colour, kKindBgr, 0},
      {"rgb8-zip", convert(ppm, "-depth 8 -compress zip"), colour, kKindBgr, 0},
      {"rgb16", convert(ppm, "-depth 16"), colour, kKindBgr, 0},
      {"rgb8-planar", convert(ppm, "-depth 8 -interlace plane"), colour, kKindBgr, 0},
      {"rgb8-tiled", convert(ppm, "-depth 8 -define tiff:tile-geometry=16x16"), colour, kKindBgrx,
       0},
      {"rgba8", convert(ppm, "-depth 8 -alpha opaque"), colour, kKindBgrx, 0},
      {"palette", convert(few, "-type palette"), few_colours, kKindBgrx, 0},
      {"cmyk", convert(ppm, "-depth 8 -colorspace cmyk"), colour, kKindBgrx, 1},
      {"jpeg-rgb", convert(smooth_ppm, "-depth 8 -compress jpeg -quality 95"), smooth, kKindBgr, 2},
      {"jpeg-ycbcr", "tiffcp -c jpeg:95 " + Quote(smooth_tif), smooth, kKindBgrx, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name + ".tif";
    ASSERT_EQ(RunShell(c.command + " " + Quote(path)), 0);
    Ref<PageImage> image = PageOf(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Kind(), c.kind);
    if (c.tolerance == 0) {
      EXPECT_EQ(Seen(*image), c.want);
    } else {
      EXPECT_LE(test::MeanChannelDifference(Seen(*image), c.want), c.tolerance);
    }
  }
}

TEST(TiffReaderTest, AlphaIsCompositedOverWhite) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  TiffPage page;
  page.width = 4;
  page.height = 1;
  page.samples = 4;
  page.photometric = 2;
  // red fully transparent, blue opaque, black half transparent, grey opaque
  page.strip = {255, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 128, 90, 90, 90, 255};
  // Unassociated means that the colours are stored without being multiplied by alpha, so the
  // reader has to do the weighting itself.
  page.tags.push_back(test::Short(338, {2}));  // unassociated alpha
  ASSERT_TRUE(test::WriteTiff(dir + "alpha.tif", {page}));
  Ref<PageImage> image = PageOf(dir + "alpha.tif");
  ASSERT_TRUE(image);
  const Picture p = Seen(*image);
  // With alpha 0 the stored red must vanish entirely and leave the white behind it.
  EXPECT_EQ(p.At(0, 0), 0xFFFFFFu);
  EXPECT_EQ(p.At(1, 0), 0x0000FFu);
  // Black at alpha 128 lets through 255 - 128 = 127 parts of white; the margin of 1 leaves the
  // rounding open.
  EXPECT_NEAR(double(p.At(2, 0) & 0xFF), 127, 1);
  EXPECT_EQ(p.At(3, 0), Grey(90));
}

TEST(TiffReaderTest, MultiPageDocumentKeepsEachPage) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  // Pages differ in size as well as in kind, so a page read from the wrong directory cannot pass
  // for the right one.
  const Picture a = GreyPattern(9, 4), b = ColourPattern(5, 8), c = BilevelPattern(17, 3);
  std::vector<TiffPage> pages = {EncodePage(Layout::kGrey8, a), EncodePage(Layout::kRgb8, b),
                                 EncodePage(Layout::kBilevelMinIsWhite, c)};
  // Only the middle page states a resolution. The others must come out at the default of 300,
  // which also shows that 72 does not leak from one page to the next.
  pages[1].tags.push_back(test::Rational(282, 72, 1));
  pages[1].tags.push_back(test::Rational(283, 72, 1));
  ASSERT_TRUE(test::WriteTiff(dir + "multi.tif", pages));
  Ref<TiffReader> reader = OpenTiff(dir + "multi.tif");
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->PageCount(), 3);
  const Picture* want[] = {&a, &b, &c};
  const PageKind kinds[] = {kKindGrey, kKindBgr, kKindBilevel};
  // Out of order on purpose: pages are found again by index.
  for (int32_t i : {2, 0, 1, 1, 2}) {
    SCOPED_TRACE("page " + std::to_string(i));
    EXPECT_EQ(reader->PageWidth(i), want[i]->width);
    EXPECT_EQ(reader->PageHeight(i), want[i]->height);
    EXPECT_EQ(reader->ResolutionX(i), i == 1 ? 72 : 300);
    Ref<PageImage> image = reader->GetPage(i, 1.0);
    ASSERT_TRUE(image) << reader->LastError();
    EXPECT_EQ(image->Kind(), kinds[i]);
    EXPECT_EQ(Seen(*image), *want[i]);
  }
  // Queries outside the document answer 0 or none with a reason.
  for (int32_t i : {-1, 3, 1000}) {
    EXPECT_EQ(reader->PageWidth(i), 0);
    EXPECT_EQ(reader->PageHeight(i), 0);
    EXPECT_EQ(reader->ResolutionX(i), 0);
    EXPECT_FALSE(reader->GetPage(i, 1.0));
    EXPECT_NE(reader->LastError().find("does not exist"), std::string::npos);
  }
  // The page exists, but a scale of 2.0 is refused, again with a reason.
  EXPECT_FALSE(reader->GetPage(0, 2.0));
  EXPECT_FALSE(reader->LastError().empty());
}

TEST(TiffReaderTest, ResolutionFromTagsAndUnits) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  using test::Float;
  using test::Rational;
  using test::Short;
  using test::SignedRational;
  const float nan = std::nanf("");
  const struct {
    const char* name;
    std::vector<test::TiffEntry> tags;
    // Expected pixels per inch. 100 per centimetre is 100 × 2.54 = 254, and 1201/4 is 300.25.
    // Without a unit only the ratio counts, so 2 to 1 becomes 600 by 300. An axis that is missing
    // or unusable takes the value of the other, and 300 stands in when neither can be used.
    double x, y;
  } cases[] = {
      {"inch", {Rational(282, 600, 1), Rational(283, 300, 1), Short(296, {2})}, 600, 300},
      {"default-unit-inch", {Rational(282, 204, 1), Rational(283, 196, 1)}, 204, 196},
      {"fraction", {Rational(282, 1201, 4), Rational(283, 1201, 4)}, 300.25, 300.25},
      {"centimetre", {Rational(282, 100, 1), Rational(283, 50, 1), Short(296, {3})}, 254, 127},
      {"unit-none-keeps-aspect",
       {Rational(282, 2, 1), Rational(283, 1, 1), Short(296, {1})},
       600,
       300},
      {"missing", {}, 300, 300},
      {"only-x", {Rational(282, 150, 1)}, 150, 150},
      {"zero", {Rational(282, 0, 1), Rational(283, 0, 1)}, 300, 300},
      {"zero-over-zero", {Rational(282, 0, 0), Rational(283, 0, 0)}, 300, 300},
      {"negative", {SignedRational(282, -200, 1), SignedRational(283, -200, 1)}, 300, 300},
      {"nan", {Float(282, nan), Float(283, nan)}, 300, 300},
      {"infinite", {Float(282, INFINITY), Float(283, INFINITY)}, 300, 300},
      {"one-bad", {Rational(282, 200, 1), Float(283, nan)}, 200, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TiffPage page = EncodePage(Layout::kGrey8, GreyPattern(3, 2));
    // Replaces the whole tag list, which loses nothing here because EncodePage adds no tags for
    // 8-bit grey.
    page.tags = c.tags;
    const std::string path = dir + c.name + ".tif";
    ASSERT_TRUE(test::WriteTiff(path, {page}));
    Ref<TiffReader> reader = OpenTiff(path);
    ASSERT_TRUE(reader);
    // A NaN from the reader would fail here as well, since no comparison with NaN holds.
    EXPECT_NEAR(reader->ResolutionX(0), c.x, 1e-3);
    EXPECT_NEAR(reader->ResolutionY(0), c.y, 1e-3);
  }
}

TEST(TiffReaderTest, ClaimedGiantPagesAreRefusedBeforeDecoding) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const struct {
    const char* name;
    // 100000 × 100000 is 10^10 pixels, far beyond 32 bits. The two wide cases have a single row,
    // so their area is modest and the side itself must be refused: 2^20 + 1 is just over the
    // limit, and 0x90000000 would be negative as an int32_t.
    uint32_t width, height;
    uint16_t bits, samples, photometric;
  } cases[] = {
      {"bilevel-100000-square", 100000, 100000, 1, 1, 0},
      {"grey-100000-square", 100000, 100000, 8, 1, 1},
      {"rgba-path-100000-square", 100000, 100000, 16, 1, 1},
      {"generic-path-100000-square", 100000, 100000, 12, 1, 1},
      {"side-over-limit", (1u << 20) + 1, 1, 8, 1, 1},
      {"width-over-int32", 0x90000000u, 1, 8, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TiffPage page;
    page.width = c.width;
    page.height = c.height;
    page.bits = c.bits;
    page.samples = c.samples;
    page.photometric = c.photometric;
    // 64 bytes are all the data there is, whatever size the page claims.
    page.strip.assign(64, 0);
    // Compressed data may be tiny for a big page, so it cannot be judged by
    // its size; PackBits gets past libtiff's own strip-length checks.
    page.tags.push_back(test::Short(259, {32773}));
    const std::string path = dir + c.name + ".tif";
    ASSERT_TRUE(test::WriteTiff(path, {page}));
    auto reader = MakeRef<TiffReader>();
    const auto start = std::chrono::steady_clock::now();
    // Either step may refuse the page, as long as it gives a reason. The clock covers both, so
    // filling a raster of the claimed size first would show as lost time.
    if (reader->Open(path) == 0) {
      EXPECT_FALSE(reader->GetPage(0, 1.0));
      EXPECT_NE(reader->LastError().find("too large"), std::string::npos) << reader->LastError();
    } else {
      EXPECT_FALSE(reader->LastError().empty());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(TiffReaderTest, UnreadableFilesFailOpenWithAReason) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const TiffPage good = EncodePage(Layout::kGrey8, GreyPattern(40, 30));
  ASSERT_TRUE(test::WriteTiff(dir + "good.tif", {good}));
  // A TIFF header is 8 bytes long, so 6 bytes cut it off in the middle of the first directory's
  // offset.
  ASSERT_EQ(
      RunShell("head -c 6 " + Quote(dir + "good.tif") + " > " + Quote(dir + "header-only.tif")), 0);
  ASSERT_EQ(RunShell("printf 'hello, world' > " + Quote(dir + "text.tif")), 0);
  ASSERT_EQ(RunShell(": > " + Quote(dir + "empty.tif")), 0);
  for (const char* name : {"missing.tif", "header-only.tif", "text.tif", "empty.tif", ""}) {
    SCOPED_TRACE(name);
    auto reader = MakeRef<TiffReader>();
    EXPECT_NE(reader->Open(dir + name), 0);
    EXPECT_FALSE(reader->LastError().empty());
    EXPECT_EQ(reader->PageCount(), 0);
    EXPECT_FALSE(reader->GetPage(0, 1.0));
  }
}

// A page whose data is partly lost keeps what did decode, the rest white,
// turned or not and on the direct, generic and RGBA paths alike; a page of
// which nothing decodes fails.
TEST(TiffReaderTest, DamagedStripsLeaveWhiteRowsAndNoStripFailsThePage) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const struct {
    const char* name;
    Layout layout;
    bool first_lost, second_lost;  // strips of two rows of four
  } cases[] = {
      {"second-strip-lost", Layout::kGrey8, false, true},
      {"second-strip-lost-miniswhite", Layout::kGrey8MinIsWhite, false, true},
      {"first-strip-lost", Layout::kGrey8, true, false},
      {"bilevel-first-strip-lost", Layout::kBilevelMinIsWhite, true, false},
      {"grey16-first-strip-lost", Layout::kGrey16, true, false},
      {"grey16-second-strip-lost", Layout::kGrey16, false, true},
      {"palette-first-strip-lost", Layout::kPalette8, true, false},
      {"palette-second-strip-lost", Layout::kPalette8, false, true},
      {"every-strip-lost", Layout::kGrey8, true, true},
      {"grey16-every-strip-lost", Layout::kGrey16, true, true},
  };
  const uint32_t beyond = 0x7FFFFFF0;  // past the end of the file
  for (const auto& c : cases) {
    // One orientation is shown as stored and one has its axes swapped, so lost rows are tested
    // both as rows and as columns.
    for (int orientation : {1, 6}) {
      SCOPED_TRACE(std::string(c.name) + " orientation " + std::to_string(orientation));
      const Picture stored = PatternFor(c.layout, 16, 4);
      TiffPage page = EncodePage(c.layout, stored);
      // The four rows are equally long, so half the bytes are exactly two rows: 4 of 8 bytes for
      // bi-level, 64 of 128 for 16-bit grey.
      const uint32_t half = static_cast<uint32_t>(page.strip.size() / 2);
      // Tag 278 is RowsPerStrip, 273 the strip offsets and 279 their byte counts. Together they
      // replace the writer's single strip with two, which share the bytes already laid out from
      // kFirstStripOffset.
      page.tags.push_back(test::Long(278, 2));
      page.tags.push_back(
          test::Longs(273, {c.first_lost ? beyond : test::kFirstStripOffset,
                            c.second_lost ? beyond : test::kFirstStripOffset + half}));
      page.tags.push_back(test::Longs(279, {half, half}));
      page.tags.push_back(test::Short(274, {uint16_t(orientation)}));
      const std::string path = dir + c.name + std::to_string(orientation) + ".tif";
      ASSERT_TRUE(test::WriteTiff(path, {page}));
      Ref<TiffReader> reader = OpenTiff(path);
      ASSERT_TRUE(reader);
      Ref<PageImage> image = reader->GetPage(0, 1.0);
      if (c.first_lost && c.second_lost) {
        EXPECT_FALSE(image);
        EXPECT_FALSE(reader->LastError().empty());
        continue;
      }
      ASSERT_TRUE(image) << reader->LastError();
      Picture want = stored;
      for (int32_t y = 0; y < 4; ++y) {
        const bool lost = y < 2 ? c.first_lost : c.second_lost;
        // The loss is marked in stored order and turned afterwards by SeenFor. With orientation 6
        // a lost first strip, stored rows 0 and 1, is seen as the two rightmost columns.
        for (int32_t x = 0; x < 16 && lost; ++x) want.pixels[y * 16 + x] = 0xFFFFFFu;
      }
      EXPECT_EQ(Seen(*image), SeenFor(want, orientation));
    }
  }
}

TEST(TiffReaderTest, SecondOpenReplacesTheFirstDocument) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const Picture a = GreyPattern(5, 3), b = ColourPattern(4, 4);
  // Two pages here against one in the other file, so the page count tells which document the
  // reader holds.
  ASSERT_TRUE(test::WriteTiff(dir + "a.tif",
                              {EncodePage(Layout::kGrey8, a), EncodePage(Layout::kGrey8, a)}));
  ASSERT_TRUE(test::WriteTiff(dir + "b.tif", {EncodePage(Layout::kRgb8, b)}));
  Ref<TiffReader> reader = OpenTiff(dir + "a.tif");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->PageCount(), 2);
  // The same reader is opened again with nothing in between to close the first document.
  ASSERT_EQ(reader->Open(dir + "b.tif"), 0) << reader->LastError();
  EXPECT_EQ(reader->PageCount(), 1);
  Ref<PageImage> image = reader->GetPage(0, 1.0);
  ASSERT_TRUE(image);
  EXPECT_EQ(Seen(*image), b);
  // A failed Open leaves no document behind.
  EXPECT_NE(reader->Open(dir + "missing.tif"), 0);
  EXPECT_EQ(reader->PageCount(), 0);
  EXPECT_FALSE(reader->GetPage(0, 1.0));
}

TEST(TiffReaderTest, PagesOutliveTheirReader) {
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const Picture seen = ColourPattern(6, 6);
  ASSERT_TRUE(test::WriteTiff(dir + "p.tif", {EncodePage(Layout::kRgb8, seen)}));
  // Declared outside the block so that it is still held when the block ends and the only Ref to
  // the reader goes away.
  Ref<PageImage> image;
  {
    Ref<TiffReader> reader = OpenTiff(dir + "p.tif");
    ASSERT_TRUE(reader);
    image = reader->GetPage(0, 1.0);
  }
  ASSERT_TRUE(image);
  // Reads the pixels after the reader is gone, which PageOf does for its callers too.
  EXPECT_EQ(Seen(*image), seen);
}

}  // namespace
}  // namespace zendry
