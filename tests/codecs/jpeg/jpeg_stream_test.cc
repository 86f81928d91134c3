// Structure of the streams: segments in order, stuffing and padding of the
// entropy-coded data (walked with a decoder of our own), and the images the
// encoder refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_encoder.h"
#include "jpeg_test_util.h"

namespace zendry::jpeg_test {
namespace {

// Checks encoded streams at the byte level instead of by their pixels. Pages from MakeScanPicture
// are encoded and split by ParseSegments into marker segments and raw scan bytes. The header test
// compares those segments with literal bytes, while the entropy test hands the DHT bodies and the
// scan to ScanWalker. The walker needs Unstuff before the first Block call, and its position after
// the last block shows where padding starts. The last two tests call JpegEncoder::Encode directly,
// to see its error text and to reach the size limit.
std::vector<uint8_t> Markers(const std::vector<Segment>& segments) {
  std::vector<uint8_t> m;
  for (const Segment& s : segments) m.push_back(s.marker);
  return m;
}

TEST(JpegStream, SegmentsOfGreyAndColourStreams) {
  struct Case {
    PageKind kind;
    std::vector<uint8_t> markers;
    std::vector<uint8_t> sof, sos;
  } cases[] = {
      {kKindGrey,
       {0xD8, 0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA, 0xD9},
       {8, 0, 21, 0, 19, 1, 1, 0x11, 0},
       {1, 1, 0x00, 0, 63, 0}},
      {kKindBgr,
       {0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9},
       {8, 0, 21, 0, 19, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1},
       {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KindNumber(c.kind));
    const Picture p = MakeScanPicture(19, 21, c.kind == 2 ? 1 : 3, 4);
    std::vector<Segment> segments;
    std::vector<uint8_t> scan;
    ASSERT_TRUE(ParseSegments(Encode(*ToPageImage(p, c.kind, 0), 0.55f), &segments, &scan));
    // Must stop the test on a mismatch, since segments[1] below relies on APP0 following SOI,
    // which counts as a segment of its own.
    ASSERT_EQ(Markers(segments), c.markers);
    const std::vector<uint8_t> jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(segments[1].body, jfif);
    for (const Segment& s : segments) {
      if (s.marker == 0xC0) {
        EXPECT_EQ(s.body, c.sof);
      }
      if (s.marker == 0xDA) {
        EXPECT_EQ(s.body, c.sos);
      }
    }
    // DHT: DC luminance, AC luminance, then DC and AC chrominance.
    std::vector<uint8_t> classes;
    for (const Segment& s : segments) {
      if (s.marker != 0xC4) continue;
      classes.push_back(s.body[0]);
      int total = 0;
      for (int l = 1; l <= 16; ++l) total += s.body[l];
      // One class and number byte, 16 length counts, then one value per code.
      EXPECT_EQ(s.body.size(), 17u + total);
    }
    const std::vector<uint8_t> expected_classes =
        c.kind == 2 ? std::vector<uint8_t>{0x00, 0x10}
                    : std::vector<uint8_t>{0x00, 0x10, 0x01, 0x11};
    EXPECT_EQ(classes, expected_classes);
  }
}

// Walks the entropy-coded data with the stream's own tables and reports
// where the last block ended. Independent of the encoder's code.
class ScanWalker {
 public:
  ScanWalker(const std::vector<uint8_t>& scan) : scan_(scan) {}
  bool Stuffed() const {
    for (size_t i = 0; i < scan_.size(); ++i) {
      if (scan_[i] == 0xFF && (i + 1 >= scan_.size() || scan_[i + 1] != 0x00)) return false;
    }
    return true;
  }
  // Drops whatever byte follows a 0xFF, so Stuffed has to hold first: 12 FF 00 34 becomes 12 FF
  // 34. It appends to data_, so call it once per walker.
  void Unstuff() {
    for (size_t i = 0; i < scan_.size(); ++i) {
      data_.push_back(scan_[i]);
      if (scan_[i] == 0xFF) ++i;
    }
  }
  // Reads the most significant bit first. Past the end it returns 1 and sets overrun_, which the
  // test checks after the walk.
  int Bit() {
    if (pos_ / 8 >= data_.size()) {
      overrun_ = true;
      return 1;
    }
    const int b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  // Canonical decoding: first is the lowest code of length l, and index counts the values of
  // shorter codes. With three 2-bit codes (00, 01, 10), first becomes (0 + 3) << 1 = 6, so the
  // bits 110 pick the value at dht[17 + 3].
  int Symbol(const std::vector<uint8_t>& dht) {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= 16; ++l) {
      code = code << 1 | Bit();
      const int n = dht[l];
      if (code - first < n) return dht[17 + index + code - first];
      index += n;
      first = (first + n) << 1;
    }
    overrun_ = true;
    return 0;
  }
  void Block(const std::vector<uint8_t>& dc, const std::vector<uint8_t>& ac) {
    // Symbol itself moves pos_, so this needs the right side of += evaluated before pos_ is read,
    // as C++17 guarantees.
    pos_ += Symbol(dc);  // skip the DC extra bits
    for (int k = 1; k < 64;) {
      const int s = Symbol(ac);
      // Symbol 0 is end of block. A block whose last coefficient is nonzero has none and leaves
      // the loop at k = 64.
      if (s == 0) return;
      // The low four bits are the count of extra bits, the high four the run of zeros before the
      // coefficient. 0x23 skips 3 bits and moves k by 3; 0xF0 skips none and moves k by 16.
      pos_ += s & 15;
      k += (s >> 4) + 1;
    }
  }
  // Counted in bits from the start of data_, not in bytes.
  size_t pos_ = 0;
  bool overrun_ = false;
  std::vector<uint8_t> data_;

 private:
  // Held by reference, so the scan must outlive the walker.
  const std::vector<uint8_t>& scan_;
};

TEST(JpegStream, EntropyDataIsStuffedAndPaddedWithOnes) {
  int padded_streams = 0, ff_seen = 0;
  for (PageKind kind : {kKindGrey, kKindBgr}) {
    for (int size = 8; size <= 40; size += 3) {
      SCOPED_TRACE(testing::Message() << "kind " << KindNumber(kind) << " size " << size);
      const Picture p = MakeScanPicture(size, size + 5, kind == 2 ? 1 : 3, size);
      std::vector<Segment> segments;
      std::vector<uint8_t> scan;
      ASSERT_TRUE(ParseSegments(Encode(*ToPageImage(p, kind, 0), 0.9f), &segments, &scan));
      // Kept in stream order: DC then AC luminance, then DC and AC chrominance, which the indices
      // below depend on.
      std::vector<std::vector<uint8_t>> dht;
      for (const Segment& s : segments) {
        if (s.marker == 0xC4) dht.push_back(s.body);
      }
      ScanWalker walker(scan);
      ASSERT_TRUE(walker.Stuffed()) << "a 0xFF in the entropy-coded data without 0x00 after it";
      for (uint8_t b : scan) ff_seen += b == 0xFF;
      walker.Unstuff();
      if (kind == 2) {
        const int blocks = ((p.width + 7) / 8) * ((p.height + 7) / 8);
        for (int i = 0; i < blocks; ++i) walker.Block(dht[0], dht[1]);
      } else {
        // With 2x2 luma sampling an MCU covers 16x16 pixels and holds four Y blocks, one Cb and
        // one Cr. A 17x22 picture takes 2 * 2 = 4 MCUs, or 24 blocks.
        const int mcus = ((p.width + 15) / 16) * ((p.height + 15) / 16);
        for (int i = 0; i < mcus; ++i) {
          for (int y = 0; y < 4; ++y) walker.Block(dht[0], dht[1]);
          walker.Block(dht[2], dht[3]);
          walker.Block(dht[2], dht[3]);
        }
      }
      ASSERT_FALSE(walker.overrun_);
      // The data ends in the byte of the last code: no extra byte, and the
      // bits after the last code are all 1.
      EXPECT_EQ((walker.pos_ + 7) / 8, walker.data_.size());
      while (walker.pos_ % 8) {
        ++padded_streams;
        ASSERT_EQ(walker.Bit(), 1) << "padding bit at " << walker.pos_;
      }
    }
  }
  // Counts padding bits over all streams. Had each stream ended on a byte boundary, the check for
  // ones would have passed without testing anything.
  EXPECT_GT(padded_streams, 0);
  EXPECT_GT(ff_seen, 0) << "the cases should exercise byte stuffing";
}

// Several cases break more than one rule, so the expected reason also fixes the order of the
// checks: kind 7, the empty sizes and the short stride have no pixels either, yet must not be
// reported as "no pixels".
TEST(JpegStream, RefusesImagesItCannotCode) {
  struct Case {
    const char* name;
    PageKind kind;
    int32_t width, height, stride_delta;
    bool allocate;
    float quality;
    const char* reason;  // part of the error
  } cases[] = {
      {"bi-level kind", kKindBilevel, 8, 8, 0, true, 0.55f, "kind 3"},
      {"unknown kind", static_cast<PageKind>(7), 8, 8, 0, false, 0.55f, "kind 7"},
      {"zero width", kKindGrey, 0, 8, 0, false, 0.55f, "empty"},
      {"negative height", kKindGrey, 8, -1, 0, false, 0.55f, "empty"},
      {"wider than a frame header holds", kKindGrey, 65536, 1, 0, true, 0.55f, "65535"},
      {"taller than a frame header holds", kKindBgr, 1, 70000, 0, true, 0.55f, "65535"},
      {"stride below the row", kKindBgr, 8, 8, -1, false, 0.55f, "stride"},
      {"no pixels", kKindGrey, 8, 8, 0, false, 0.55f, "no pixels"},
      {"quality not a number", kKindGrey, 8, 8, 0, true, std::numeric_limits<float>::quiet_NaN(),
       "quality"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<PageImage> image = MakeRef<PageImage>();
    image->SetKind(c.kind);
    image->SetWidth(c.width);
    image->SetHeight(c.height);
    // Kinds for which BytesPerPixel gives 0 count as one byte a pixel here. For the short stride
    // case this yields 8 * 3 - 1 = 23, one byte under the row.
    const int bpp = BytesPerPixel(c.kind) ? BytesPerPixel(c.kind) : 1;
    image->SetStride(c.width * bpp + c.stride_delta);
    if (c.allocate) {
      std::string error;
      ASSERT_TRUE(image->Allocate(&error)) << error;
    }
    Ref<ByteBlock> result;
    std::string error;
    EXPECT_FALSE(JpegEncoder::Encode(*image, c.quality, &result, &error));
    EXPECT_FALSE(result);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(JpegStream, TheLargestSideIsAccepted) {
  Ref<ByteBlock> result;
  // One pixel narrower than the width refused above, and the most a 16-bit frame header field can
  // hold.
  Ref<PageImage> wide = PageImage::Make(kKindGrey, 65535, 9, 0);
  ASSERT_TRUE(wide);
  std::string error;
  ASSERT_TRUE(JpegEncoder::Encode(*wide, 0.55f, &result, &error)) << error;
  std::vector<Segment> segments;
  std::vector<uint8_t> scan;
  ASSERT_TRUE(ParseSegments(std::vector<uint8_t>(result->Data(), result->Data() + result->Size()),
                            &segments, &scan));
  for (const Segment& seg : segments) {
    if (seg.marker == 0xC0) {
      // The SOF body is precision, two bytes of height, then two of width, high byte first.
      EXPECT_EQ(seg.body[3] << 8 | seg.body[4], 65535);
    }
  }
  // libjpeg-turbo decodes up to 65500 a side.
  Ref<PageImage> decodable = PageImage::Make(kKindBgr, 65500, 3, 0);
  ASSERT_TRUE(decodable);
  const Decoded d = Decode(Encode(*decodable, 0.55f));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.picture.width, 65500);
  EXPECT_EQ(d.warnings, 0);
}

}  // namespace
}  // namespace zendry::jpeg_test
