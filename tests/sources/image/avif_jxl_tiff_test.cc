// The AVIF, JPEG XL and in-memory TIFF decoders: lossless round trips
// through the formats' own encoders (exact), ImageMagick's reading of what
// it reads (AVIF through libheif, TIFF), orientation from each container,
// the size limits, and the signatures that choose a decoder.
#include <avif/avif.h>
#include <gtest/gtest.h>
#include <jxl/encode.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "sources/image/image_decoders.h"
#include "sources/image/image_reader.h"
#include "sources/tiff/tiff_reader.h"
#include "tests/sources/image/codec_fixture.h"
#include "tests/sources/image/image_fixture.h"

namespace zendry::test {
namespace {

const std::string kConvert = "/usr/bin/convert ";

bool Decode(const std::vector<uint8_t>& bytes, DecodedImage* out, std::string* error,
            int64_t max_bytes = kMaxImageBytes) {
  return DecodeImage(bytes.data(), bytes.size(), out, error, max_bytes);
}

TEST(AvifDecoder, LosslessRoundTrips) {
  for (const bool grey : {false, true}) {
    for (const bool alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << "grey " << grey << " alpha " << alpha);
      // Tall enough that composited and grey pages convert in several bands.
      const FixtureImage image = NoiseImage(37, 150, grey, alpha, 5);
      const std::vector<uint8_t> avif = LosslessAvif(image);
      ASSERT_FALSE(avif.empty());
      ASSERT_EQ(SniffImageFormat(avif.data(), avif.size()), ImageFormat::kAvif);
      DecodedImage out;
      std::string error;
      ASSERT_TRUE(Decode(avif, &out, &error)) << error;
      EXPECT_EQ(out.image->Kind(), grey ? kKindGrey : kKindBgr);
      EXPECT_EQ(out.image->Flags(), 0);
      EXPECT_EQ(Seen(*out.image), OverWhite(image));
      EXPECT_EQ(out.resolution_x, 300);
    }
  }
}

// irot and imir in every combination, against the Orientation-tag picture
// they amount to. (libheif 1.15, ImageMagick's reader, misreads libavif's
// identity-matrix files, so it cannot be the oracle here.)
TEST(AvifDecoder, RotationAndMirrorAsViewersShowThem) {
  const FixtureImage image = NoiseImage(7, 150, false, false, 9);
  const struct {
    int irot, imir, orientation;
  } cases[] = {{0, -1, 1}, {0, 1, 2},  {2, -1, 3}, {0, 0, 4}, {1, 0, 5}, {3, -1, 6},
               {1, 1, 7},  {1, -1, 8}, {2, 0, 2},  {2, 1, 4}, {3, 0, 7}, {3, 1, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "irot " << c.irot << " imir " << c.imir);
    const std::vector<uint8_t> avif = LosslessAvif(image, c.irot, c.imir);
    DecodedImage out;
    std::string error;
    ASSERT_TRUE(Decode(avif, &out, &error)) << error;
    EXPECT_EQ(Seen(*out.image), Oriented(image.picture, c.orientation));
  }
}

struct AvifFree {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
  void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
  void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

// Lossy 4:2:0 upsamples chroma from neighbouring rows: converted a band at
// a time, every row must still be what one conversion of the whole gives
// (here libavif's own, composited and turned by the fixtures' tables).
TEST(AvifDecoder, BandsConvertAsTheWholeDoes) {
  const int32_t w = 61, h = 203;  // odd, so the last chroma row is half used
  for (const bool alpha : {true, false}) {
    SCOPED_TRACE(alpha ? "alpha" : "turned");
    std::unique_ptr<avifImage, AvifFree> yuv(avifImageCreate(w, h, 8, AVIF_PIXEL_FORMAT_YUV420));
    std::vector<uint8_t> rgba;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        rgba.insert(rgba.end(), {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y),
                                 static_cast<uint8_t>((x * y) & 0xFF),
                                 static_cast<uint8_t>(alpha ? (x + y) * 255 / (w + h) : 255)});
      }
    }
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, yuv.get());
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.pixels = rgba.data();
    rgb.rowBytes = w * 4;
    ASSERT_EQ(avifImageRGBToYUV(yuv.get(), &rgb), AVIF_RESULT_OK);
    if (!alpha) {
      yuv->transformFlags |= AVIF_TRANSFORM_IROT;
      yuv->irot.angle = 1;  // orientation 8
    }
    std::unique_ptr<avifEncoder, AvifFree> encoder(avifEncoderCreate());
    encoder->speed = AVIF_SPEED_FASTEST;
    avifRWData file = AVIF_DATA_EMPTY;
    ASSERT_EQ(avifEncoderWrite(encoder.get(), yuv.get(), &file), AVIF_RESULT_OK);
    const std::vector<uint8_t> bytes(file.data, file.data + file.size);
    avifRWDataFree(&file);

    std::unique_ptr<avifDecoder, AvifFree> decoder(avifDecoderCreate());
    std::unique_ptr<avifImage, AvifFree> whole(avifImageCreateEmpty());
    ASSERT_EQ(avifDecoderReadMemory(decoder.get(), whole.get(), bytes.data(), bytes.size()),
              AVIF_RESULT_OK);
    ASSERT_EQ(whole->yuvFormat, AVIF_PIXEL_FORMAT_YUV420);
    avifRGBImage out_rgb;
    avifRGBImageSetDefaults(&out_rgb, whole.get());
    out_rgb.depth = 8;
    out_rgb.format = AVIF_RGB_FORMAT_RGBA;
    std::vector<uint8_t> converted(size_t{w} * h * 4);
    out_rgb.pixels = converted.data();
    out_rgb.rowBytes = w * 4;
    ASSERT_EQ(avifImageYUVToRGB(whole.get(), &out_rgb), AVIF_RESULT_OK);
    FixtureImage expected;
    expected.picture.width = w;
    expected.picture.height = h;
    for (size_t i = 0; i < converted.size(); i += 4) {
      expected.picture.pixels.push_back(uint32_t{converted[i]} << 16 |
                                        uint32_t{converted[i + 1]} << 8 | converted[i + 2]);
      if (alpha) expected.alpha.push_back(converted[i + 3]);
    }

    DecodedImage out;
    std::string error;
    ASSERT_TRUE(Decode(bytes, &out, &error)) << error;
    EXPECT_EQ(Seen(*out.image), Oriented(OverWhite(expected), alpha ? 1 : 8));
  }
}

TEST(JxlDecoder, LosslessRoundTrips) {
  for (const bool grey : {false, true}) {
    for (const bool alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << "grey " << grey << " alpha " << alpha);
      const FixtureImage image = NoiseImage(37, 23, grey, alpha, 7);
      // The box container for half of them: its signature differs.
      const std::vector<uint8_t> jxl = EncodeJxl(image, true, 1, alpha);
      ASSERT_FALSE(jxl.empty());
      ASSERT_EQ(SniffImageFormat(jxl.data(), jxl.size()), ImageFormat::kJxl);
      DecodedImage out;
      std::string error;
      ASSERT_TRUE(Decode(jxl, &out, &error)) << error;
      EXPECT_EQ(out.image->Kind(), grey ? kKindGrey : kKindBgr);
      EXPECT_EQ(Seen(*out.image), OverWhite(image));
    }
  }
}

TEST(JxlDecoder, OrientationIsApplied) {
  const FixtureImage image = NoiseImage(7, 4, false, false, 3);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    DecodedImage out;
    std::string error;
    ASSERT_TRUE(Decode(EncodeJxl(image, true, orientation), &out, &error)) << error;
    EXPECT_EQ(Seen(*out.image), Oriented(image.picture, orientation)) << orientation;
  }
}

// A lossy file is coded in XYB; asked for nothing, libjxl would hand out
// linear light, far darker than the sRGB source.
TEST(JxlDecoder, LossyImagesComeBackInSrgb) {
  const std::string dir = ScratchDir();
  ASSERT_EQ(RunShell(kConvert + "-size 64x48 gradient:red-blue " + Quote(dir + "g.png")), 0);
  FixtureImage image;
  image.picture = MagickPicture(dir + "g.png");
  for (const bool grey : {false, true}) {
    if (grey) {
      for (uint32_t& v : image.picture.pixels) v = ((v >> 8) & 0xFF) * 0x010101u;
    }
    image.grey = grey;
    DecodedImage out;
    std::string error;
    ASSERT_TRUE(Decode(EncodeJxl(image, false), &out, &error)) << error;
    EXPECT_LE(MeanChannelDifference(Seen(*out.image), image.picture), 2.0) << grey;
  }
}

// A lossy JPEG XL with alpha, `side` pixels square, coded at an eighth of
// that and upsampled by the decoder: a few kilobytes whatever its size.
std::vector<uint8_t> UpsampledJxl(uint32_t side) {
  std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)> encoder(JxlEncoderCreate(nullptr),
                                                             JxlEncoderDestroy);
  JxlEncoder* enc = encoder.get();
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = info.ysize = side;
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.alpha_bits = 8;
  info.num_extra_channels = 1;
  info.uses_original_profile = JXL_FALSE;
  JxlColorEncoding srgb;
  JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
  if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS ||
      JxlEncoderSetColorEncoding(enc, &srgb) != JXL_ENC_SUCCESS) {
    return {};
  }
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  for (const auto& [option, value] : {std::pair{JXL_ENC_FRAME_SETTING_RESAMPLING, 8},
                                      {JXL_ENC_FRAME_SETTING_EXTRA_CHANNEL_RESAMPLING, 8},
                                      {JXL_ENC_FRAME_SETTING_ALREADY_DOWNSAMPLED, 1},
                                      {JXL_ENC_FRAME_SETTING_EFFORT, 1}}) {
    if (JxlEncoderFrameSettingsSetOption(settings, option, value) != JXL_ENC_SUCCESS) return {};
  }
  const std::vector<uint8_t> samples(size_t{side / 8} * (side / 8) * 4, 128);
  const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  if (JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size()) !=
      JXL_ENC_SUCCESS) {
    return {};
  }
  JxlEncoderCloseInput(enc);
  std::vector<uint8_t> out(1 << 16);
  uint8_t* next = out.data();
  size_t room = out.size();
  if (JxlEncoderProcessOutput(enc, &next, &room) != JXL_ENC_SUCCESS) return {};
  out.resize(static_cast<size_t>(next - out.data()));
  return out;
}

// libjxl holds a lossy image with alpha in some 35 bytes a pixel of its own:
// a page that would take more than any buffer may is refused from its
// header, by the probe as by the decoder, before libjxl claims the memory.
TEST(JxlDecoder, WorkingMemoryBoundedFromTheHeader) {
  const std::vector<uint8_t> small = UpsampledJxl(800), huge = UpsampledJxl(8000);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(huge.empty());
  ASSERT_LT(huge.size(), 20000u);
  DecodedImage out;
  std::string error;
  ASSERT_TRUE(Decode(small, &out, &error)) << error;
  EXPECT_EQ(out.image->Width(), 800);
  EXPECT_FALSE(Decode(huge, &out, &error));
  EXPECT_EQ(error,
            "JPEG XL: 8000x8000 with alpha would need about 2197 MiB to decode (limit "
            "2048 MiB)");
  ImageInfo info;
  EXPECT_FALSE(ProbeImage(huge.data(), huge.size(), &info, &error));
  EXPECT_NE(error.find("would need about"), std::string::npos) << error;
}

struct TiffCase {
  const char* name;
  const char* args;  // convert arguments that write the TIFF
  PageKind kind;
  bool flatten;
  int tolerance;  // alpha compositing and 16-bit palettes round apart by one
};

TEST(TiffMemoryDecoder, FirstPageMatchesImageMagick) {
  const TiffCase cases[] = {
      {"rgb.tif", "-size 37x23 xc: +noise Random -depth 8 -compress lzw", kKindBgr, false, 0},
      {"grey.tif", "-size 37x23 xc: +noise Random -colorspace gray -depth 8", kKindGrey, false, 0},
      {"g4.tif", "-size 37x23 xc: +noise Random -monochrome -compress group4", kKindGrey, false, 0},
      {"palette.tif", "-size 37x23 xc: +noise Random -colors 20 -type palette", kKindBgr, false, 1},
      {"jpeg.tif", "-size 37x23 gradient:red-blue -compress jpeg", kKindBgr, false, 0},
      {"tiled.tif", "-size 37x150 xc: +noise Random -depth 8 -define tiff:tile-geometry=16x16",
       kKindBgr, false, 0},
      {"alpha.tif",
       "-size 37x23 gradient:red-blue \\( -size 37x23 gradient:white-black \\) -alpha off "
       "-compose copy_opacity -composite",
       kKindBgr, true, 1},
      {"pages.tif", "-size 37x23 xc: +noise Random -depth 8 -size 5x5 xc:red", kKindBgr, false, 0},
  };
  const std::string dir = ScratchDir();
  for (const TiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name;
    ASSERT_EQ(RunShell(kConvert + c.args + " " + Quote(path)), 0);
    DecodedImage out;
    std::string error;
    ASSERT_TRUE(Decode(ReadBytes(path), &out, &error)) << error;
    EXPECT_EQ(out.image->Kind(), c.kind);
    const Picture expected = MagickPicture(path, c.flatten);
    ASSERT_EQ(expected.width, 37);
    EXPECT_LE(MaxChannelDifference(Seen(*out.image), expected), c.tolerance);
  }
}

TEST(TiffMemoryDecoder, OrientationAndResolutionAsStored) {
  const std::string dir = ScratchDir();
  const std::string plain = dir + "plain.tif";
  // Strips of five rows: the raster comes in several bands.
  ASSERT_EQ(RunShell(kConvert + "-size 7x150 xc: +noise Random -depth 8 -density 150x75 " +
                     "-units PixelsPerInch -define tiff:rows-per-strip=5 " + Quote(plain)),
            0);
  const Picture stored = MagickPicture(plain);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const std::string path = dir + "o" + std::to_string(orientation) + ".tif";
    ASSERT_EQ(RunShell("cp " + Quote(plain) + " " + Quote(path) + " && tiffset -s 274 " +
                       std::to_string(orientation) + " " + Quote(path)),
              0);
    DecodedImage out;
    std::string error;
    ASSERT_TRUE(Decode(ReadBytes(path), &out, &error)) << error;
    EXPECT_EQ(Seen(*out.image), Oriented(stored, orientation));
    // The page's x is the stored y for the transposing values.
    EXPECT_DOUBLE_EQ(out.resolution_x, orientation >= 5 ? 75 : 150);
    EXPECT_DOUBLE_EQ(out.resolution_y, orientation >= 5 ? 150 : 75);
    // The file reader is the other implementation of the same tag.
    auto reader = MakeRef<TiffReader>();
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    Ref<PageImage> page = reader->GetPage(0, 1.0);
    ASSERT_TRUE(page) << reader->LastError();
    EXPECT_EQ(Seen(*out.image), Seen(*page));
  }
}

// The first page of every corpus TIFF that the file reader reads as
// 8-bit samples (RGBA paths alike) decodes to the same picture from memory.
TEST(TiffMemoryDecoder, CorpusFirstPagesMatchTheFileReader) {
  const std::string corpus = std::string(ZENDRY_CORPUS_DIR) + "/tiff";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || !(path.ends_with(".tif") || path.ends_with(".tiff"))) continue;
    SCOPED_TRACE(path);
    auto reader = MakeRef<TiffReader>();
    if (reader->Open(path) != 0) continue;
    Ref<PageImage> page = reader->GetPage(0, 1.0);
    if (!page) continue;
    // The first directory's depth is the first tiffinfo prints.
    const std::string info = Output("tiffinfo " + Quote(path) + " 2>/dev/null");
    const size_t at = info.find("Bits/Sample: ");
    const int bits = at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 13);
    if (bits != 1 && bits != 8) continue;
    DecodedImage out;
    std::string error;
    if (!Decode(ReadBytes(path), &out, &error, int64_t{256} << 20)) {
      ADD_FAILURE() << error;
      continue;
    }
    EXPECT_LE(MaxChannelDifference(Seen(*out.image), Seen(*page)), 1);
    ++compared;
  }
  EXPECT_GT(compared, 10);
}

TEST(NewDecoders, SizesRefusedBeforeDecoding) {
  const FixtureImage image = NoiseImage(64, 64, false, false, 1);
  const std::string dir = ScratchDir();
  ASSERT_EQ(RunShell(kConvert + "-size 64x64 xc:gray -depth 8 " + Quote(dir + "p.tif")), 0);
  const std::vector<std::vector<uint8_t>> files = {LosslessAvif(image), EncodeJxl(image, true),
                                                   ReadBytes(dir + "p.tif")};
  for (const std::vector<uint8_t>& bytes : files) {
    DecodedImage out;
    std::string error;
    EXPECT_FALSE(Decode(bytes, &out, &error, 64 * 64 * 3 - 1));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_FALSE(out.image);
    EXPECT_TRUE(Decode(bytes, &out, &error, 64 * 64 * 4)) << error;
  }
}

TEST(NewDecoders, DamagedFilesFailWithAReason) {
  const FixtureImage image = NoiseImage(40, 30, false, true, 2);
  const std::string dir = ScratchDir();
  ASSERT_EQ(
      RunShell(kConvert + "-size 40x30 xc: +noise Random -compress lzw " + Quote(dir + "p.tif")),
      0);
  const std::vector<std::vector<uint8_t>> files = {LosslessAvif(image), EncodeJxl(image, true),
                                                   ReadBytes(dir + "p.tif")};
  for (const std::vector<uint8_t>& whole : files) {
    for (const size_t keep : {size_t{12}, whole.size() / 2}) {
      const std::vector<uint8_t> cut(whole.begin(), whole.begin() + keep);
      DecodedImage out;
      std::string error;
      if (!Decode(cut, &out, &error)) {
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(out.image);
      }
    }
  }
}

// A plain image file is read by its bytes too: no extension of the kind
// table names these formats, but a misnamed file still opens.
TEST(NewDecoders, PlainFilesOpenByTheirBytes) {
  const FixtureImage image = NoiseImage(9, 5, false, false, 4);
  const std::string dir = ScratchDir();
  ASSERT_EQ(RunShell(kConvert + "-size 9x5 xc: +noise Random -depth 8 " + Quote(dir + "t.tif")), 0);
  const std::vector<std::vector<uint8_t>> files = {LosslessAvif(image), EncodeJxl(image, true),
                                                   ReadBytes(dir + "t.tif")};
  for (const std::vector<uint8_t>& bytes : files) {
    ASSERT_TRUE(WriteBytes(dir + "page.png", bytes));
    auto reader = MakeRef<ImageReader>();
    ASSERT_EQ(reader->Open(dir + "page.png"), 0) << reader->LastError();
    EXPECT_EQ(reader->PageWidth(0), 9);
    EXPECT_EQ(reader->PageHeight(0), 5);
    EXPECT_TRUE(reader->GetPage(0, 1.0));
  }
}

// The signature table, refusals beside the formats; AVIF and HEIF share a
// container and differ only in their brands.
TEST(ImageSignatures, ChooseTheDecoderOrNameTheFormat) {
  using S = std::string;
  const struct {
    std::string bytes;
    ImageFormat format;
    const char* undecoded;  // UndecodedImageFormat's name, or null
    bool signature;         // HasImageSignature
  } cases[] = {
      {S("\xFF\xD8\xFF\xE0", 4), ImageFormat::kJpeg, nullptr, true},
      {S("\x89PNG\r\n\x1A\n", 8), ImageFormat::kPng, nullptr, true},
      {"GIF89a", ImageFormat::kGif, nullptr, true},
      {S("RIFF\0\0\0\0WEBP", 12), ImageFormat::kWebp, nullptr, true},
      {S("BM\0\0\0\0\0\0\0\0\0\0\0\0\x28\0\0\0", 18), ImageFormat::kBmp, nullptr, true},
      // Two letters alone start many a text: a page needs the header size too.
      {"BMW owners' manual", ImageFormat::kBmp, nullptr, false},
      {S("\0\0\0\x1C"
         "ftypavif\0\0\0\0mif1miaf",
         24),
       ImageFormat::kAvif, nullptr, true},
      {S("\0\0\0\x1C"
         "ftypmif1\0\0\0\0mif1avif",
         24),
       ImageFormat::kAvif, nullptr, true},
      {S("\0\0\0\x18"
         "ftypheic\0\0\0\0mif1heic",
         24),
       ImageFormat::kUnknown, "HEIF", true},
      {S("\0\0\0\x18"
         "ftypisom\0\0\0\0isomavc1",
         24),
       ImageFormat::kUnknown, nullptr, false},
      // A brand past the box's own size is not the box's.
      {S("\0\0\0\x10"
         "ftypisom\0\0\0\0avif",
         20),
       ImageFormat::kUnknown, nullptr, false},
      {S("\xFF\x0A", 2), ImageFormat::kJxl, nullptr, true},
      {S("\0\0\0\x0CJXL \r\n\x87\n", 12), ImageFormat::kJxl, nullptr, true},
      {S("II*\0", 4), ImageFormat::kTiff, nullptr, true},
      {S("MM\0*", 4), ImageFormat::kTiff, nullptr, true},
      {S("II+\0", 4), ImageFormat::kTiff, nullptr, true},
      {S("\0\0\0\x0CjP  \r\n\x87\n", 12), ImageFormat::kUnknown, "JPEG 2000", true},
      {S("\xFF\x4F\xFF\x51", 4), ImageFormat::kUnknown, "JPEG 2000", true},
      {S("II\xBC\x01", 4), ImageFormat::kUnknown, "JPEG XR", true},
      {"8BPS\x00\x01", ImageFormat::kUnknown, "Photoshop", true},
      {S("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0\x68\4\0\0\x16\0\0\0", 22), ImageFormat::kUnknown,
       "ICO", true},
      // Four bytes of an icon's header and nothing that follows from them.
      {S("\0\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22), ImageFormat::kUnknown, nullptr,
       false},
      {"qoif", ImageFormat::kUnknown, "QOI", true},
      {"<?xml version=\"1.0\"?><ComicInfo>", ImageFormat::kUnknown, nullptr, false},
      {S("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), ImageFormat::kUnknown, nullptr, false},
      {"", ImageFormat::kUnknown, nullptr, false},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(SniffImageFormat(data, c.bytes.size()), c.format);
    const char* name = UndecodedImageFormat(data, c.bytes.size());
    EXPECT_STREQ(name, c.undecoded);
    EXPECT_EQ(HasImageSignature(data, c.bytes.size()), c.signature);
    if (c.undecoded) {
      DecodedImage out;
      std::string error;
      EXPECT_FALSE(DecodeImage(data, c.bytes.size(), &out, &error));
      EXPECT_EQ(error, std::string(c.undecoded) + " images are not supported");
    }
  }
}

}  // namespace
}  // namespace zendry::test
