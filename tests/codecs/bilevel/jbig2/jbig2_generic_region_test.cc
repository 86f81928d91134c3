// JBIG2 page streams: the fixed 1 × 1 pages, segment framing, every template
// through the reference decoder and jbig2dec, and the corpus scans through
// jbig2dec back to their exact bitmaps.
#include "codecs/bilevel/jbig2_generic_region.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "annex_e_decoder.h"
#include "codecs/bilevel/jbig2_segments.h"
#include "tests/support/bilevel_tiff.h"
#include "tests/support/jbig2dec_oracle.h"

namespace zendry {
namespace {

// Checks the JBIG2 writer through fixed byte strings, refused inputs, segment header layouts and
// round trips. A round trip turns pixels into a page image and a bitmap, writes segments to a
// stream, and decodes them again for an exact comparison. DecodeGenericRegion needs only the coded
// bytes, so ParseSegments first cuts the stream and the test skips the region's fields; jbig2dec
// takes the whole page stream. Random pages use fixed seeds, so a failure can be repeated. Tests
// that need jbig2dec or the corpus skip themselves when it is absent.
std::vector<uint8_t> Bytes(const ByteBlock& b) {
  return {b.Data(), b.Data() + b.Size()};
}

// Expects width × height bytes in row order without padding, and copies them through Row so that
// the image's stride doesn't matter.
Ref<PageImage> BilevelImage(int width, int height, const std::vector<uint8_t>& pixels) {
  Ref<PageImage> image = PageImage::Make(kKindBilevel, width, height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image->Row(y)[x] = pixels[size_t(y) * width + x];
  }
  return image;
}

// Text-like random pixels: runs, so that contexts are skewed as in scans.
std::vector<uint8_t> RandomPixels(uint32_t seed, int width, int height) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(size_t(width) * height);
  std::uniform_int_distribution<int> run(1, 12);
  uint8_t v = 0;
  // The inner loop moves i on; a run is at least 1 pixel long, so each round makes progress.
  for (size_t i = 0; i < p.size();) {
    for (int n = run(rng); n > 0 && i < p.size(); --n) p[i++] = v;
    // The colour flips one time in three, so neighbouring runs often join into longer ones.
    v = static_cast<uint8_t>(rng() % 3 == 0 ? 1 - v : v);
    // At this point i is the next pixel to write, so i - width is the one directly above it.
    // Copying its colour ties rows together; the guard waits until a full row exists.
    if (rng() % 4 == 0 && i >= size_t(width)) v = p[i - width];
  }
  return p;
}

// One parsed segment. The length is the announced one, and ParseSegments keeps a segment only if
// that many data bytes were there to copy.
struct Segment {
  uint32_t number;
  uint8_t type;
  uint32_t page;
  uint32_t length;
  std::vector<uint8_t> data;
};

// Reads a big-endian number: 0, 0, 1, 0x2C gives 300. The casts come before the shifts because a
// byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Splits a page stream into segments by their announced lengths; fails the
// test when a length does not end exactly at the next header or the end.
std::vector<Segment> ParseSegments(const std::vector<uint8_t>& s) {
  std::vector<Segment> out;
  size_t i = 0;
  while (i < s.size()) {
    // The shortest header has 11 bytes: number 4, flags 1, references 1, page 1, length 4. EXPECT
    // doesn't leave the function, and ASSERT can't be used in one that returns a value, so the
    // same test is repeated to break out.
    EXPECT_LE(i + 11, s.size());
    if (i + 11 > s.size()) break;
    Segment seg;
    seg.number = U32(&s[i]);
    // The low six bits hold the type. The page field is read as one byte, which fits streams with
    // page numbers up to 255.
    seg.type = s[i + 4] & 0x3F;
    // The top three bits count the references, so 0x20 means one. Each is skipped as a single
    // byte, which holds for low segment numbers.
    const int refs = s[i + 5] >> 5;
    size_t p = i + 6 + refs;
    seg.page = s[p++];
    seg.length = U32(&s[p]);
    p += 4;
    EXPECT_LE(p + seg.length, s.size()) << "segment " << seg.number;
    if (p + seg.length > s.size()) break;
    seg.data.assign(s.begin() + p, s.begin() + p + seg.length);
    out.push_back(seg);
    // The next header must start right where this data ends; a wrong length makes the following
    // round read a header from the wrong place.
    i = p + seg.length;
  }
  return out;
}

TEST(Jbig2GenericPageTest, OnePixelPagesByteForByte) {
  // The header announces 19 data bytes: width, height and two resolutions at 4 each, 1 of flags
  // and 2 of striping.
  const std::vector<uint8_t> page_info = {0, 0, 0, 1, 48, 0, 1, 0, 0, 0, 19,  // header
                                          0, 0, 0, 1, 0,  0, 0, 1, 0, 0, 0,
                                          0, 0, 0, 0, 0,  // 1 × 1, no resolution
                                          0, 0, 0};       // flags, striping
  // These fields take 17 + 1 + 8 = 26 bytes. The AT bytes are signed x, y pairs: 0x03, 0xFF is (3,
  // -1) and 0xFD, 0xFF is (-3, -1).
  const std::vector<uint8_t> region_fields = {
      0,    0,    0,    1,    0,    0,    0,    1,   0, 0, 0, 0, 0, 0, 0, 0, 0,  // region info
      0,                                                // template 0, no TPGDON
      0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};  // AT pixels
  struct Case {
    uint8_t pixel;
    std::vector<uint8_t> mq;
  };
  // Both code strings close with the marker FF AC. The white pixel needs one byte before it, the
  // black one two.
  for (const Case& c : {Case{0, {0x7F, 0xFF, 0xAC}}, Case{1, {0xFF, 0x7F, 0xFF, 0xAC}}}) {
    SCOPED_TRACE(int(c.pixel));
    std::vector<uint8_t> expected = page_info;
    // The announced length covers fields and coded bytes: 26 + 3 = 29 for white, 26 + 4 = 30 for
    // black. Both fit the last byte of the length field.
    const uint8_t length = static_cast<uint8_t>(region_fields.size() + c.mq.size());
    const std::vector<uint8_t> header = {0, 0, 0, 2, 38, 0, 1, 0, 0, 0, length};
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), region_fields.begin(), region_fields.end());
    expected.insert(expected.end(), c.mq.begin(), c.mq.end());

    Ref<ByteBlock> block;
    ASSERT_TRUE(EncodeJbig2GenericPage(*BilevelImage(1, 1, {c.pixel}), &block));
    EXPECT_EQ(Bytes(*block), expected);
  }
}

TEST(Jbig2GenericPageTest, RefusesBadImages) {
  // Sets the describing fields without calling Allocate, so sizes that could never hold pixels can
  // still be described.
  auto unallocated = [](PageKind kind, int32_t width, int32_t height) {
    Ref<PageImage> image = MakeRef<PageImage>();
    image->SetKind(kind);
    image->SetWidth(width);
    image->SetHeight(height);
    image->SetStride(width);
    return image;
  };
  struct Case {
    const char* name;
    Ref<PageImage> image;
  };
  const Case cases[] = {
      {"grey page", PageImage::Make(kKindGrey, 4, 4, 0)},
      {"colour page", PageImage::Make(kKindBgr, 4, 4, 0)},
      {"zero width", unallocated(kKindBilevel, 0, 5)},
      {"zero height", unallocated(kKindBilevel, 5, 0)},
      {"negative size", unallocated(kKindBilevel, -3, 5)},
      {"no pixels", unallocated(kKindBilevel, 8, 8)},
      {"wider than 2^20", unallocated(kKindBilevel, (1 << 20) + 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.image);
    std::string error;
    Ref<ByteBlock> block;
    // A refusal has to leave the block empty and give a reason, not just return false.
    EXPECT_FALSE(EncodeJbig2GenericPage(*c.image, &block, &error));
    EXPECT_FALSE(block);
    EXPECT_FALSE(error.empty());
  }
}

TEST(Jbig2SegmentsTest, HeaderForms) {
  struct Case {
    const char* name;
    SegmentHeader header;
    std::vector<uint8_t> bytes;  // empty: refused
  };
  // The third byte group packs the reference count into its top three bits and retain flags below:
  // 0x22 is one reference, retained, and 0x01 is the segment's own flag. Page 300 sets 0x40 in the
  // type byte (48 becomes 0x70) and takes four bytes, 0, 0, 1, 0x2C. Segment 300 writes its
  // reference 299 in two bytes, 0x01, 0x2B. The forward case is segment 3 naming itself.
  const Case cases[] = {
      {"text region refers to the dictionary",
       {3, kImmediateTextRegionType, false, 0x01020304, 1, {0}},
       {0, 0, 0, 3, 6, 0x20, 0, 1, 1, 2, 3, 4}},
      {"retained dictionary",
       {0, kSymbolDictionaryType, true, 9, 0, {}},
       {0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 9}},
      {"retained reference",
       {5, 6, false, 0, 1, {2 | kReferredRetainBit}},
       {0, 0, 0, 5, 6, 0x22, 2, 1, 0, 0, 0, 0}},
      {"page above 255",
       {1, 48, false, 19, 300, {}},
       {0, 0, 0, 1, 0x70, 0, 0, 0, 1, 0x2C, 0, 0, 0, 19}},
      {"two-byte reference numbers",
       {300, 6, false, 0, 1, {299}},
       {0, 0, 1, 0x2C, 6, 0x20, 0x01, 0x2B, 1, 0, 0, 0, 0}},
      {"forward reference", {3, 6, false, 0, 1, {3}}, {}},
      {"five references", {9, 6, false, 0, 1, {0, 1, 2, 3, 4}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<ByteStream> s = MakeRef<ByteStream>();
    EXPECT_EQ(WriteSegmentHeader(c.header, s.get()), !c.bytes.empty());
    // For a refused header the expected bytes are empty, so this also requires that nothing was
    // written before the refusal.
    EXPECT_EQ(std::vector<uint8_t>(s->Data(), s->Data() + s->Length()), c.bytes);
  }
}

TEST(Jbig2GenericRegionTest, EveryTemplateDecodesWithTheReferenceDecoder) {
  // Widths around byte boundaries; one bitmap gets garbage in its pad bits,
  // which must neither be coded nor leak into the contexts of the next rows.
  const int widths[] = {1, 2, 5, 7, 8, 9, 13, 16, 17, 64, 67};
  for (int template_id = 0; template_id < 4; ++template_id) {
    for (int w : widths) {
      for (int h : {1, 2, 3, 19}) {
        SCOPED_TRACE(::testing::Message() << "template " << template_id << ", " << w << "x" << h);
        // Since h stays below 131, each size gets its own seed, and all four templates code the
        // same page for a given size.
        const std::vector<uint8_t> pixels = RandomPixels(w * 131 + h, w, h);
        Ref<BiLevelBitmap> bitmap = BitmapFromPageImage(*BilevelImage(w, h, pixels));
        ASSERT_TRUE(bitmap);
        // A width that is a multiple of 8 has no pad bits. For w = 13 the mask is 0xFF >> 5 =
        // 0x07, the three unused low bits of the last byte.
        if (w % 8) {
          for (int y = 0; y < h; ++y) bitmap->Row(y)[bitmap->Stride() - 1] |= 0xFF >> (w % 8);
        }
        Ref<ByteStream> stream = MakeRef<ByteStream>();
        ASSERT_TRUE(WriteGenericRegion(stream.get(), *bitmap, nullptr, template_id));
        const std::vector<uint8_t> bytes(stream->Data(), stream->Data() + stream->Length());
        const std::vector<Segment> segments = ParseSegments(bytes);
        ASSERT_EQ(segments.size(), 1u);
        const Segment& seg = segments[0];
        EXPECT_EQ(seg.number, 2u);
        EXPECT_EQ(seg.type, 38);
        // Coded data starts after 17 bytes of region info, 1 of flags and the AT pixels: four
        // pairs for template 0, one pair for the others. That makes 26 or 20 bytes.
        const size_t fields = 17 + 1 + (template_id == 0 ? 8 : 2);
        // Asks for at least one coded byte ahead of the two marker bytes, and keeps the index
        // arithmetic below in range.
        ASSERT_GT(seg.data.size(), fields + 2);
        // The template sits in bits 1 and 2, so template 3 gives 6. Equality also requires the
        // other bits to be 0, including the typical prediction bit, which the reference decoder
        // assumes to be off.
        EXPECT_EQ(seg.data[17], template_id << 1);
        EXPECT_EQ(seg.data[seg.data.size() - 2], 0xFF);
        EXPECT_EQ(seg.data.back(), 0xAC);
        // The closing FF AC is passed along too. The decoder sees FF followed by a byte above
        // 0x8F, stays there and feeds itself one bits from then on.
        EXPECT_EQ(testing::DecodeGenericRegion(seg.data.data() + fields, seg.data.size() - fields,
                                               w, h, template_id),
                  pixels);
      }
    }
  }
}

// Mostly white pages, where white runs are coded in one step once the white
// context has adapted: specks at the byte edges of a run, a black row, black
// last bytes, and garbage in the pad bits must all end or skip such runs at
// exactly the right pixel.
TEST(Jbig2GenericRegionTest, SparsePagesDecodeWithTheReferenceDecoder) {
  for (int template_id = 0; template_id < 4; ++template_id) {
    for (int w : {64, 203, 1001}) {
      SCOPED_TRACE(::testing::Message() << "template " << template_id << ", width " << w);
      const int h = 120;
      std::mt19937 rng(template_id * 1000 + w);
      std::vector<uint8_t> pixels(size_t(w) * h, 0);
      // About one pixel in 400 is drawn: 19 draws at width 64, 300 at width 1001. Draws may hit
      // the same pixel twice.
      for (int n = w * h / 400; n > 0; --n) pixels[rng() % pixels.size()] = 1;
      for (int y = 30; y < h; y += 17) {
        // Places a speck on the first or last pixel of a byte. At width 64, row 30 gives column 8
        // * 6 = 48, and row 47 gives 8 * 7 + 7 = 63. Taking y modulo w / 8 keeps the column inside
        // the row's whole bytes.
        pixels[size_t(y) * w + (y % 3 == 0 ? 8 * (y % (w / 8)) : 8 * (y % (w / 8)) + 7)] = 1;
        // Blackens the row's last pixel, which for widths 203 and 1001 lies in a partly used byte
        // next to the pad bits.
        pixels[size_t(y) * w + w - 1] = 1;
      }
      for (int x = 0; x < w; ++x) pixels[size_t(60) * w + x] = 1;
      Ref<BiLevelBitmap> bitmap = BitmapFromPageImage(*BilevelImage(w, h, pixels));
      ASSERT_TRUE(bitmap);
      if (w % 8) {
        // Only even rows get garbage, so rows with set and clear pad bits alternate and each kind
        // serves as context for the other.
        for (int y = 0; y < h; y += 2) bitmap->Row(y)[bitmap->Stride() - 1] |= 0xFF >> (w % 8);
      }
      Ref<ByteStream> stream = MakeRef<ByteStream>();
      ASSERT_TRUE(WriteGenericRegion(stream.get(), *bitmap, nullptr, template_id));
      const std::vector<Segment> segments =
          ParseSegments(std::vector<uint8_t>(stream->Data(), stream->Data() + stream->Length()));
      ASSERT_EQ(segments.size(), 1u);
      const size_t fields = 17 + 1 + (template_id == 0 ? 8 : 2);
      EXPECT_EQ(testing::DecodeGenericRegion(segments[0].data.data() + fields,
                                             segments[0].data.size() - fields, w, h, template_id),
                pixels);
    }
  }
}

TEST(Jbig2GenericRegionTest, CoderSetupChecksAndClearsContexts) {
  Ref<MqEncoder> encoder = MakeRef<MqEncoder>();
  Ref<GenericRegionCoder> coder = MakeRef<GenericRegionCoder>();
  // Setup has to refuse a missing encoder and a template above 3.
  EXPECT_FALSE(coder->Setup(nullptr, 0, false));
  EXPECT_FALSE(coder->Setup(encoder.get(), 4, false));
  EXPECT_FALSE(coder->Setup(encoder.get(), 0, true));  // typical prediction is not coded

  ASSERT_TRUE(coder->Setup(encoder.get(), 0, false));
  Ref<BiLevelBitmap> bitmap = BitmapFromPageImage(*BilevelImage(9, 3, RandomPixels(3, 9, 3)));
  // Setup accepts an encoder that has no stream yet; coding a region does not, so Start must come
  // before EncodeGenericRegion.
  EXPECT_FALSE(EncodeGenericRegion(*coder, *bitmap));  // encoder not started
  Ref<ByteStream> stream = MakeRef<ByteStream>();
  ASSERT_TRUE(encoder->Start(stream.get(), true));
  // Coding moves contexts away from 0; without this the check after the second Setup would pass
  // even if nothing were cleared.
  ASSERT_TRUE(EncodeGenericRegion(*coder, *bitmap));
  // A smaller template reuses the block; every context starts at 0 again.
  ASSERT_TRUE(coder->Setup(encoder.get(), 2, false));
  for (uint32_t i = 0; i < GenericRegionContextCount(2); ++i) ASSERT_EQ(coder->Contexts()[i], 0);
}

using test::HaveJbig2dec;
using test::ReadBilevelTiff;

Ref<PageImage> DecodeWithJbig2dec(const std::vector<uint8_t>& stream) {
  return test::DecodeWithJbig2dec({std::string(stream.begin(), stream.end())});
}

::testing::AssertionResult SamePixels(const PageImage& a, const PageImage& b) {
  // Sizes are compared first, so the pixel loop can index both images with the bounds of a.
  if (a.Width() != b.Width() || a.Height() != b.Height()) {
    return ::testing::AssertionFailure() << "size " << b.Width() << "x" << b.Height()
                                         << " instead of " << a.Width() << "x" << a.Height();
  }
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      // Only zero against nonzero counts, so black stored as 1 in one image equals black stored as
      // 255 in the other.
      if ((a.Row(y)[x] != 0) != (b.Row(y)[x] != 0)) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(Jbig2GenericRegionTest, EveryTemplateDecodesWithJbig2dec) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  for (int template_id = 0; template_id < 4; ++template_id) {
    SCOPED_TRACE(template_id);
    const int w = 203, h = 61;
    Ref<PageImage> image = BilevelImage(w, h, RandomPixels(template_id + 40, w, h));
    Ref<BiLevelBitmap> bitmap = BitmapFromPageImage(*image);
    Ref<ByteStream> stream = MakeRef<ByteStream>();
    // The reference decoder is told the size by its caller, but jbig2dec learns it from this
    // segment, so it has to come before the region.
    ASSERT_TRUE(WritePageInformation(stream.get(), w, h));
    ASSERT_TRUE(WriteGenericRegion(stream.get(), *bitmap, nullptr, template_id));
    Ref<PageImage> decoded =
        DecodeWithJbig2dec(std::vector<uint8_t>(stream->Data(), stream->Data() + stream->Length()));
    ASSERT_TRUE(decoded) << "jbig2dec refused the stream";
    EXPECT_TRUE(SamePixels(*image, *decoded));
  }
}

TEST(Jbig2GenericPageTest, CorpusScansDecodeExactlyWithJbig2dec) {
  const std::filesystem::path dir = std::filesystem::path(ZENDRY_CORPUS_DIR) / "scans";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  int pages = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    // The comparison is exact: files ending in .tiff or .TIF are passed over.
    if (entry.path().extension() != ".tif") continue;
    Ref<PageImage> image = ReadBilevelTiff(path);
    // Files the reader can't deliver as a bi-level page are skipped and not counted.
    if (!image) continue;
    SCOPED_TRACE(path);
    ++pages;
    std::string error;
    Ref<ByteBlock> block;
    ASSERT_TRUE(EncodeJbig2GenericPage(*image, &block, &error)) << error;
    const std::vector<uint8_t> bytes = Bytes(*block);

    const std::vector<Segment> segments = ParseSegments(bytes);
    // A page stream consists of just the page information and one generic region, in that order.
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].number, 1u);
    EXPECT_EQ(segments[0].type, 48);
    EXPECT_EQ(segments[0].length, 19u);
    // The page information opens with width and height, four bytes each, so they are read at
    // offsets 0 and 4.
    EXPECT_EQ(U32(&segments[0].data[0]), uint32_t(image->Width()));
    EXPECT_EQ(U32(&segments[0].data[4]), uint32_t(image->Height()));
    EXPECT_EQ(segments[1].number, 2u);
    EXPECT_EQ(segments[1].type, 38);
    EXPECT_EQ(segments[1].page, 1u);

    Ref<PageImage> decoded = DecodeWithJbig2dec(bytes);
    ASSERT_TRUE(decoded) << "jbig2dec refused the stream";
    EXPECT_TRUE(SamePixels(*image, *decoded));
  }
  // Without this the test would pass when every file had been skipped and nothing was compared.
  EXPECT_GT(pages, 0) << "no bi-level TIFF in " << dir;
}

}  // namespace
}  // namespace zendry
