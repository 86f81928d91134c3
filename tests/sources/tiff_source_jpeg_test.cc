// JPEG pages of TIFF files handed over as their own stream: whenever the
// reader offers one, libjpeg decoding it must give the very pixels libtiff
// gives for the page, and the layouts it cannot vouch for must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sources/image/image_decoders.h"
#include "sources/tiff/tiff_reader.h"
#include "tests/sources/source_test_util.h"
#include "tests/sources/tiff_fixture.h"
#include "tests/support/scoped_temp_dir.h"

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

// The rows per strip of a page whose subsampled strips the stream joins, read
// from its frame and restart interval; 0 when no chroma is subsampled or
// nothing is joined.
int32_t JoinedSubsampledRows(const ByteBlock& jpeg) {
  const uint8_t* d = jpeg.Data();
  const size_t n = jpeg.Size();
  int32_t width = 0, hmax = 1, vmax = 1, interval = 0;
  for (size_t at = 2; at + 4 <= n && d[at] == 0xFF && d[at + 1] != 0xDA;) {
    const uint8_t* body = d + at + 4;
    const size_t length = size_t{d[at + 2]} << 8 | d[at + 3];
    if (d[at + 1] == 0xC0 || d[at + 1] == 0xC1) {
      width = body[3] << 8 | body[4];
      for (int c = 0; c < body[5] && body[5] > 1; ++c) {
        hmax = std::max(hmax, body[7 + 3 * c] >> 4);
        vmax = std::max(vmax, body[7 + 3 * c] & 15);
      }
    }
    if (d[at + 1] == 0xDD) interval = body[0] << 8 | body[1];
    at += 2 + length;
  }
  if (interval == 0 || (hmax == 1 && vmax == 1)) return 0;
  const int32_t mcus_per_row = (width + 8 * hmax - 1) / (8 * hmax);
  return interval / mcus_per_row * 8 * vmax;
}

// libjpeg's fancy upsampling blends each output row's two nearest chroma
// rows, so once subsampled strips are joined the row on either side of a
// border sees the other strip's chroma, where libtiff, decoding strip by
// strip, repeats its own. Every other pixel must be libtiff's.
void ExpectSameAwayFromBorders(const test::Picture& offered, const test::Picture& page,
                               int32_t strip_rows) {
  ASSERT_EQ(offered.width, page.width);
  ASSERT_EQ(offered.height, page.height);
  constexpr int32_t kBand = 2;  // rows each side of a border, one to spare
  for (int32_t y = 0; y < page.height; ++y) {
    const int32_t below = y % strip_rows, above = strip_rows - below;
    if ((y >= strip_rows && below < kBand) || (y + above < page.height && above <= kBand)) {
      continue;
    }
    for (int32_t x = 0; x < page.width; ++x) {
      ASSERT_EQ(offered.At(x, y), page.At(x, y)) << "at " << x << ", " << y;
    }
  }
  EXPECT_LE(test::MeanChannelDifference(offered, page), 0.5);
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
    const int32_t strip_rows = JoinedSubsampledRows(*jpeg.data);
    if (strip_rows > 0) {
      ExpectSameAwayFromBorders(Seen(*decoded.image), Seen(*page), strip_rows);
    } else {
      EXPECT_LE(test::MaxChannelDifference(Seen(*decoded.image), Seen(*page)), Tolerance(jpeg));
    }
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
      {"tiff/libtiffpic/quad-jpeg.tif", true},                  // 4:2:0 in 24 strips of 16 rows
      {"tiff/pillow/tiff_strip_ycbcr_jpeg_2x2_sampling.tif", true},  // 4:2:0, 23 strips of 16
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
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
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
      {"ycbcr-strips", "tiffcp -c jpeg -r 16 " + rgb, true},  // 4:2:0, the last strip short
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
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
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
  // The rose cut into strips of `rows`, each coded alone.
  int cuts = 0;
  auto cut = [&](uint32_t rows, const std::string& options) {
    std::vector<std::vector<uint8_t>> parts;
    for (uint32_t y = 0; y < 46; y += rows) {
      const std::string crop =
          "70x" + std::to_string(std::min(rows, 46 - y)) + "+0+" + std::to_string(y);
      parts.push_back(cjpeg("cut" + std::to_string(++cuts), "rose: -crop " + crop, options));
    }
    return parts;
  };
  std::vector<std::vector<uint8_t>> mixed_tables = cut(32, "-sample 1x1");
  mixed_tables[1] = cjpeg("bottom90", "rose: -crop 70x14+0+32", "-sample 1x1 -quality 90");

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
  auto strips = [&](const std::vector<std::vector<uint8_t>>& parts, uint32_t rows, uint16_t h,
                    uint16_t v) {
    test::TiffPage p = page(6, {}, 0);
    p.tags.push_back(test::Short(530, {h, v}));
    p.tags.push_back(test::Long(278, rows));
    std::vector<uint32_t> offsets, sizes;
    for (const std::vector<uint8_t>& part : parts) {
      offsets.push_back(test::kFirstStripOffset + static_cast<uint32_t>(p.strip.size()));
      sizes.push_back(static_cast<uint32_t>(part.size()));
      p.strip.insert(p.strip.end(), part.begin(), part.end());
    }
    p.tags.push_back(test::Longs(273, offsets));
    p.tags.push_back(test::Longs(279, sizes));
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
      {"unsubsampled-strips", strips(cut(32, "-sample 1x1"), 32, 1, 1), true},
      {"strips-with-different-tables", strips(mixed_tables, 32, 1, 1), false},
      // Subsampled strips join when each is whole rows of MCUs: 16 rows at
      // 2×2, 8 at 2×1 (libtiff itself will not write the 2×2 strips of 8).
      {"420-strips", strips(cut(32, "-sample 2x2"), 32, 2, 2), true},
      {"422-strips", strips(cut(8, "-sample 2x1"), 8, 2, 1), true},
      {"420-strips-of-8-rows", strips(cut(8, "-sample 2x2"), 8, 2, 2), false},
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
  const test::ScopedTempDir scratch;
  const std::string dir = scratch.Path();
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
