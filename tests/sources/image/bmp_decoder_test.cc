// Our bitmap decoder on files our fixture writes in every layout, checked
// against ImageMagick's reading of the same files, and on broken files, which
// must be refused with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sources/image/image_decoders.h"
#include "tests/sources/image/image_fixture.h"
#include "tests/support/scoped_temp_dir.h"

namespace zendry::test {
namespace {

// mt19937 yields the same sequence for a given seed on every platform, so each palette is
// repeatable. The mask keeps 24 bits, one byte per channel.
std::vector<uint32_t> RandomPalette(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> palette(n);
  for (uint32_t& c : palette) c = rng() & 0xFFFFFF;
  return palette;
}

// Spreads n greys evenly from black to white. n must be at least 2, because n - 1 is the divisor.
// With 256 entries, entry 128 becomes 128 * 255 / 255 = 128, then 0x808080.
std::vector<uint32_t> GreyPalette(size_t n) {
  std::vector<uint32_t> palette(n);
  for (size_t i = 0; i < n; ++i) palette[i] = static_cast<uint32_t>(i * 255 / (n - 1)) * 0x010101u;
  return palette;
}

// Stands in for random pixels: a value depends only on its position, so any pixel can be computed
// in any order. The casts to unsigned make the multiplications wrap instead of overflowing.
// Hash(0, 0) is 0.
uint32_t Hash(int32_t x, int32_t y) {
  uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
  v ^= v >> 13;
  return v * 2246822519u;
}

// An RLE stream: per row a run, a literal and the rest as another run.
std::vector<uint8_t> RleRows(int32_t width, int32_t rows, bool four) {
  std::vector<uint8_t> d;
  for (int32_t r = 0; r < rows; ++r) {
    // In RLE4 the two nibbles of a run byte alternate, so 0x12 over five pixels gives 1, 2, 1, 2,
    // 1. In RLE8 the whole byte is one index.
    const uint8_t run_value = four ? static_cast<uint8_t>(0x12 + r) : static_cast<uint8_t>(r * 7);
    d.insert(d.end(), {5, run_value});
    // A zero count followed by 3 or more announces a literal; 0, 1 and 2 after a zero are end of
    // row, end of bitmap and delta. Seven is odd on purpose or not, but it exercises both
    // packings: seven bytes in RLE8, four bytes with a spare nibble in RLE4.
    const int literal = 7;
    d.insert(d.end(), {0, static_cast<uint8_t>(literal)});
    const size_t bytes = four ? (literal + 1) / 2 : literal;
    for (size_t k = 0; k < bytes; ++k)
      d.push_back(static_cast<uint8_t>(Hash(k, r) & (four ? 0xFF : 0xFF)));
    // Literals are padded to an even byte count. The seven RLE8 bytes need one more, the four RLE4
    // bytes need none.
    if (bytes % 2) d.push_back(0);
    // The last run must fit a byte and be non-zero, so width has to lie between 13 and 267. For
    // width 29 it covers 29 - 5 - 7 = 17 pixels.
    d.insert(d.end(), {static_cast<uint8_t>(width - 5 - literal), static_cast<uint8_t>(0x3C + r)});
    d.insert(d.end(), {0, 0});
  }
  // The last row has its own end-of-row marker before this end-of-bitmap marker, so a decoder has
  // to accept standing just past the last row.
  d.insert(d.end(), {0, 1});
  return d;
}

// One valid file and the pixel kind the decoder should choose for it. The name also becomes the
// name of the file on disk, so it has to be unique.
struct Layout {
  const char* name;
  BmpFixture fixture;
  PageKind kind;
};

// The fixture braces hold width, height, bits per pixel, compression, header size, palette, masks,
// the two resolutions and the pixel data. A width of 29 fills no row exactly: 24-bit rows take 87
// bytes and are padded to 88, and one-bit rows leave three bits unused.
std::vector<Layout> Layouts() {
  const int32_t w = 29, h = 11;
  // The inner lambda copies n because it outlives the call that made it. The modulus keeps each
  // index inside a palette of n entries.
  auto index = [](uint32_t n) { return [n](int32_t x, int32_t y) { return Hash(x, y) % n; }; };
  auto rgb24 = [](int32_t x, int32_t y) { return Hash(x, y) & 0xFFFFFF; };
  auto px16 = [](int32_t x, int32_t y) { return Hash(x, y) & 0x7FFF; };
  auto px565 = [](int32_t x, int32_t y) { return Hash(x, y) & 0xFFFF; };
  auto px32 = [](int32_t x, int32_t y) { return Hash(x, y) & 0xFFFFFF; };
  // Full alpha in each pixel means blending over white must leave the colours unchanged.
  auto opaque32 = [](int32_t x, int32_t y) { return (Hash(x, y) & 0xFFFFFF) | 0xFF000000u; };
  std::vector<Layout> l;
  l.push_back({"bilevel",
               {w, h, 1, 0, 40, {0x000000, 0xFFFFFF}, {}, 0, 0, PackRows(w, h, 1, index(2))},
               kKindGrey});
  // Same bits as the bilevel case, but red and blue entries. The expected kind therefore follows
  // the palette's colours, not the bit depth.
  l.push_back({"two_colours",
               {w, h, 1, 0, 40, {0xFF0000, 0x0000FF}, {}, 0, 0, PackRows(w, h, 1, index(2))},
               kKindBgr});
  l.push_back({"four_bits",
               {w, h, 4, 0, 40, RandomPalette(16, 1), {}, 0, 0, PackRows(w, h, 4, index(16))},
               kKindBgr});
  l.push_back({"eight_bits",
               {w, h, 8, 0, 40, RandomPalette(256, 2), {}, 0, 0, PackRows(w, h, 8, index(256))},
               kKindBgr});
  // Only 20 of the 256 possible entries are stored, and the pixels stay below 20.
  l.push_back({"short_palette",
               {w, h, 8, 0, 40, RandomPalette(20, 3), {}, 0, 0, PackRows(w, h, 8, index(20))},
               kKindBgr});
  l.push_back({"grey_palette",
               {w, h, 8, 0, 40, GreyPalette(256), {}, 0, 0, PackRows(w, h, 8, index(256))},
               kKindGrey});
  l.push_back({"rgb24", {w, h, 24, 0, 40, {}, {}, 0, 0, PackRows(w, h, 24, rgb24)}, kKindBgr});
  // A negative height means the first stored row is the top one. The pixel bytes equal those of
  // rgb24, so the picture is its vertical mirror image.
  l.push_back(
      {"rgb24_top_down", {w, -h, 24, 0, 40, {}, {}, 0, 0, PackRows(w, h, 24, rgb24)}, kKindBgr});
  l.push_back({"rgb555", {w, h, 16, 0, 40, {}, {}, 0, 0, PackRows(w, h, 16, px16)}, kKindBgr});
  // Compression 3 means the channels are given by masks, here five, six and five bits.
  l.push_back({"rgb565",
               {w, h, 16, 3, 40, {}, {0xF800, 0x07E0, 0x001F}, 0, 0, PackRows(w, h, 16, px565)},
               kKindBgr});
  l.push_back({"bgrx32", {w, h, 32, 0, 40, {}, {}, 0, 0, PackRows(w, h, 32, px32)}, kKindBgr});
  l.push_back({"v5_opaque_alpha",
               {w,
                h,
                32,
                3,
                124,
                {},
                {0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
                0,
                0,
                PackRows(w, h, 32, opaque32)},
               kKindBgr});
  l.push_back(
      {"v4_top_down_565",
       {w, -h, 16, 3, 108, {}, {0xF800, 0x07E0, 0x001F, 0}, 0, 0, PackRows(w, h, 16, px565)},
       kKindBgr});
  // The 12-byte header is the oldest form, whose palette entries take three bytes instead of four.
  l.push_back({"core_eight_bits",
               {w, h, 8, 0, 12, RandomPalette(256, 4), {}, 0, 0, PackRows(w, h, 8, index(256))},
               kKindBgr});
  l.push_back({"core_rgb24", {w, h, 24, 0, 12, {}, {}, 0, 0, PackRows(w, h, 24, rgb24)}, kKindBgr});
  l.push_back(
      {"rle8", {w, h, 8, 1, 40, RandomPalette(256, 5), {}, 0, 0, RleRows(w, h, false)}, kKindBgr});
  l.push_back(
      {"rle4", {w, h, 4, 2, 40, RandomPalette(16, 6), {}, 0, 0, RleRows(w, h, true)}, kKindBgr});
  return l;
}

TEST(BmpDecoder, EveryLayoutMatchesImageMagick) {
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  for (const Layout& layout : Layouts()) {
    const std::vector<uint8_t> file = BuildBmp(layout.fixture);
    const std::string path = dir + layout.name + ".bmp";
    ASSERT_TRUE(WriteBytes(path, file));
    DecodedImage out;
    std::string error;
    // ASSERT leaves the test at the first layout that fails to decode, whereas the EXPECT checks
    // let the loop go on.
    ASSERT_TRUE(DecodeBmp(file.data(), file.size(), &out, &error)) << layout.name << ": " << error;
    EXPECT_EQ(out.image->Kind(), layout.kind) << layout.name;
    const Picture expected = MagickPicture(path);
    ASSERT_GT(expected.width, 0) << layout.name;
    // Zero tolerance also pins how five- and six-bit channels are widened to eight.
    EXPECT_EQ(MaxChannelDifference(Seen(*out.image), expected), 0) << layout.name;
  }
}

TEST(BmpDecoder, AlphaOverWhiteAndResolution) {
  // Half-transparent red over white, and an alpha channel left at zero
  // everywhere, which writers mean as opaque.
  BmpFixture fixture{
      2,
      1,
      32,
      3,
      124,
      {},
      {0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
      3937,
      1969,
      PackRows(2, 1, 32, [](int32_t x, int32_t) { return x == 0 ? 0x80FF0000u : 0x00000000u; })};
  std::vector<uint8_t> file = BuildBmp(fixture);
  DecodedImage out;
  std::string error;
  ASSERT_TRUE(DecodeBmp(file.data(), file.size(), &out, &error)) << error;
  // Alpha 0x80 is 128, so white contributes 255 - 128 = 127, or 0x7F, to green and blue, while red
  // stays at 255.
  EXPECT_EQ(Seen(*out.image).At(0, 0), 0xFF7F7Fu);
  // Alpha zero counts as transparent here because the other pixel has a non-zero alpha.
  EXPECT_EQ(Seen(*out.image).At(1, 0), 0xFFFFFFu);
  // The file stores pixels per metre: 3937 * 0.0254 is 99.9998 per inch and 1969 * 0.0254 is
  // 50.0126, hence the wider tolerance on the second check.
  EXPECT_NEAR(out.resolution_x, 100.0, 0.01);
  EXPECT_NEAR(out.resolution_y, 50.0, 0.02);

  fixture.data =
      PackRows(2, 1, 32, [](int32_t x, int32_t) { return x == 0 ? 0xFF0000u : 0x00FF00u; });
  // A negative or zero resolution is unusable, and both must fall back to 300.
  fixture.ppm_x = -5;
  fixture.ppm_y = 0;
  file = BuildBmp(fixture);
  ASSERT_TRUE(DecodeBmp(file.data(), file.size(), &out, &error)) << error;
  EXPECT_EQ(Seen(*out.image).At(0, 0), 0xFF0000u);
  EXPECT_EQ(Seen(*out.image).At(1, 0), 0x00FF00u);
  EXPECT_EQ(out.resolution_x, 300.0);
  EXPECT_EQ(out.resolution_y, 300.0);
}

TEST(BmpDecoder, RleDeltaLeavesSkippedPixelsWhite) {
  // 4x3, bottom-up: row 0 (the bottom) gets one red pixel, then a delta of
  // (2, 1) moves to x=3 of the middle row, which gets one blue pixel.
  BmpFixture fixture{
      4, 3, 8, 1, 40, {0x000000, 0xFF0000, 0x0000FF}, {}, 0, 0, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}};
  const std::vector<uint8_t> file = BuildBmp(fixture);
  DecodedImage out;
  std::string error;
  ASSERT_TRUE(DecodeBmp(file.data(), file.size(), &out, &error)) << error;
  const Picture seen = Seen(*out.image);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      // Skipped pixels must be white, not palette entry 0, which is black here.
      uint32_t expected = 0xFFFFFF;
      // Seen pictures count rows from the top, so the bottom row of the file is y = 2.
      if (y == 2 && x == 0) expected = 0xFF0000;
      if (y == 1 && x == 3) expected = 0x0000FF;
      EXPECT_EQ(seen.At(x, y), expected) << x << "," << y;
    }
  }
}

// Each case must be refused, name the expected reason and leave no image behind. Matching the
// reason shows that the intended check fired, not an earlier one.
TEST(BmpDecoder, MalformedFilesAreRefused) {
  const BmpFixture good{8,  4,
                        8,  0,
                        40, GreyPalette(256),
                        {}, 0,
                        0,  PackRows(8, 4, 8, [](int32_t x, int32_t) { return x; })};
  const BmpFixture rle{8, 2, 8, 1, 40, GreyPalette(256), {}, 0, 0, {0, 1}};
  struct Broken {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    const char* reason;
  };
  // Takes the fixture by value, so a change never leaks into the next case.
  auto with = [](BmpFixture fixture, const std::function<void(BmpFixture*)>& change) {
    change(&fixture);
    return BuildBmp(fixture);
  };
  // Overwrites four bytes of the finished file in host byte order, which must be little-endian to
  // match BMP. Offset 10 holds the pixel data offset, 14 the header size and 30 the compression.
  auto patched = [](std::vector<uint8_t> file, size_t at, uint32_t v) {
    std::memcpy(file.data() + at, &v, 4);
    return file;
  };
  auto rle_data = [&](std::vector<uint8_t> data) {
    return with(rle, [&](BmpFixture* s) { s->data = data; });
  };
  // The size cases separate two limits: a width of 1 << 21 is too large in itself, while 20000 x
  // 20000 passes that check and fails for lack of data. INT32_MIN is there because its negation
  // does not fit in an int32_t.
  const Broken broken[] = {
      {"ten bytes",
       [&] {
         auto f = BuildBmp(good);
         f.resize(10);
         return f;
       },
       "truncated"},
      {"header cut",
       [&] {
         auto f = BuildBmp(good);
         f.resize(30);
         return f;
       },
       "truncated header"},
      {"no signature",
       [&] {
         auto f = BuildBmp(good);
         f[0] = 'X';
         return f;
       },
       "missing header"},
      {"header size 20", [&] { return patched(BuildBmp(good), 14, 20); }, "header size"},
      {"zero width", [&] { return with(good, [](BmpFixture* s) { s->width = 0; }); }, "invalid"},
      {"zero height", [&] { return with(good, [](BmpFixture* s) { s->height = 0; }); }, "invalid"},
      {"too wide", [&] { return with(good, [](BmpFixture* s) { s->width = 1 << 21; }); },
       "too large"},
      {"most negative height",
       [&] { return with(good, [](BmpFixture* s) { s->height = INT32_MIN; }); }, "too large"},
      {"huge claim, little data",
       [&] { return with(good, [](BmpFixture* s) { s->width = s->height = 20000; }); },
       "pixel data truncated"},
      {"rows missing",
       [&] {
         auto f = BuildBmp(good);
         f.resize(f.size() - 3);
         return f;
       },
       "pixel data truncated"},
      {"offset past the end", [&] { return patched(BuildBmp(good), 10, 1u << 30); },
       "bad pixel data offset"},
      {"offset inside the header", [&] { return patched(BuildBmp(good), 10, 20); },
       "bad pixel data offset"},
      {"no room for a palette", [&] { return patched(BuildBmp(good), 10, 54); }, "missing palette"},
      {"seven bits", [&] { return with(good, [](BmpFixture* s) { s->bpp = 7; }); }, "bit depth"},
      {"jpeg inside", [&] { return with(good, [](BmpFixture* s) { s->compression = 4; }); },
       "unsupported compression"},
      {"rle8 at four bits", [&] { return with(rle, [](BmpFixture* s) { s->bpp = 4; }); },
       "RLE8 needs"},
      {"bit fields at 24 bits",
       [&] {
         return with(good, [](BmpFixture* s) {
           s->compression = 3;
           s->bpp = 24;
         });
       },
       "bit fields"},
      {"masks cut off",
       [&] {
         auto f = BuildBmp(good);
         f = patched(f, 30, 3);
         // With a 40-byte header the masks start at 14 + 40 = 54, so 58 bytes hold one of the
         // three. The data offset is then moved to 54 to keep it inside the shortened file.
         f.resize(58);
         return patched(f, 10, 54);
       },
       "truncated colour masks"},
      // Found by the fuzzer: a 50-byte header whose masks would end past it
      // (and past the file's last byte).
      {"masks past a 50-byte header",
       [] {
         return std::vector<uint8_t>{
             0x42, 0x4d, 0x0a, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x04, 0x00,
             0x00, 0x32, 0x00, 0x00, 0x00, 0x0d, 0x28, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
             0x01, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x16, 0x01,
             0x3a, 0x01, 0x4e, 0x15, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x2f, 0x01, 0x08,
             0x01, 0x01, 0x10, 0xa7, 0xa7, 0xa7, 0xa7, 0xa7, 0xa7, 0xa7, 0xa7, 0x06};
       },
       "truncated colour masks"},
      {"rle run past the row",
       [&] {
         return rle_data({9, 1, 0, 1});
       },
       "overruns"},
      {"rle literal past the row",
       [&] {
         // Four pixels plus a literal of six make ten in a row of eight. The literal's bytes are
         // all present, so only the row limit is broken.
         return rle_data({4, 1, 0, 6, 1, 2, 3, 4, 5, 6});
       },
       "overruns"},
      {"rle literal cut",
       [&] {
         return rle_data({0, 8, 1, 2, 3});
       },
       "truncated RLE literal"},
      {"rle delta outside",
       [&] {
         return rle_data({0, 2, 9, 0});
       },
       "outside the image"},
      {"rle delta cut",
       [&] {
         return rle_data({0, 2, 1});
       },
       "truncated RLE delta"},
      {"rle rows past the end",
       [&] {
         // The image has two rows, so the third end-of-row marker is the one too many.
         return rle_data({0, 0, 0, 0, 0, 0});
       },
       "past the last row"},
      {"rle ends early",
       [&] {
         // The second row stops after three pixels and no end-of-bitmap marker follows. With that
         // marker, unfilled pixels would be allowed, as in the delta test.
         return rle_data({8, 1, 0, 0, 3, 1});
       },
       "ends before"},
      {"rle run after the last row",
       [&] {
         // Two end-of-row markers are legal for two rows, but nothing may be drawn after them.
         return rle_data({0, 0, 0, 0, 1, 1});
       },
       "overruns"},
  };
  for (const Broken& b : broken) {
    const std::vector<uint8_t> file = b.make();
    DecodedImage out;
    std::string error;
    EXPECT_FALSE(DecodeBmp(file.data(), file.size(), &out, &error)) << b.name;
    EXPECT_NE(error.find(b.reason), std::string::npos) << b.name << ": " << error;
    EXPECT_FALSE(out.image) << b.name;
  }
}

}  // namespace
}  // namespace zendry::test
