/*
 * Exercises the PNM writer and reader against real files in a scratch directory. Synthetic pages
 * are written and read back, then compared as the pixels a viewer sees, so storage order and
 * padding bytes do not count. Exact bytes, with ImageMagick as a second opinion, pin the bitmap
 * format, which a round trip alone could not do if reader and writer shared a mistake. Hand-made
 * files then drive the header parser, each refusal being recognised by a fragment of its error
 * text.
 */
#include "app/codec/pnm_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/sources/source_test_util.h"

namespace zendry {
namespace {

using test::Picture;
using test::Seen;

// The bytes of a literal, embedded zeros included.
template <size_t N>
std::string B(const char (&text)[N]) {
  // N counts the terminating zero, which is dropped here. Passing the literal straight to
  // std::string would stop at the first zero byte, so samples such as \x00 need this helper.
  return std::string(text, N - 1);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before a
  // reader opens it. Opening also truncates, so a short case keeps no tail of a longer one.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Ref<PageImage> Filled(PageKind kind, int32_t w, int32_t h, int32_t flags) {
  Ref<PageImage> image = PageImage::Make(kind, w, h, flags);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t i = 0; i < w * BytesPerPixel(kind); ++i) {
      // The pattern is lopsided, so a missed flip shows. In row 0 the values run 5, 18, 31, and
      // for a bi-level page only multiples of 3 are set: columns 1, 4, 7 and 10 of 13, which
      // mirrored would be 11, 8, 5 and 2.
      const int v = (y * 29 + i * 13 + 5) & 0xFF;
      image->Row(y)[i] = kind == kKindBilevel ? (v % 3 == 0) : uint8_t(v);
    }
  }
  return image;
}

TEST(PnmTest, RoundTripsEveryKindAndOrientation) {
  const std::string dir = test::ScratchDir();
  const struct {
    PageKind kind;
    PageKind read_kind;
  } kinds[] = {{kKindBilevel, kKindBilevel},
               {kKindGrey, kKindGrey},
               {kKindBgr, kKindBgr},
               {kKindBgrx, kKindBgr}};
  // PNM has no fourth channel and no orientation, so a four-byte page comes back with three, and
  // the writer must apply the flags itself for the pictures to match.
  for (const auto& k : kinds) {
    for (int32_t flags = 0; flags < 4; ++flags) {
      SCOPED_TRACE("kind " + std::to_string(KindNumber(k.kind)) + " flags " +
                   std::to_string(flags));
      Ref<PageImage> image = Filled(k.kind, 13, 7, flags);
      const std::string path = dir + "image.pnm";
      std::string error;
      ASSERT_TRUE(WritePnm(path, *image, &error)) << error;
      Ref<PageImage> back = ReadPnm(path, &error);
      ASSERT_TRUE(back) << error;
      EXPECT_EQ(back->Kind(), k.read_kind);
      EXPECT_EQ(back->Flags(), 0);
      Picture want = Seen(*image);
      EXPECT_EQ(Seen(*back), want);
    }
  }
}

TEST(PnmTest, WritesTheStandardHeaderAndPackedBits) {
  const std::string dir = test::ScratchDir();
  Ref<PageImage> image = PageImage::Make(kKindBilevel, 10, 2, kRightToLeft);
  image->Row(0)[0] = 1;  // seen at the right end of the first row
  image->Row(1)[9] = 1;  // seen at the left end of the second
  std::string error;
  ASSERT_TRUE(WritePnm(dir + "a.pbm", *image, &error)) << error;
  // Ten pixels take two bytes a row, leftmost pixel in the highest bit. Seen column 9 is bit 0x40
  // of the second byte, and seen column 0 is 0x80 of the first.
  EXPECT_EQ(ReadFile(dir + "a.pbm"), B("P4\n10 2\n\x00\x40\x80\x00"));
  // ImageMagick reads it as the same picture.
  const std::string grey =
      test::Output("/usr/bin/convert " + test::Quote(dir + "a.pbm") + " -depth 8 gray:-");
  EXPECT_EQ(grey, std::string(9, '\xff') + '\0' + '\0' + std::string(9, '\xff'));
}

TEST(PnmTest, RefusesKindsAndPathsItCannotWrite) {
  const std::string dir = test::ScratchDir();
  std::string error;
  Ref<PageImage> odd = PageImage::Make(kKindGrey, 2, 2, 0);
  odd->SetKind(static_cast<PageKind>(7));
  EXPECT_FALSE(WritePnm(dir + "odd.pgm", *odd, &error));
  EXPECT_FALSE(error.empty());
  // The kind must be rejected before the file is created, or an empty file would stay behind.
  EXPECT_FALSE(std::ifstream(dir + "odd.pgm").good());
  EXPECT_FALSE(WritePnm(dir + "no/such/dir/a.pgm", *Filled(kKindGrey, 2, 2, 0), &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos);
}

struct ReadCase {
  const char* name;
  std::string bytes;
  const char* reason;          // expected part of the error; none when it reads
  std::vector<uint32_t> seen;  // pixels when it reads
};

TEST(PnmTest, ReadsHeadersAndRefusesMalformedFiles) {
  using std::string;
  // Samples scale to 255: with maxval 15, 8 becomes 8 * 255 / 15 = 136, or 0x88. Exactly one
  // whitespace byte ends the header, so a '#' after it is already a sample.
  const ReadCase cases[] = {
      {"plain grey", B("P5\n2 1\n255\n\x00\xff"), nullptr, {0x000000, 0xFFFFFF}},
      {"comments between fields",
       B("P5 # type\n#whole line\n 2\t#w\n1 # h\n255\n\x10\x20"),
       nullptr,
       {0x101010, 0x202020}},
      {"comment ends the header", B("P5\n1 1\n255#c\n\x7f"), nullptr, {0x7F7F7F}},
      {"raster starts with '#'", B("P5\n2 1\n255\n#\n"), nullptr, {0x232323, 0x0A0A0A}},
      {"maxval 15 scaled", B("P5\n3 1\n15\n\x00\x08\x0f"), nullptr, {0x000000, 0x888888, 0xFFFFFF}},
      {"ppm order", B("P6\n1 1\n255\n\x01\x02\x03"), nullptr, {0x010203}},
      {"ppm maxval 1", B("P6\n1 1\n1\n\x01\x00\x01"), nullptr, {0xFF00FF}},
      {"pbm 1 is black", B("P4\n3 1\n\xa0"), nullptr, {0x000000, 0xFFFFFF, 0x000000}},
      {"trailing bytes ignored", B("P5\n1 1\n255\n\x05more"), nullptr, {0x050505}},
      {"ascii pgm", "P2\n1 1\n255\n7\n", "not a binary", {}},
      {"empty", "", "not a binary", {}},
      {"not pnm", "GIF89a", "not a binary", {}},
      {"no height", "P5\n2", "truncated header", {}},
      {"no byte after maxval", "P5\n1 1\n255", "truncated header", {}},
      {"short raster", B("P5\n2 2\n255\n\x01\x02\x03"), "truncated raster", {}},
      {"short pbm raster", "P4\n9 2\n\x01\x02\x03", "truncated raster", {}},
      {"zero width", "P5\n0 2\n255\n", "invalid image size", {}},
      {"maxval 0", B("P5\n1 1\n0\n\x00"), "maxval 0", {}},
      {"16-bit", B("P5\n1 1\n65535\n\x00\x00"), "16-bit", {}},
      {"maxval over 16 bits", "P5\n1 1\n65536\n", "maxval too large", {}},
      {"negative width", "P5\n-1 1\n255\n", "bad width", {}},
      {"letters in width", "P5\n1x 1\n255\n", "bad width", {}},
      {"width over limit", "P5\n1048577 1\n255\n", "width too large", {}},
      {"huge width digits", "P4\n99999999999999999999999 1\n", "width too large", {}},
      {"sample above maxval", B("P6\n1 1\n200\n\xff\x00\x00"), "above maxval", {}},
      {"buffer over limit",
       "P5\n1048576 2048\n255\n" + string(size_t{1} << 20, '\0'),
       "truncated raster",
       {}},
  };
  const std::string dir = test::ScratchDir();
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "case.pnm";
    WriteFile(path, c.bytes);
    std::string error;
    Ref<PageImage> image = ReadPnm(path, &error);
    if (c.reason) {
      EXPECT_FALSE(image);
      EXPECT_NE(error.find(c.reason), std::string::npos) << "error: " << error;
    } else {
      ASSERT_TRUE(image) << error;
      EXPECT_EQ(Seen(*image).pixels, c.seen);
    }
  }
  std::string error;
  // A sparse file holds a raster over the buffer limit without the disk space.
  const std::string big = dir + "big.pgm";
  WriteFile(big, "P5\n1048576 2048\n255\n");
  // The header takes 20 bytes, leaving 44 more than the 2^31 the raster needs. The file is
  // therefore not truncated, and only the buffer limit can refuse it, unlike the short file of the
  // same dimensions in the table.
  std::filesystem::resize_file(big, (uint64_t{1} << 31) + 64);
  EXPECT_FALSE(ReadPnm(big, &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
  EXPECT_FALSE(ReadPnm(dir + "missing.pgm", &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace zendry
