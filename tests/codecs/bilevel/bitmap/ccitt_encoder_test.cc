// G4 output checked bit for bit on small cases and through libtiff's
// decoder on random and real pages.
#include "codecs/bilevel/ccitt_encoder.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "bitmap_test_support.h"
#include "codecs/bilevel/detail/black_mask.h"

namespace zendry {
namespace {

using testing::ImageFromPicture;
using testing::Picture;
using testing::PictureFromArt;

// Checks the G4 encoder by exact bytes on small pictures, by round trips through libtiff's
// decoder, and by the input it must refuse. Pictures become page images through ImageFromPicture,
// EncodeBytes codes them, and DecodeWithLibtiff wraps the bytes in a temporary TIFF and reads it
// back for ExpectRoundTrip to compare. A failed encoding is recorded as a test failure and gives
// empty bytes, on which ExpectRoundTrip stops. Where SSE2 is available, a last test compares the
// two kernels that turn 64 pixel bytes into a mask.
std::vector<uint8_t> EncodeBytes(const PageImage& image) {
  Ref<ByteBlock> block;
  std::string error;
  if (!CcittEncoder::Encode(&image, -1, &block, &error)) {
    ADD_FAILURE() << "encoding failed: " << error;
    return {};
  }
  return std::vector<uint8_t>(block->Data(), block->Data() + block->Size());
}

// Bits written as text ("001 0011"), zero-filled to whole bytes.
std::vector<uint8_t> BytesFromBits(const std::string& text) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    // Spaces separate codes for the reader and take no bits, so n counts written bits only. "001
    // 1011" becomes 0011011 plus one fill bit, the single byte 0x36.
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// Each code is eleven zeros and a one, so the six take 72 bits. The cases below expect them
// straight after the last row, without alignment to a byte first.
const std::string kSixEols =
    "000000000001 000000000001 000000000001 000000000001 000000000001 000000000001";

// Decodes G4 data with libtiff, wrapped as the single strip of a
// min-is-white TIFF. Empty on a decoding error.
Picture DecodeWithLibtiff(const std::vector<uint8_t>& data, int32_t width, int32_t height) {
  // ctest runs the tests of this program as parallel processes: one name each.
  const std::string path =
      ::testing::TempDir() + "/zendry_g4_oracle_" + std::to_string(getpid()) + ".tif";
  Picture p;
  TIFF* out = TIFFOpen(path.c_str(), "w");
  if (!out) return p;
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
  // The raw call stores the bytes without running libtiff's own encoder, so the tags above must
  // describe them exactly. The cast is there because the parameter is not const.
  TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(data.data()), static_cast<tmsize_t>(data.size()));
  TIFFClose(out);
  // The file must be closed before this, since closing writes the directory that the reader needs.
  p = testing::ReadBilevelTiff(path);
  std::remove(path.c_str());
  return p;
}

// An ASSERT in this helper leaves only the helper, so a caller's loop goes on to its next picture
// unless it checks for the failure itself.
void ExpectRoundTrip(const Picture& p) {
  const std::vector<uint8_t> data = EncodeBytes(*ImageFromPicture(p, 0));
  ASSERT_FALSE(data.empty());
  const Picture decoded = DecodeWithLibtiff(data, p.width, p.height);
  // The size is compared before any pixel because a failed decode gives a 0 by 0 picture, and At
  // would then read outside its empty vector.
  ASSERT_EQ(decoded.width, p.width) << "libtiff could not decode our data";
  ASSERT_EQ(decoded.height, p.height);
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      ASSERT_EQ(decoded.At(x, y), p.At(x, y)) << "pixel " << x << "," << y;
    }
  }
}

TEST(CcittEncoderTest, KnownByteSequences) {
  struct Case {
    const char* name;
    std::vector<std::string> art;
    std::vector<uint8_t> bytes;
  };
  // The row above the first counts as white, so a white row of any width is the single bit 1. One
  // such row and the 72 closing bits make 73 bits, hence ten bytes starting 0x80 0x08; two rows
  // start with 11, hence 0xC0 0x04. The 2623 case goes from the 2560 make-up code straight to 63,
  // the largest terminating code, with no other make-up code between them.
  const Case cases[] = {
      {"one white row",
       {"................................"},
       {0x80, 0x08, 0x00, 0x80, 0x08, 0x00, 0x80, 0x08, 0x00, 0x80}},
      {"one white row of width 1",
       {"."},
       {0x80, 0x08, 0x00, 0x80, 0x08, 0x00, 0x80, 0x08, 0x00, 0x80}},
      {"two white rows",
       {"...", "..."},
       {0xC0, 0x04, 0x00, 0x40, 0x04, 0x00, 0x40, 0x04, 0x00, 0x40}},
      // H, white 0, black 8
      {"black row under white", {"########"}, BytesFromBits("001 00110101 000101 " + kSixEols)},
      // Row 0: H, white 4, black 4. Row 1: V0 (a1 = b1 = 4), VL2 (a1 = 6
      // against b1 = 8), V0 (a1 = b1 = width).
      // H, white 3000 as 2560 + 384 + 56, black 8.
      {"white run of 3000",
       {std::string(3000, '.') + "########"},
       BytesFromBits("001 000000011111 00110111 01011001 000101 " + kSixEols)},
      // H, white 2623 as 2560 + 63, black 5.
      {"white run of 2623",
       {std::string(2623, '.') + "#####"},
       BytesFromBits("001 000000011111 00110100 0011 " + kSixEols)},
      {"black run ending early",
       {"....####", "....##.."},
       BytesFromBits("001 1011 011 "
                     "1 000010 1 " +
                     kSixEols)},
  };
  for (const Case& c : cases) {
    // ImageFromPicture fills the three slack bytes of each row with 0xFF, so an encoder that took
    // pixels from beyond the width would see black there and give other bytes.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeBytes(*ImageFromPicture(PictureFromArt(c.art), 0)), c.bytes);
  }
}

TEST(CcittEncoderTest, OrientationsGiveIdenticalBytes) {
  std::mt19937 rng(4);
  // Width 64 fills one 64-pixel mask exactly; the other widths leave a partly used one at the end
  // of the row.
  for (int32_t w : {1, 9, 64, 77, 300}) {
    Picture p;
    p.width = w;
    p.height = 23;
    for (int32_t i = 0; i < w * 23; ++i) p.pixels.push_back(rng() % 4 == 0);
    const std::vector<uint8_t> expected = EncodeBytes(*ImageFromPicture(p, 0));
    // Flags 1 to 3 set either or both of the two low bits. ImageFromPicture rearranges the stored
    // pixels to suit, so the displayed picture, and with it the code, must stay that of flags 0.
    for (int32_t flags = 1; flags < 4; ++flags) {
      EXPECT_EQ(EncodeBytes(*ImageFromPicture(p, flags)), expected)
          << "width " << w << " flags " << flags;
    }
  }
}

TEST(CcittEncoderTest, RefusesWhatItCannotCode) {
  Ref<ByteBlock> block;
  std::string error;
  EXPECT_FALSE(CcittEncoder::Encode(nullptr, -1, &block, &error));
  Ref<PageImage> image = ImageFromPicture(PictureFromArt({"#.", ".#"}), 0);
  EXPECT_FALSE(CcittEncoder::Encode(image.get(), 0, &block, &error)) << "K 0 is not supported";
  struct Case {
    const char* name;
    void (*spoil)(PageImage&);
  };
  const Case cases[] = {
      {"grey kind", [](PageImage& i) { i.SetKind(kKindGrey); }},
      {"orientation 5", [](PageImage& i) { i.SetFlags(5); }},
      {"zero width", [](PageImage& i) { i.SetWidth(0); }},
      {"negative height", [](PageImage& i) { i.SetHeight(-2); }},
      {"oversized", [](PageImage& i) { i.SetHeight(int32_t{1} << 21); }},
      {"stride below width", [](PageImage& i) { i.SetStride(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh valid 2 by 2 image and spoils one property, so a refusal can
    // only come from that one. The buffer is already allocated for two rows when the height
    // becomes 2097152, so the encoder has to refuse before it reads rows.
    Ref<PageImage> spoilt = ImageFromPicture(PictureFromArt({"#.", ".#"}), 0);
    c.spoil(*spoilt);
    // Cleared so that a message found afterwards must come from this call and not from an earlier
    // case.
    error.clear();
    EXPECT_FALSE(CcittEncoder::Encode(spoilt.get(), -1, &block, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(block);
  }
}

// Random pictures of every texture, including runs long enough for the
// extended make-up codes (2560 and more, in both colours).
TEST(CcittEncoderTest, LibtiffDecodesRandomPictures) {
  std::mt19937 rng(2026);
  // The widths sit on and around byte and 64-pixel boundaries, and around code limits: 1729 is one
  // more than the largest ordinary make-up code, and 2624 is 2560 + 64.
  const int32_t widths[] = {1, 2, 7, 8, 9, 31, 63, 64, 65, 200, 1729, 2561, 2624, 3000, 5300};
  for (int32_t w : widths) {
    for (int texture = 0; texture < 4; ++texture) {
      Picture p;
      p.width = w;
      p.height = 1 + rng() % 30;
      p.pixels.assign(static_cast<size_t>(p.width) * p.height, 0);
      for (int32_t y = 0; y < p.height; ++y) {
        uint8_t colour = rng() % 2;
        // The body advances x itself, by one pixel when copying from the row above and by a whole
        // run otherwise.
        for (int32_t x = 0; x < w;) {
          // texture 0 noise, 1 short runs, 2 long runs, 3 rows copied with jitter
          int32_t run = texture == 0 ? 1 : texture == 1 ? 1 + rng() % 12 : 1 + rng() % 6000;
          if (texture == 3 && y > 0) {
            // Each pixel is taken from the finished row above, up to 3 columns to either side and
            // clamped to the row. Edges so move by small amounts, the range of the vertical codes,
            // and get ragged.
            p.pixels[static_cast<size_t>(y) * w + x] =
                p.At(std::min(w - 1, std::max(0, x + static_cast<int32_t>(rng() % 7) - 3)), y - 1);
            ++x;
            continue;
          }
          if (texture == 0) colour = rng() % 2;
          for (; run > 0 && x < w; --run, ++x) p.pixels[static_cast<size_t>(y) * w + x] = colour;
          colour ^= 1;
        }
      }
      SCOPED_TRACE(::testing::Message() << "width " << w << " texture " << texture);
      ExpectRoundTrip(p);
    }
  }
  Picture all_black;
  // A black run of 6000 needs the 2560 code twice: 2560 + 2560 + 832 + 48. Only the first row
  // spells it out, as the later rows equal the row above.
  all_black.width = 6000;
  all_black.height = 3;
  all_black.pixels.assign(18000, 1);
  ExpectRoundTrip(all_black);
}

TEST(CcittEncoderTest, RealScansRoundTripThroughLibtiff) {
  int read = 0;
  for (const std::string& name : testing::BilevelScans()) {
    const Picture p = testing::ReadBilevelTiff(testing::CorpusPath(name));
    // A scan that cannot be read is passed over; the test counts as skipped only when none could
    // be read.
    if (p.width == 0) continue;
    ++read;
    SCOPED_TRACE(name);
    ExpectRoundTrip(p);
  }
  if (read == 0) GTEST_SKIP() << "no bi-level scans under " << ZENDRY_CORPUS_DIR;
}

#if defined(__SSE2__)
// The portable row kernel (every target without SSE2 runs it) against the
// SSE2 one: each byte value in each lane, random rows of the values a
// carry trick gets wrong first, and every row of the real scans.
TEST(CcittKernelTest, PortableMaskEqualsSse2) {
  auto same = [](const uint8_t* p) {
    return detail::BlackMask64Portable(p) == detail::BlackMask64Sse2(p);
  };
  uint8_t block[64];
  for (int lane = 0; lane < 64; ++lane) {
    for (int v = 0; v < 256; ++v) {
      // All other lanes are zero, so a value that carries into a neighbouring lane shows up as a
      // wrong bit there.
      std::memset(block, 0, sizeof block);
      block[lane] = static_cast<uint8_t>(v);
      ASSERT_TRUE(same(block)) << "lane " << lane << " value " << v;
    }
  }
  std::mt19937 rng(64);
  const uint8_t hard[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
  for (int n = 0; n < 20000; ++n) {
    // Odd rounds draw only from the hard values, even rounds from all 256.
    for (uint8_t& b : block) b = n % 2 ? hard[rng() % 5] : static_cast<uint8_t>(rng());
    ASSERT_TRUE(same(block)) << "random row " << n;
  }
  int64_t windows = 0;
  for (const std::string& name : testing::BilevelScans()) {
    const Ref<PageImage> page = test::ReadBilevelTiff(testing::CorpusPath(name));
    if (!page) continue;
    SCOPED_TRACE(name);
    for (int32_t y = 0; y < page->Height(); ++y) {
      const uint8_t* row = page->Row(y);
      // The bound keeps each 64-byte read inside the row. A step of 61 overlaps the windows by 3
      // pixels and shifts their alignment: a row of 200 is read at 0, 61 and 122.
      for (int32_t x = 0; x + 64 <= page->Width(); x += 61, ++windows) {
        ASSERT_TRUE(same(row + x)) << "row " << y << " at " << x;
      }
    }
  }
  if (windows == 0) GTEST_SKIP() << "no bi-level scans under " << ZENDRY_CORPUS_DIR;
}
#endif

}  // namespace
}  // namespace zendry
