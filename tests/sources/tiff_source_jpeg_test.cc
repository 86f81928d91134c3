// JPEG pages of TIFF files handed over as their own stream: whenever the
// reader offers one, libjpeg decoding it must give the very pixels libtiff
// gives for the page, and the layouts it cannot vouch for must be refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sources/image/image_decoders.h"
#include "sources/tiff/tiff_reader.h"
#include "tests/sources/source_test_util.h"
#include "tests/sources/tiff_fixture.h"

namespace zendry {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::RunShell;
using test::Seen;

const fs::path kCorpus = ZENDRY_CORPUS_DIR;

// libjpeg converts YCbCr for both sides, so those pages agree exactly; CMYK
// is turned into RGB by libtiff (truncating) and by our decoder (rounding).
int Tolerance(const SourceJpeg& jpeg) {
  return jpeg.components == 4 ? 1 : 0;
}

// Offers the page's JPEG and, when there is one, checks it against the page
// libtiff decodes. Returns whether it was offered; *why gets the refusal.
bool OffersMatchingJpeg(const std::string& path, int32_t index, std::string* why) {
  auto reader = MakeRef<TiffReader>();
  if (reader->Open(path) != 0) {
    ADD_FAILURE() << path << ": " << reader->LastError();
    return false;
  }
  SourceJpeg jpeg;
  if (!reader->GetSourceJpeg(index, &jpeg)) {
    *why = reader->LastError();
    EXPECT_FALSE(why->empty());
    return false;
  }
  EXPECT_EQ(jpeg.width, reader->PageWidth(index));
  EXPECT_EQ(jpeg.height, reader->PageHeight(index));
  EXPECT_FALSE(jpeg.inverted) << "TIFF holds CMYK with 0 meaning no ink";
  Ref<PageImage> page = reader->GetPage(index, 1.0);
  EXPECT_TRUE(page) << reader->LastError();
  DecodedImage decoded;
  std::string error;
  EXPECT_TRUE(DecodeJpeg(jpeg.data->Data(), jpeg.data->Size(), &decoded, &error)) << error;
  if (page && decoded.image) {
    EXPECT_LE(test::MaxChannelDifference(Seen(*decoded.image), Seen(*page)), Tolerance(jpeg));
  }
  return true;
}

bool IsTiffName(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".tif" || ext == ".tiff" || ext == ".TIF" || ext == ".TIFF";
}

// Wherever a corpus page is offered, broken files included, its pixels are
// libtiff's.
TEST(TiffSourceJpegTest, EveryOfferedCorpusPageDecodesToLibtiffsPixels) {
  if (!fs::is_directory(kCorpus / "tiff")) GTEST_SKIP() << "corpus folder is absent";
  for (const char* folder : {"tiff", "scans", "tiff-broken"}) {
    if (!fs::is_directory(kCorpus / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus / folder)) {
      if (!entry.is_regular_file() || !IsTiffName(entry.path())) continue;
      const std::string path = entry.path().string();
      SCOPED_TRACE(path);
      auto reader = MakeRef<TiffReader>();
      if (reader->Open(path) != 0) continue;
      for (int32_t i = 0; i < reader->PageCount(); ++i) {
        SourceJpeg jpeg;
        if (!reader->GetSourceJpeg(i, &jpeg)) continue;
        std::string why;
        EXPECT_TRUE(OffersMatchingJpeg(path, i, &why)) << "page " << i << ": " << why;
      }
    }
  }
}

// The corpus' JPEG pages, one of each layout, with what must happen to them.
TEST(TiffSourceJpegTest, CorpusJpegPagesPassOrAreRefused) {
  if (!fs::is_directory(kCorpus / "tiff")) GTEST_SKIP() << "corpus folder is absent";
  const struct {
    const char* file;
    bool offered;
  } cases[] = {
      {"tiff/pillow/child_ifd.tiff", true},                     // one strip, JFIF, no tables
      {"tiff/commons-imaging/TestJpegCMYK.tiff", true},         // RGB in one strip
      {"scans/leptonica/jpeg-coded.tif", true},                 // grey in 7 strips
      {"tiff/commons-imaging/TestJpegProgressive.tiff", true},  // RGB in 5 strips
      {"tiff/libtiffpic/quad-jpeg.tif", false},                 // 4:2:0 in 24 strips
      {"tiff/pillow/tiff_strip_ycbcr_jpeg_2x2_sampling.tif", false},
      {"tiff/image-tiff/tiled-jpeg-ycbcr.tif", false},        // strips with tables of their own
      {"tiff/libtiff-testimages/quad-tile.jpg.tiff", false},  // 12 tiles
      {"tiff/pillow/tiff_tiled_cmyk_jpeg.tif", false},        // 16 tiles
      {"tiff/pillow/old-style-jpeg-compression.tif", false},
      {"tiff/libtiffpic/zackthecat.tif", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string why;
    EXPECT_EQ(OffersMatchingJpeg((kCorpus / c.file).string(), 0, &why), c.offered) << why;
  }
}

// Pages libtiff and ImageMagick write, in every layout the reader joins or
// refuses. ImageMagick's rose is 70 × 46: neither side a whole number of
// 16-pixel blocks.
TEST(TiffSourceJpegTest, LayoutsWrittenByLibtiffAndImageMagick) {
  const std::string dir = test::ScratchDir();
  const std::string rgb = Quote(dir + "source-rgb.tif");
  const std::string grey = Quote(dir + "source-grey.tif");
  const std::string cmyk = Quote(dir + "source-cmyk.tif");
  const std::string square = Quote(dir + "source-square.tif");
  ASSERT_EQ(RunShell("/usr/bin/convert rose: -depth 8 " + rgb), 0);
  ASSERT_EQ(RunShell("/usr/bin/convert rose: -colorspace gray -depth 8 " + grey), 0);
  ASSERT_EQ(RunShell("/usr/bin/convert rose: -colorspace cmyk -depth 8 " + cmyk), 0);
  ASSERT_EQ(RunShell("/usr/bin/convert rose: -crop 64x32+0+0 +repage -depth 8 " + square), 0);
  const struct {
    const char* name;
    std::string command;  // the output path is appended
    bool offered;
  } cases[] = {
      {"ycbcr", "tiffcp -c jpeg -r 46 " + rgb, true},
      {"rgb", "tiffcp -c jpeg:r -r 46 " + rgb, true},
      {"grey", "tiffcp -c jpeg -r 46 " + grey, true},
      {"cmyk", "tiffcp -c jpeg -r 46 " + cmyk, true},
      {"grey-strips", "tiffcp -c jpeg -r 16 " + grey, true},
      {"rgb-strips", "tiffcp -c jpeg:r -r 8 " + rgb, true},
      {"cmyk-strips", "tiffcp -c jpeg -r 24 " + cmyk, true},
      {"imagemagick", "/usr/bin/convert " + rgb + " -compress jpeg -define tiff:rows-per-strip=16",
       true},
      {"ycbcr-strips", "tiffcp -c jpeg -r 16 " + rgb, false},
      {"one-tile", "tiffcp -c jpeg -t -w 64 -l 32 " + square, true},
      {"padded-tile", "tiffcp -c jpeg -t -w 80 -l 48 " + rgb, false},
      {"tiles", "tiffcp -c jpeg -t -w 32 -l 32 " + square, false},
      {"planar", "tiffcp -c jpeg:r -p separate -r 46 " + rgb, false},
      {"lzw", "tiffcp -c lzw " + rgb, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name + ".tif";
    ASSERT_EQ(RunShell(c.command + " " + Quote(path) + " 2>/dev/null"), 0);
    std::string why;
    EXPECT_EQ(OffersMatchingJpeg(path, 0, &why), c.offered) << why;
  }
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream without its JFIF marker and with component ids 'R', 'G', 'B':
// libjpeg then takes the samples for RGB.
std::vector<uint8_t> WithRgbIds(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    const uint8_t code = jpeg[at + 1];
    const size_t end = at + 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    std::vector<uint8_t> segment(jpeg.begin() + at, jpeg.begin() + end);
    for (int c = 0; c < 3; ++c) {
      if (code == 0xC0) segment[10 + 3 * c] = "RGB"[c];
      if (code == 0xDA) segment[5 + 2 * c] = "RGB"[c];
    }
    if (code != 0xE0) out.insert(out.end(), segment.begin(), segment.end());
    if (code == 0xDA) {
      out.insert(out.end(), jpeg.begin() + end, jpeg.end());
      break;
    }
    at = end;
  }
  return out;
}

// Complete streams from cjpeg as the strips of hand-made pages: markers and
// frames no TIFF writer here would make.
TEST(TiffSourceJpegTest, CompleteStreamsAsStrips) {
  const std::string dir = test::ScratchDir();
  auto cjpeg = [&](const std::string& name, const std::string& picture,
                   const std::string& options) {
    const std::string pnm = dir + name + ".pnm";
    const std::string jpg = dir + name + ".jpg";
    EXPECT_EQ(RunShell("/usr/bin/convert " + picture + " -depth 8 " + Quote(pnm) + " && cjpeg " +
                       options + " " + Quote(pnm) + " > " + Quote(jpg)),
              0);
    return FileBytes(jpg);
  };
  const std::vector<uint8_t> ycbcr = cjpeg("ycbcr", "rose:", "");
  const std::vector<uint8_t> unsubsampled = cjpeg("ycbcr11", "rose:", "-sample 1x1");
  const std::vector<uint8_t> progressive = cjpeg("progressive", "rose:", "-progressive");
  const std::vector<uint8_t> rgb = cjpeg("rgb", "rose:", "-rgb");
  const std::vector<uint8_t> grey = cjpeg("grey", "rose: -colorspace gray", "");
  // ImageMagick codes CMYK as YCCK, which libtiff does not convert back.
  const std::string ycck = dir + "ycck.jpg";
  EXPECT_EQ(RunShell("/usr/bin/convert rose: -colorspace cmyk " + Quote(ycck)), 0);
  // Plain CMYK with an Adobe marker that transforms nothing, as Photoshop
  // writes it: a stream libtiff wrote, with the marker added after SOI.
  std::vector<uint8_t> cmyk_adobe;
  {
    const std::string tif = dir + "cmyk.tif";
    EXPECT_EQ(RunShell("/usr/bin/convert rose: -colorspace cmyk -depth 8 " + Quote(dir + "c.tif") +
                       " && tiffcp -c jpeg -r 46 " + Quote(dir + "c.tif") + " " + Quote(tif)),
              0);
    auto reader = MakeRef<TiffReader>();
    SourceJpeg jpeg;
    ASSERT_EQ(reader->Open(tif), 0);
    ASSERT_TRUE(reader->GetSourceJpeg(0, &jpeg)) << reader->LastError();
    const uint8_t adobe[] = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
    cmyk_adobe.assign(jpeg.data->Data(), jpeg.data->Data() + jpeg.data->Size());
    cmyk_adobe.insert(cmyk_adobe.begin() + 2, std::begin(adobe), std::end(adobe));
  }
  const std::vector<uint8_t> taller = cjpeg("taller", "rose: -extent 70x48", "");
  const std::vector<uint8_t> top = cjpeg("top", "rose: -crop 70x32+0+0", "-sample 1x1");
  const std::vector<uint8_t> bottom = cjpeg("bottom", "rose: -crop 70x14+0+32", "-sample 1x1");
  const std::vector<uint8_t> bottom_q90 =
      cjpeg("bottom90", "rose: -crop 70x14+0+32", "-sample 1x1 -quality 90");

  auto page = [](uint16_t photometric, std::vector<uint8_t> strip, uint16_t sampling) {
    test::TiffPage p;
    p.width = 70;
    p.height = 46;
    p.samples = photometric <= 1 ? 1 : photometric == 5 ? 4 : 3;
    p.photometric = photometric;
    p.strip = std::move(strip);
    p.tags = {test::Short(259, {7})};
    if (sampling) p.tags.push_back(test::Short(530, {sampling, sampling}));
    return p;
  };
  auto two_strips = [&](const std::vector<uint8_t>& upper, const std::vector<uint8_t>& lower) {
    std::vector<uint8_t> both = upper;
    both.insert(both.end(), lower.begin(), lower.end());
    test::TiffPage p = page(6, both, 1);
    const auto size = static_cast<uint32_t>(upper.size());
    p.tags.push_back(test::Long(278, 32));
    p.tags.push_back(test::Longs(273, {test::kFirstStripOffset, test::kFirstStripOffset + size}));
    p.tags.push_back(test::Longs(279, {size, static_cast<uint32_t>(lower.size())}));
    return p;
  };
  const struct {
    const char* name;
    test::TiffPage page;
    bool offered;
  } cases[] = {
      {"ycbcr", page(6, ycbcr, 2), true},
      {"progressive", page(6, progressive, 2), true},
      // libtiff converts YCbCr whatever the ids; readers must be told to.
      {"ycbcr-with-rgb-ids", page(6, WithRgbIds(ycbcr), 2), true},
      {"rgb-with-adobe-marker", page(2, rgb, 0), true},
      // libtiff hands the YCbCr samples over as they are: the JFIF marker
      // must not make a reader convert them.
      {"jfif-under-rgb", page(2, unsubsampled, 0), true},
      {"cmyk-with-adobe-marker", page(5, cmyk_adobe, 0), true},
      {"ycck", page(5, FileBytes(ycck), 0), false},
      {"unsubsampled-strips", two_strips(top, bottom), true},
      {"strips-with-different-tables", two_strips(top, bottom_q90), false},
      {"frame-taller-than-page", page(6, taller, 2), false},
      {"sampling-not-the-pages", page(6, unsubsampled, 2), false},
      {"min-is-white", page(0, grey, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name + ".tif";
    ASSERT_TRUE(test::WriteTiff(path, {c.page}));
    std::string why;
    EXPECT_EQ(OffersMatchingJpeg(path, 0, &why), c.offered) << why;
  }
}

TEST(TiffSourceJpegTest, AnOrientationToApplyKeepsThePageDecoded) {
  const std::string dir = test::ScratchDir();
  const std::string path = dir + "turned.tif";
  ASSERT_EQ(RunShell("/usr/bin/convert rose: -depth 8 " + Quote(dir + "rgb.tif") +
                     " && tiffcp -c jpeg -r 46 " + Quote(dir + "rgb.tif") + " " + Quote(path) +
                     " && tiffset -s 274 6 " + Quote(path)),
            0);
  std::string why;
  EXPECT_FALSE(OffersMatchingJpeg(path, 0, &why));
  EXPECT_NE(why.find("orientation"), std::string::npos) << why;
}

}  // namespace
}  // namespace zendry
