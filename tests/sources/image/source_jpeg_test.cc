// JPEG pages handed on unchanged: the plain-image reader gives a file's
// exact bytes when the stream may pass into a PDF, and refuses (leaving
// GetPage to decode) PNG pages, damaged, EXIF-rotated and arithmetic-coded
// streams. The page's size and resolution stay those of its decoding either
// way, and a decoded page shows its EXIF orientation.
#include <gtest/gtest.h>

#include "sources/image/image_decoders.h"
#include "sources/image/image_reader.h"
#include "tests/sources/image/codec_fixture.h"
#include "tests/sources/image/image_fixture.h"
#include "tests/sources/image/source_jpeg_fixture.h"

namespace zendry::test {
namespace {

const std::string kConvert = "/usr/bin/convert ";

TEST(SourceJpeg, PlainFilesPassUnchangedOrNotAtAll) {
  const std::string dir = ScratchDir();
  MakeSourceJpegFiles(dir);
  for (const SourceJpegCase& c : kSourceJpegCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name;
    auto reader = MakeRef<ImageReader>();
    ASSERT_EQ(reader->Open(path), 0) << reader->LastError();
    SourceJpeg jpeg;
    ASSERT_EQ(reader->GetSourceJpeg(0, &jpeg), c.passes);
    SourceJpeg none;
    EXPECT_FALSE(reader->GetSourceJpeg(1, &none));
    // Size and resolution as the decoder gives them.
    const std::vector<uint8_t> bytes = ReadBytes(path);
    DecodedImage decoded;
    std::string error;
    ASSERT_TRUE(DecodeImage(bytes.data(), bytes.size(), &decoded, &error)) << error;
    EXPECT_EQ(reader->PageWidth(0), decoded.image->Width());
    EXPECT_EQ(reader->PageHeight(0), decoded.image->Height());
    EXPECT_EQ(reader->ResolutionX(0), decoded.resolution_x);
    EXPECT_EQ(reader->ResolutionY(0), decoded.resolution_y);
    if (path.ends_with("baseline.jpg")) {
      EXPECT_NEAR(reader->ResolutionX(0), 150, 0.01);
    }
    if (c.passes) {
      ASSERT_TRUE(jpeg.data);
      EXPECT_EQ(std::vector<uint8_t>(jpeg.data->Data(), jpeg.data->Data() + jpeg.data->Size()),
                bytes);
      EXPECT_EQ(jpeg.components, c.components);
      EXPECT_EQ(jpeg.inverted, c.inverted);
    }
    for (int round = 0; round < 2; ++round) {
      Ref<PageImage> image = reader->GetPage(0, 1.0);
      ASSERT_TRUE(image) << reader->LastError();
      EXPECT_EQ(Seen(*image), ExpectedSourceJpegPicture(path));
    }
  }
}

// Every EXIF orientation, colour and grey: the decoded page is the stored
// picture turned as the tag says, by the fixtures' own table. Tall enough
// that the rows reach the page in several bands.
TEST(SourceJpeg, DecodedPagesShowTheirExifOrientation) {
  const std::string dir = ScratchDir();
  for (const char* kind : {"colour", "grey"}) {
    const std::string plain = dir + kind + ".jpg";
    ASSERT_EQ(RunShell(kConvert +
                       "-size 23x75 xc: +noise Random -density 120x60 -units "
                       "PixelsPerInch " +
                       (std::string(kind) == "grey" ? "-colorspace gray " : "") + Quote(plain)),
              0);
    const std::vector<uint8_t> bytes = ReadBytes(plain);
    const Picture stored = DjpegPicture(plain);
    for (uint8_t orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(kind) + " orientation " + std::to_string(orientation));
      const std::vector<uint8_t> jpeg = WithExifOrientation(bytes, orientation);
      DecodedImage out;
      std::string error;
      ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), &out, &error)) << error;
      EXPECT_EQ(Seen(*out.image), Oriented(stored, orientation));
      const bool turned = orientation >= 5;
      EXPECT_EQ(out.resolution_x, turned ? 60 : 120);
      EXPECT_EQ(out.resolution_y, turned ? 120 : 60);
      ImageInfo info;
      ASSERT_TRUE(ProbeJpeg(jpeg.data(), jpeg.size(), &info, &error)) << error;
      EXPECT_EQ(info.width, out.image->Width());
      EXPECT_EQ(info.height, out.image->Height());
      EXPECT_EQ(info.resolution_x, out.resolution_x);
    }
  }
}

}  // namespace
}  // namespace zendry::test
