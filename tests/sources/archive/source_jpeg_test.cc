// JPEG pages handed on unchanged: the archive and plain-image readers give
// an entry's or file's exact bytes when the stream may pass into a PDF, and
// refuse (leaving GetPage to decode) PNG pages, damaged, EXIF-rotated and
// arithmetic-coded streams. The page's size and resolution stay those of
// its decoding either way, and a decoded page shows its EXIF orientation.
#include <gtest/gtest.h>

#include <filesystem>

#include "sources/archive/archive_reader.h"
#include "sources/image/image_decoders.h"
#include "sources/image/image_reader.h"
#include "tests/sources/archive/codec_fixture.h"
#include "tests/sources/archive/image_fixture.h"

namespace zendry::test {
namespace {

const std::string kConvert = "/usr/bin/convert ";

// `jpeg` with an APP1 Exif segment right after SOI whose IFD0 holds one
// Orientation entry (big-endian TIFF layout).
std::vector<uint8_t> WithExifOrientation(const std::vector<uint8_t>& jpeg, uint8_t orientation) {
  const std::vector<uint8_t> exif = {
      0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,                  // APP1, 34 bytes
      'M',  'M',  0x00, 0x2A, 0,   0,   0,   8,                          // TIFF header
      0,    1,                                                           // one entry
      0x01, 0x12, 0x00, 0x03, 0,   0,   0,   1,   0, orientation, 0, 0,  // Orientation, SHORT
      0,    0,    0,    0};                                              // no next IFD
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

struct Case {
  const char* name;
  bool passes;
  int32_t components;  // when it passes
  bool inverted;
};

const Case kCases[] = {
    {"baseline.jpg", true, 3, false},    {"progressive.jpg", true, 3, false},
    {"grey.jpg", true, 1, false},        {"cmyk.jpg", true, 4, true},
    {"exif1.jpg", true, 3, false},       {"exif6.jpg", false, 0, false},
    {"arithmetic.jpg", false, 0, false}, {"cut.jpg", false, 0, false},
    {"page.png", false, 0, false},
};

// The files of kCases in `dir`.
void MakeFiles(const std::string& dir) {
  auto convert = [&](const std::string& args, const std::string& name) {
    ASSERT_EQ(RunShell(kConvert + args + " " + Quote(dir + name)), 0) << name;
  };
  const std::string noise = "-size 41x29 xc: +noise Random ";
  convert(noise + "-density 150 -units PixelsPerInch -quality 85", "baseline.jpg");
  convert(noise + "-interlace JPEG", "progressive.jpg");
  convert(noise + "-colorspace gray", "grey.jpg");
  convert("-size 41x29 gradient:red-blue -colorspace CMYK", "cmyk.jpg");
  convert(noise + "-depth 8", "page.png");
  ASSERT_EQ(RunShell("djpeg -pnm " + Quote(dir + "baseline.jpg") + " | cjpeg -arithmetic > " +
                     Quote(dir + "arithmetic.jpg")),
            0);
  const std::vector<uint8_t> baseline = ReadBytes(dir + "baseline.jpg");
  ASSERT_TRUE(WriteBytes(dir + "exif1.jpg", WithExifOrientation(baseline, 1)));
  ASSERT_TRUE(WriteBytes(dir + "exif6.jpg", WithExifOrientation(baseline, 6)));
  const std::vector<uint8_t> cut(baseline.begin(), baseline.begin() + baseline.size() * 2 / 3);
  ASSERT_TRUE(WriteBytes(dir + "cut.jpg", cut));
}

// What the page must decode to whether or not its stream was handed on.
Picture Expected(const std::string& path) {
  if (path.ends_with(".png")) return MagickPicture(path);
  return path.ends_with("exif6.jpg") ? Oriented(DjpegPicture(path), 6) : DjpegPicture(path);
}

TEST(SourceJpeg, ArchiveEntriesPassUnchangedOrNotAtAll) {
  const std::string dir = ScratchDir();
  const std::string in = dir + "in/";
  std::filesystem::create_directories(in);
  MakeFiles(in);
  ASSERT_EQ(RunShell("cd " + Quote(in) + " && bsdtar --format zip -cf ../book.cbz *"), 0);
  // Asked first for the size, as the converter does, and without it.
  for (const bool size_first : {true, false}) {
    SCOPED_TRACE(size_first ? "size first" : "stream first");
    auto reader = MakeRef<ArchiveReader>();
    ASSERT_EQ(reader->Open(dir + "book.cbz"), 0) << reader->LastError();
    ASSERT_EQ(reader->PageCount(), static_cast<int32_t>(std::size(kCases)));
    for (int32_t i = 0; i < reader->PageCount(); ++i) {
      const std::string name = reader->PageName(i);
      const Case* c = nullptr;
      for (const Case& k : kCases) c = name == k.name ? &k : c;
      ASSERT_TRUE(c) << name;
      SCOPED_TRACE(name);
      const int32_t width = size_first ? reader->PageWidth(i) : 0;
      SourceJpeg jpeg;
      ASSERT_EQ(reader->GetSourceJpeg(i, &jpeg), c->passes) << reader->LastError();
      const bool turned = name == "exif6.jpg";
      EXPECT_EQ(reader->PageWidth(i), turned ? 29 : 41);
      EXPECT_EQ(reader->PageHeight(i), turned ? 41 : 29);
      if (size_first) {
        EXPECT_EQ(width, turned ? 29 : 41);
      }
      if (c->passes) {
        ASSERT_TRUE(jpeg.data);
        const std::string entry = Output("bsdtar -xOf " + Quote(dir + "book.cbz") + " " + name);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(jpeg.data->Data()), jpeg.data->Size()),
                  entry);
        EXPECT_EQ(jpeg.width, 41);
        EXPECT_EQ(jpeg.height, 29);
        EXPECT_EQ(jpeg.components, c->components);
        EXPECT_EQ(jpeg.inverted, c->inverted);
      } else {
        EXPECT_FALSE(jpeg.data);
      }
      // The page still decodes, to the same picture either way.
      Ref<PageImage> image = reader->GetPage(i, 1.0);
      ASSERT_TRUE(image) << reader->LastError();
      EXPECT_EQ(Seen(*image), Expected(in + name));
    }
  }
}

TEST(SourceJpeg, PlainFilesPassUnchangedOrNotAtAll) {
  const std::string dir = ScratchDir();
  MakeFiles(dir);
  for (const Case& c : kCases) {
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
      EXPECT_EQ(Seen(*image), Expected(path));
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
