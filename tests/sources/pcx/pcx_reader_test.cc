// PCX/DCX reader on fixtures made here: every layout against the pixels we
// wrote and against ImageMagick, damaged data, refused headers, DCX tables.
#include "sources/pcx/pcx_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "sources/pcx/pcx_decoder.h"
#include "sources/reader_kinds.h"
#include "tests/sources/pcx/pcx_test_util.h"
#include "tests/support/scoped_temp_dir.h"

namespace zendry::test {
namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

std::vector<uint8_t> RandomBytes(std::mt19937* rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>((*rng)() & 0xFF);
  return v;
}

uint32_t Entry(const std::vector<uint8_t>& palette, uint32_t index) {
  return (uint32_t{palette[index * 3]} << 16) | (uint32_t{palette[index * 3 + 1]} << 8) |
         palette[index * 3 + 2];
}

// The picture a fixture stands for, from the colours it was written with
// (1-bit single-plane pages are black and white whatever their palette).
Picture Expected(const PcxFixture& s) {
  Picture p{s.width, s.height, {}};
  for (uint32_t v : s.pixels) {
    if (s.bits * s.planes == 1) {
      p.pixels.push_back(v ? kWhite : 0);
    } else if (s.bits >= 24 || (s.bits == 8 && s.planes >= 3)) {
      p.pixels.push_back(v & 0xFFFFFF);
    } else if (s.bits * s.planes <= 4) {
      p.pixels.push_back(Entry(s.palette16, v));
    } else {
      p.pixels.push_back(Entry(s.vga, v));
    }
  }
  return p;
}

Ref<PageImage> DecodeBytes(const std::string& bytes, std::string* error) {
  return DecodePcx(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
}

struct LayoutCase {
  int bits;
  int planes;
  bool rle;
  bool cross;
  int extra;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.bits << " bits x " << c.planes << " planes" << (c.rle ? ", run-length" : ", raw")
      << (c.cross ? ", runs across rows" : "") << ", " << c.extra << " extra bytes a row";
}

class PcxLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Random pictures in every layout, with and without run-length coding, runs
// across line ends and padded lines: our pixels are the ones written, and
// ImageMagick sees the same (except 1-bit single-plane pages, whose bits it
// inverts, and packed 24 and 32 bits, which it refuses).
TEST_P(PcxLayoutTest, DecodesWhatWasWritten) {
  const ScopedTempDir scratch;
  const LayoutCase c = GetParam();
  std::mt19937 rng(c.bits * 100 + c.planes * 10 + c.rle + c.extra);
  PcxFixture s;
  s.bits = c.bits;
  s.planes = c.planes;
  s.width = 13;
  s.height = 6;
  s.rle = c.rle;
  s.runs_cross_lines = c.cross;
  s.extra_line_bytes = c.extra;
  s.palette16 = RandomBytes(&rng, 48);
  const int index_bits = c.bits * c.planes;
  if (index_bits == 8 && c.planes == 1) s.vga = RandomBytes(&rng, 768);
  for (int i = 0; i < s.width * s.height; ++i) {
    uint32_t v = rng();
    if (index_bits <= 8 && !(c.bits == 8 && c.planes >= 3)) v &= (1u << index_bits) - 1;
    // Runs, so that the coder has something to shorten.
    if (i % 5 > 1 && i > 0) v = s.pixels.back();
    s.pixels.push_back(v);
  }
  const std::string path = scratch.Path() + "page.pcx";
  WriteFile(path, MakePcx(s));

  auto reader = MakeRef<PcxReader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), 1);
  EXPECT_EQ(reader->PageWidth(0), s.width);
  EXPECT_EQ(reader->PageHeight(0), s.height);
  Ref<PageImage> page = reader->GetPage(0, 1.0);
  ASSERT_TRUE(page) << reader->LastError();
  EXPECT_EQ(page->Kind(), index_bits == 1 ? kKindBilevel : kKindBgr);
  EXPECT_EQ(Seen(*page), Expected(s));
  if (index_bits > 1 && c.bits < 24) {
    EXPECT_EQ(ImageMagickPicture(path), Expected(s));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PcxLayoutTest,
    ::testing::Values(LayoutCase{1, 1, true, false, 0}, LayoutCase{1, 2, true, false, 1},
                      LayoutCase{1, 3, false, false, 0}, LayoutCase{1, 4, true, true, 0},
                      LayoutCase{2, 1, true, false, 0}, LayoutCase{2, 1, false, false, 3},
                      LayoutCase{4, 1, true, true, 1}, LayoutCase{8, 1, true, false, 1},
                      LayoutCase{8, 1, false, false, 0}, LayoutCase{8, 3, true, true, 0},
                      LayoutCase{8, 3, false, false, 1}, LayoutCase{8, 4, true, false, 0},
                      LayoutCase{24, 1, true, false, 0}, LayoutCase{32, 1, false, false, 2}));

PcxFixture Mono(std::vector<uint8_t> palette, uint16_t dpi_x = 300, uint16_t dpi_y = 300,
                int width = 10) {
  PcxFixture s;
  s.bits = 1;
  s.width = width;
  s.height = 2;
  s.dpi_x = dpi_x;
  s.dpi_y = dpi_y;
  s.palette16 = std::move(palette);
  for (int i = 0; i < 2 * width; ++i) s.pixels.push_back((i * 7 / 3) % 2);
  return s;
}

// 1-bit pages are black and white whatever colours their palette bytes
// name; a version-5 palette that names black for 1 alone makes 1 black
// (cga_bw), any other leaves 0 black.
TEST(PcxMonochrome, BlackAndWhiteWithThePolarityThePaletteGives) {
  auto old = [](PcxFixture f) {
    f.version = 3;  // "no palette information"
    return f;
  };
  struct Case {
    const char* name;
    PcxFixture fixture;
    bool one_black;
  } cases[] = {
      {"no palette", Mono({}), false},
      {"black, white", Mono({0, 0, 0, 255, 255, 255}), false},
      {"white, black", Mono({255, 255, 255, 0, 0, 0}), true},
      {"red, black", Mono({255, 0, 0, 0, 0, 0}), true},
      {"red, black at CGA 640 x 200", Mono({255, 0, 0, 0, 0, 0}, 640, 200), true},
      {"white, red", Mono({255, 255, 255, 255, 0, 0}), false},
      {"grey levels", Mono({40, 40, 40, 200, 200, 200}), false},
      {"CGA register for light green", Mono({0xA0}, 640, 200), true},
      {"white, black without palette information", old(Mono({255, 255, 255, 0, 0, 0})), false},
  };
  for (const Case& c : cases) {
    std::string error;
    Ref<PageImage> page = DecodeBytes(MakePcx(c.fixture), &error);
    ASSERT_TRUE(page) << c.name << ": " << error;
    EXPECT_EQ(page->Kind(), kKindBilevel) << c.name;
    const Picture seen = Seen(*page);
    for (size_t i = 0; i < c.fixture.pixels.size(); ++i) {
      const bool black = (c.fixture.pixels[i] != 0) == c.one_black;
      ASSERT_EQ(seen.pixels[i], black ? 0u : kWhite) << c.name << ", pixel " << i;
    }
  }
}

// 4-colour pictures saved in the CGA's 320 × 200 mode may hold the card's
// registers where RGB entries would be: background in byte 0, palette and
// intensity in byte 3 (its colour-burst bit changes nothing). Entries that
// are a palette (no black foreground), or a picture not in that mode, keep
// the header's RGB, as ImageMagick reads it.
TEST(PcxCga, FourColourRegisters) {
  struct Case {
    const char* name;
    std::vector<uint8_t> header;
    uint16_t dpi_x, dpi_y;
    std::vector<uint32_t> colours;
  } cases[] = {
      {"blue, bright palette 0",
       {0x10, 0, 0, 0x20},
       320,
       200,
       {0x0000AA, 0x55FF55, 0xFF5555, 0xFFFF55}},
      {"colour burst bit set",
       {0x10, 0x10, 0x10, 0xA0, 0xFF, 0x67},
       320,
       200,
       {0x0000AA, 0x55FF55, 0xFF5555, 0xFFFF55}},
      {"black, palette 0", {}, 320, 200, {0x000000, 0x00AA00, 0xAA0000, 0xAA5500}},
      {"red, palette 1", {0x40, 0, 0, 0x40}, 320, 200, {0xAA0000, 0x00AAAA, 0xAA00AA, 0xAAAAAA}},
      {"bright palette 1", {0x00, 0, 0, 0x60}, 320, 200, {0x000000, 0x55FFFF, 0xFF55FF, 0xFFFFFF}},
      {"RGB entries",
       {0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 255},
       320,
       200,
       {0x000000, 0x00FFFF, 0xFF00FF, 0xFFFFFF}},
      {"not the CGA mode", {0x10, 0, 0, 0x20}, 300, 300, {0x100000, 0x200000, 0, 0}},
  };
  for (const Case& c : cases) {
    PcxFixture s;
    s.bits = 2;
    s.width = 4;
    s.dpi_x = c.dpi_x;
    s.dpi_y = c.dpi_y;
    s.palette16 = c.header;
    s.pixels = {0, 1, 2, 3};
    std::string error;
    Ref<PageImage> page = DecodeBytes(MakePcx(s), &error);
    ASSERT_TRUE(page) << c.name << ": " << error;
    EXPECT_EQ(Seen(*page).pixels, c.colours) << c.name;
  }
}

// Palettes whose used entries are all grey give grey pages; an 8-bit page
// without its palette is read as grey levels, and a 16-colour page with an
// empty header palette gets the standard EGA colours instead of all black.
TEST(PcxPalette, GreyAndMissingPalettes) {
  PcxFixture grey;
  grey.width = 4;
  grey.vga.assign(768, 0);
  for (int i = 0; i < 256; ++i)
    grey.vga[i * 3] = grey.vga[i * 3 + 1] = grey.vga[i * 3 + 2] = 255 - i;
  grey.vga[3 * 200] = 255;  // a colour entry that is never used
  grey.pixels = {0, 1, 2, 255};
  std::string error;
  Ref<PageImage> page = DecodeBytes(MakePcx(grey), &error);
  ASSERT_TRUE(page) << error;
  EXPECT_EQ(page->Kind(), kKindGrey);
  EXPECT_EQ(Seen(*page), Expected(grey));

  PcxFixture bare = grey;
  bare.vga.clear();
  page = DecodeBytes(MakePcx(bare), &error);
  ASSERT_TRUE(page) << error;
  EXPECT_EQ(page->Kind(), kKindGrey);
  EXPECT_EQ(Seen(*page).pixels, (std::vector<uint32_t>{0, 0x010101, 0x020202, kWhite}));

  PcxFixture ega;
  ega.bits = 4;
  ega.width = 3;
  ega.pixels = {0, 4, 15};
  page = DecodeBytes(MakePcx(ega), &error);
  ASSERT_TRUE(page) << error;
  EXPECT_EQ(Seen(*page).pixels, (std::vector<uint32_t>{0x000000, 0xAA0000, kWhite}));
}

PcxFixture Stripes(int height) {
  PcxFixture s;
  s.bits = 8;
  s.planes = 3;
  s.width = 9;
  s.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < s.width; ++x) s.pixels.push_back(y % 2 ? 0x102030 + x : 0x805020);
  }
  return s;
}

// Data that stops early keeps the rows it holds, the rest white, in each
// kind of page: colour from planes, colour and grey from a palette (found
// by a first pass), bi-level. Data with no complete row fails with a
// reason. Neither reads past the buffer (the sanitizer build checks that)
// nor loops.
TEST(PcxDamage, TruncatedDataKeepsCompleteRows) {
  PcxFixture palette;
  palette.width = 9;
  palette.height = 6;
  palette.vga.assign(768, 0);
  for (int i = 0; i < 768; ++i) palette.vga[i] = static_cast<uint8_t>(i * 7 / 3);
  palette.vga[3 * 9] = palette.vga[3 * 9 + 1] = palette.vga[3 * 9 + 2] = 40;
  for (int i = 0; i < 54; ++i) palette.pixels.push_back(i % 2 ? 9 : 5 + i % 3);
  PcxFixture grey = palette;
  for (uint32_t& v : grey.pixels) v = 9;
  PcxFixture mono;
  mono.bits = 1;
  mono.width = 9;
  mono.height = 6;
  for (int i = 0; i < 54; ++i) mono.pixels.push_back(i % 9 % 8 != 0);
  const std::pair<const char*, PcxFixture> fixtures[] = {
      {"planes", Stripes(6)}, {"palette", palette}, {"grey", grey}, {"bi-level", mono}};
  for (const auto& [name, fixture] : fixtures) {
    for (bool rle : {true, false}) {
      SCOPED_TRACE(std::string(name) + (rle ? " rle" : " plain"));
      PcxFixture s = fixture;
      s.rle = rle;
      const std::string full = MakePcx(s);
      const Picture want = Expected(s);
      // Cuts inside the image data; a palette page's palette stays at its end.
      const size_t data_end = full.size() - (s.vga.empty() ? 0 : 769);
      for (size_t cut = 128; cut < data_end; ++cut) {
        // An exact-size copy, so that the sanitizer sees any read beyond it.
        std::vector<uint8_t> bytes(full.begin(), full.begin() + cut);
        bytes.insert(bytes.end(), full.begin() + data_end, full.end());
        std::string error;
        Ref<PageImage> page = DecodePcx(bytes.data(), bytes.size(), &error);
        if (!page) {
          EXPECT_NE(error.find("no complete row"), std::string::npos) << error;
          continue;
        }
        const Picture seen = Seen(*page);
        ASSERT_EQ(seen.width, s.width);
        ASSERT_EQ(seen.height, s.height);
        int y = 0;
        while (y < s.height && seen.At(0, y) == want.At(0, y) && seen.At(8, y) == want.At(8, y)) {
          ++y;
        }
        ASSERT_GT(y, 0) << "cut " << cut;
        for (int r = y; r < s.height; ++r) {
          for (int x = 0; x < s.width; ++x) ASSERT_EQ(seen.At(x, r), kWhite) << "cut " << cut;
        }
      }
    }
  }
}

// A header declaring the largest page PCX allows, and no data: it fails
// as holding no row, not as too large to allocate, because nothing is
// allocated until a row has decoded. The corpus' 929-byte file declaring
// 46000 x 46000 likewise.
TEST(PcxDamage, NoRowMeansNoPage) {
  PcxFixture s;
  s.bits = 24;
  s.pixels = {0};
  std::string bytes = MakePcx(s).substr(0, 128);
  bytes.replace(8, 4, std::string("\xFF\xFF\xFF\xFF", 4));  // 65536 x 65536
  bytes += std::string(1000, '\x01');
  std::string error;
  EXPECT_FALSE(DecodeBytes(bytes, &error));
  EXPECT_NE(error.find("no complete row"), std::string::npos) << error;
  // One complete row, and the page itself is refused for its size.
  bytes += std::string(65536 * 3, '\x01');
  EXPECT_FALSE(DecodeBytes(bytes, &error));
  EXPECT_NE(error.find("limit"), std::string::npos) << error;

  const std::filesystem::path hostile =
      std::filesystem::path(ZENDRY_CORPUS_DIR) / "hostile/pcx_46000x46000_929B.pcx";
  if (!std::filesystem::exists(hostile)) GTEST_SKIP() << "corpus file missing: " << hostile;
  auto reader = MakeRef<PcxReader>();
  ASSERT_EQ(reader->Open(hostile.string()), 0) << reader->LastError();
  EXPECT_EQ(reader->PageWidth(0), 46000);
  EXPECT_FALSE(reader->GetPage(0, 1.0));
  EXPECT_NE(reader->LastError().find("no complete row"), std::string::npos) << reader->LastError();
}

// The data is read in 64 KiB pieces: a page of half a megabyte whose every
// piece ends between a run's count and its value, with its palette after
// the data, decodes the same from memory and from the file.
TEST(PcxReader, DataReadInPieces) {
  const ScopedTempDir scratch;
  constexpr int kWidth = 4096, kHeight = 64;
  PcxFixture s;
  s.pixels = {0};
  s.vga.resize(768);
  for (int i = 0; i < 768; ++i) s.vga[i] = static_cast<uint8_t>(i / 3);
  std::string bytes = MakePcx(s).substr(0, 128);
  bytes.replace(8, 4, std::string("\xFF\x0F\x3F\x00", 4));  // 4096 x 64
  bytes.replace(66, 2, std::string("\x00\x10", 2));         // 4096 bytes a line
  Picture want{kWidth, kHeight, {}};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const auto v = static_cast<uint8_t>((x * 7 + y * 13) % 251);
      want.pixels.push_back(v * 0x010101u);
      // The first pixel alone, as a literal byte; then runs of one, two
      // bytes each, so that every piece boundary splits a run.
      if (x == 0 && y == 0) {
        bytes += static_cast<char>(v);
      } else {
        bytes += static_cast<char>(0xC1);
        bytes += static_cast<char>(v);
      }
    }
  }
  bytes += '\x0C';
  bytes.append(reinterpret_cast<const char*>(s.vga.data()), s.vga.size());
  std::string error;
  Ref<PageImage> page = DecodeBytes(bytes, &error);
  ASSERT_TRUE(page) << error;
  EXPECT_EQ(page->Kind(), kKindGrey);
  EXPECT_TRUE(Seen(*page) == want);

  const std::string path = scratch.Path() + "pieces.pcx";
  WriteFile(path, bytes);
  auto reader = MakeRef<PcxReader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  page = reader->GetPage(0, 1.0);
  ASSERT_TRUE(page) << reader->LastError();
  EXPECT_TRUE(Seen(*page) == want);
}

// A run that passes the end of the image, and a count byte without its value.
TEST(PcxDamage, RunsBeyondTheImage) {
  std::string bytes = MakePcx(Stripes(1));
  bytes.resize(128);
  bytes += std::string("\xFF\x11\xFF\x22\xC5", 5);  // 63 + 63 bytes, then a lone count
  std::string error;
  Ref<PageImage> page = DecodeBytes(bytes, &error);
  ASSERT_TRUE(page) << error;
  EXPECT_EQ(Seen(*page).At(0, 0), 0x111111u);
}

TEST(PcxHeader, RefusedWithAReason) {
  const std::string good = MakePcx(Stripes(2));
  struct Case {
    const char* name;
    size_t at;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"manufacturer", 0, "\x0B", "not a PCX"},
      {"encoding", 2, "\x02", "encoding"},
      {"window", 8, std::string("\x00\x00\x05\x00", 4), "window"},  // x1 < x0 = 5
      {"bits", 3, "\x03", "unsupported PCX layout"},
      {"planes", 65, "\x02", "unsupported PCX layout"},  // 8 bits × 2 planes
      {"no planes", 65, std::string("\x00", 1), "unsupported PCX layout"},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    if (std::string(c.name) == "window") {
      bytes.replace(4, 2, std::string("\x05\x00", 2));
      bytes.replace(8, 2, std::string("\x01\x00", 2));
    } else {
      bytes.replace(c.at, c.bytes.size(), c.bytes);
    }
    std::string error;
    EXPECT_FALSE(DecodeBytes(bytes, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    PcxInfo info;
    EXPECT_FALSE(
        ReadPcxInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info, &error))
        << c.name;
  }
  std::string error;
  EXPECT_FALSE(DecodePcx(nullptr, 0, &error));
  EXPECT_FALSE(DecodeBytes(good.substr(0, 127), &error));
}

// Bytes per line below what the width needs cannot be right: the width wins.
TEST(PcxHeader, BytesPerLineTooSmall) {
  PcxFixture s = Stripes(3);
  std::string bytes = MakePcx(s);
  bytes[66] = 2;
  bytes[67] = 0;
  std::string error;
  Ref<PageImage> page = DecodeBytes(bytes, &error);
  ASSERT_TRUE(page) << error;
  EXPECT_EQ(Seen(*page), Expected(s));
}

// Resolution fields that are missing, hold a screen mode's or the
// picture's own size, or stretch the page in a way only fax machines mean,
// give 300 dpi on both axes; one valid axis stands for both.
TEST(PcxHeader, ResolutionOnlyWhereItIsOne) {
  struct Case {
    uint16_t x, y;
    double want_x, want_y;
    int width = 9, height = 1;
  } cases[] = {
      {300, 300, 300, 300},     {72, 72, 72, 72},           {150, 0, 150, 150},
      {0, 150, 150, 150},       {0, 0, 300, 300},           {1, 2, 300, 300},
      {65535, 65535, 300, 300}, {204, 196, 204, 196},       {204, 98, 204, 98},
      {200, 100, 200, 100},     {300, 600, 300, 600},       {72, 9000, 300, 300},
      {96, 72, 300, 300},       {320, 200, 300, 300},       {640, 200, 300, 300},
      {640, 350, 300, 300},     {640, 480, 300, 300},       {720, 348, 300, 300},
      {800, 600, 300, 300},     {1024, 768, 300, 300},      {40, 40, 300, 300, 40, 40},
      {40, 40, 40, 40, 40, 41}, {64, 32, 300, 300, 64, 32},
  };
  for (const Case& c : cases) {
    PcxFixture s;
    s.width = c.width;
    s.height = c.height;
    s.pixels.assign(static_cast<size_t>(c.width) * c.height, 0);
    s.dpi_x = c.x;
    s.dpi_y = c.y;
    const std::string bytes = MakePcx(s);
    PcxInfo info;
    std::string error;
    ASSERT_TRUE(
        ReadPcxInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info, &error));
    EXPECT_EQ(info.resolution_x, c.want_x)
        << c.x << "," << c.y << " on " << c.width << "x" << c.height;
    EXPECT_EQ(info.resolution_y, c.want_y)
        << c.x << "," << c.y << " on " << c.width << "x" << c.height;
  }
}

// What ImageMagick writes: 256-colour palettes, 3 planes (grey pictures
// too), 4 planes with alpha (which we ignore, as ImageMagick's own RGB does).
TEST(PcxReader, FilesFromImageMagick) {
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const std::pair<const char*, PageKind> cases[] = {
      {"-size 11x7 xc:white -fill red -draw 'point 3,3' -fill navy -draw 'line 0,6 10,6' "
       "-type palette",
       kKindBgr},
      {"-size 13x5 gradient:orange-teal", kKindBgr},
      {"-size 6x6 xc:none -fill lime -draw 'point 1,1'", kKindBgr},
      {"-size 9x4 gradient: -colorspace gray -type palette", kKindBgr},
  };
  int n = 0;
  for (const auto& [options, kind] : cases) {
    const std::string path = dir + std::to_string(n++) + ".pcx";
    ASSERT_EQ(RunShell(std::string("/usr/bin/convert ") + options + " " + Quote(path)), 0);
    auto reader = MakeRef<PcxReader>();
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    Ref<PageImage> page = reader->GetPage(0, 1.0);
    ASSERT_TRUE(page) << reader->LastError();
    EXPECT_EQ(page->Kind(), kind) << options;
    EXPECT_EQ(Seen(*page), ImageMagickPicture(path)) << options;
  }
}

// DCX made by ImageMagick: every page, each with its own size and pixels.
TEST(Dcx, PagesFromImageMagick) {
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const std::string path = dir + "three.dcx";
  ASSERT_EQ(RunShell("/usr/bin/convert -size 7x3 xc:red -size 4x9 gradient:blue-yellow "
                     "-size 5x5 xc:gray40 " +
                     Quote(path)),
            0);
  auto reader = MakeRef<PcxReader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), 3);
  // Out of order on purpose: every page is read from its own span.
  for (int i : {2, 0, 1}) {
    const Picture want = ImageMagickPicture(path, i);
    EXPECT_EQ(reader->PageWidth(i), want.width);
    EXPECT_EQ(reader->PageHeight(i), want.height);
    Ref<PageImage> page = reader->GetPage(i, 1.0);
    ASSERT_TRUE(page) << reader->LastError();
    EXPECT_EQ(Seen(*page), want) << "page " << i;
  }
  EXPECT_FALSE(reader->GetPage(3, 1.0));
  EXPECT_FALSE(reader->GetPage(0, 0.5));
  EXPECT_EQ(reader->PageWidth(-1), 0);
}

std::vector<DcxPage> Offsets(const std::string& bytes, uint64_t file_size, std::string* error) {
  std::vector<DcxPage> pages;
  if (!ParseDcxOffsets(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), file_size,
                       &pages, error)) {
    pages.clear();
  }
  return pages;
}

TEST(Dcx, OffsetTableChecks) {
  const std::string page = MakePcx(Stripes(2));
  std::string dcx = MakeDcx({page, page});
  std::string error;
  std::vector<DcxPage> pages = Offsets(dcx, dcx.size(), &error);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].offset, 4100u);
  EXPECT_EQ(pages[0].size, page.size());
  EXPECT_EQ(pages[1].offset + pages[1].size, dcx.size());

  // A file cut inside the second page's header keeps the first page only.
  EXPECT_EQ(Offsets(dcx, 4100 + page.size() + 100, &error).size(), 1u);
  // An offset past the end, or into the table itself, ends the table.
  std::string bad = dcx;
  bad[5] = 0x7F;
  EXPECT_TRUE(Offsets(bad, bad.size(), &error).empty());
  EXPECT_NE(error.find("names no page"), std::string::npos);
  bad = dcx;
  bad.replace(4, 4, std::string("\x04\x00\x00\x00", 4));
  EXPECT_TRUE(Offsets(bad, bad.size(), &error).empty());
  // An empty table, a table cut short, and not a DCX at all.
  EXPECT_TRUE(Offsets(MakeDcx({}), 4100, &error).empty());
  EXPECT_TRUE(Offsets(dcx.substr(0, 6), dcx.size(), &error).empty());
  EXPECT_TRUE(Offsets(page, page.size(), &error).empty());
  // Pages listed out of file order still get their own spans.
  std::string swapped = dcx;
  swapped.replace(4, 8, dcx.substr(8, 4) + dcx.substr(4, 4));
  pages = Offsets(swapped, swapped.size(), &error);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].offset + pages[0].size, swapped.size());
  EXPECT_EQ(pages[1].size, page.size());

  // 1023 entries at most: the 1024th slot is never read as a page.
  std::string full(4 + 4 * 1024, '\0');
  full.replace(0, 4, dcx.substr(0, 4));
  for (int i = 0; i < 1024; ++i) full.replace(4 + 4 * i, 4, dcx.substr(4, 4));
  full += page;
  EXPECT_EQ(Offsets(full, full.size(), &error).size(), 1023u);
}

// A DCX page whose header is refused stays counted and fails alone.
TEST(Dcx, BadPageFailsAlone) {
  const ScopedTempDir scratch;
  const std::string good = MakePcx(Stripes(2));
  std::string broken = good;
  broken[2] = 7;
  const std::string path = scratch.Path() + "mixed.dcx";
  WriteFile(path, MakeDcx({good, broken, good}));
  auto reader = MakeRef<PcxReader>();
  ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
  ASSERT_EQ(reader->PageCount(), 3);
  EXPECT_EQ(reader->PageWidth(1), 0);
  EXPECT_FALSE(reader->GetPage(1, 1.0));
  EXPECT_NE(reader->LastError().find("encoding"), std::string::npos);
  EXPECT_TRUE(reader->GetPage(2, 1.0)) << reader->LastError();

  WriteFile(path, MakeDcx({broken}));
  EXPECT_NE(reader->Open(path), 0);
  EXPECT_EQ(reader->PageCount(), 0);
  EXPECT_FALSE(reader->GetPage(0, 1.0));
}

TEST(PcxReader, OpenFailures) {
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  auto reader = MakeRef<PcxReader>();
  EXPECT_NE(reader->Open(dir + "missing.pcx"), 0);
  EXPECT_FALSE(reader->LastError().empty());
  WriteFile(dir + "empty.pcx", "");
  EXPECT_NE(reader->Open(dir + "empty.pcx"), 0);
  WriteFile(dir + "text.pcx", std::string(200, 'x'));
  EXPECT_NE(reader->Open(dir + "text.pcx"), 0);
  EXPECT_NE(reader->LastError().find("not a PCX"), std::string::npos);
}

TEST(PcxReader, KindTableGivesTheReader) {
  for (const char* name : {"a.pcx", "B.DCX"}) EXPECT_EQ(ReaderKindForPath(name), kPcxReader);
  EXPECT_TRUE(CreateReader(kPcxReader));
  EXPECT_TRUE(CreateReader(kJbig2Reader));
}

// Inputs the fuzzer found (DCX tables with repeated and unsorted offsets, odd
// layouts); each must decode or fail with a reason.
TEST(PcxReader, FuzzFindsReplay) {
  const std::filesystem::path dir = ZENDRY_PCX_FIXTURE_DIR;
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no fixtures in " << dir;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = ReadFile(entry.path().string());
    std::vector<DcxPage> pages;
    std::string error;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (ParseDcxOffsets(data, bytes.size(), bytes.size(), &pages, &error)) {
      for (const DcxPage& p : pages) {
        Ref<PageImage> image = DecodePcx(data + p.offset, p.size, &error);
        EXPECT_TRUE(image || !error.empty()) << entry.path();
      }
    } else {
      Ref<PageImage> image = DecodePcx(data, bytes.size(), &error);
      EXPECT_TRUE(image || !error.empty()) << entry.path();
    }
  }
}

}  // namespace
}  // namespace zendry::test
