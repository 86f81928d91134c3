// The JP2 file around our code streams: OpenJPEG reads it as a file to the
// same pixels as the bare stream, its header says what the stream's SIZ
// says, and a stream without a sound SIZ is refused rather than wrapped
// under a wrong header.
#include "codecs/jpx/jp2_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/byte_stream.h"
#include "jpx_test_util.h"

namespace zendry::jpx_test {
namespace {

Ref<ByteBlock> Block(const std::vector<uint8_t>& bytes) {
  auto s = MakeRef<ByteStream>();
  s->PutBytes(bytes.data(), bytes.size());
  return s->DetachBlock();
}

std::vector<uint8_t> Bytes(const ByteBlock& b) {
  return std::vector<uint8_t>(b.Data(), b.Data() + b.Size());
}

TEST(Jp2File, OpenJpegReadsTheFileAsTheStream) {
  if (!HaveOpenJpeg()) GTEST_SKIP() << "needs opj_decompress (libopenjp2-tools)";
  for (int channels : {1, 3}) {
    for (bool irreversible : {false, true}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, irreversible " << irreversible);
      // Width and height differ, so swapping them in the header would show in the checks below.
      const Picture p = MakeScanPicture(67, 41, channels, 7);
      const std::vector<uint8_t> stream =
          Encode(*ToPageImage(p, channels == 1 ? kKindGrey : kKindBgr, 0),
                 irreversible ? 0.55f : 1.0f, 0, irreversible);
      ASSERT_FALSE(stream.empty());
      std::string error;
      Ref<ByteBlock> file;
      ASSERT_TRUE(WrapInJp2File(*Block(stream), &file, &error)) << error;
      const std::vector<uint8_t> f = Bytes(*file);
      // The 85 bytes in front are the signature box (12), the file type box (20), the jp2h header
      // (8) with ihdr (22) and colr (15) inside it, and the jp2c box header (8).
      ASSERT_EQ(f.size(), stream.size() + 85);
      EXPECT_EQ(std::vector<uint8_t>(f.begin() + 85, f.end()), stream);
      EXPECT_EQ(Be32(f, 0), 12u);
      EXPECT_EQ(Be32(f, 8), 0x0D0A870Au);
      EXPECT_EQ(Be32(f, 48), 41u);  // ihdr height, width, components, depth
      EXPECT_EQ(Be32(f, 52), 67u);
      EXPECT_EQ(Be16(f, 56), static_cast<uint32_t>(channels));
      // The depth is stored less one, so 7 means 8 bits.
      EXPECT_EQ(f[58], 7);
      EXPECT_EQ(Be32(f, 73), channels == 3 ? 16u : 17u);  // sRGB or greyscale
      // A box length includes its own 8-byte header.
      EXPECT_EQ(Be32(f, 77), stream.size() + 8);          // the jp2c box
      const Decoded from_file = Decode(f), from_stream = Decode(stream);
      ASSERT_TRUE(from_file.ok) << from_file.error;
      ASSERT_TRUE(from_stream.ok) << from_stream.error;
      EXPECT_TRUE(from_file.picture == from_stream.picture);
      // Only the reversible path at quality 1.0 must return the source exactly; the 9/7 path is
      // checked just for file and stream agreeing.
      if (!irreversible) {
        EXPECT_TRUE(from_file.picture == p);
      }
    }
  }
}

// Each case damages one thing in a good stream or cuts it short, and all must give the same error
// and leave the output null.
TEST(Jp2File, StreamsWithoutASoundSizAreRefused) {
  const Picture p = MakeScanPicture(9, 9, 3, 1);
  const std::vector<uint8_t> good = Encode(*ToPageImage(p, kKindBgr, 0), 1.0f);
  // Keeps the edits at fixed offsets, the highest being 45, inside the stream.
  ASSERT_GT(good.size(), 50u);
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    return b;
  };
  // Offsets follow the SIZ layout after the two-byte SOC: the marker at 2, Xsiz at 8..11, the
  // component count at 40..41, then three bytes per component from 42. So 45 is the second
  // component's depth, and the cut at 40 ends just before the count. Width 9 fits in the low byte,
  // so clearing byte 11 makes Xsiz 0.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"SOC alone", {0xFF, 0x4F}},
      {"no SOC", with(1, 0x50)},
      {"SIZ not first", with(3, 0x52)},
      {"cut inside SIZ", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"two components", with(41, 2)},
      {"four components", with(41, 4)},
      {"components of two depths", with(45, 0x0F)},
      {"width not past its offset", with(11, 0) /* Xsiz 9 → 0 */},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    // An empty vector's data() may be null, so this case detaches an untouched stream instead of
    // calling PutBytes.
    const Ref<ByteBlock> block =
        c.bytes.empty() ? MakeRef<ByteStream>()->DetachBlock() : Block(c.bytes);
    Ref<ByteBlock> file;
    EXPECT_FALSE(WrapInJp2File(*block, &file, &error));
    EXPECT_FALSE(file);
    EXPECT_EQ(error, "the JPEG 2000 code stream has no sound SIZ marker");
  }
}

}  // namespace
}  // namespace zendry::jpx_test
