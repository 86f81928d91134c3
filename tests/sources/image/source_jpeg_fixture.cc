/*
 * Makes nine sample files with shell tools and states, for each, whether its JPEG bytes may be
 * handed on and what picture its page shows. The case table, the file maker and the expected
 * picture are tied together only by file names, so a renamed file has to be followed through all
 * of them. The files must be made before a picture is asked for, since that decodes the file at
 * the given path.
 */
#include "tests/sources/image/source_jpeg_fixture.h"

#include <gtest/gtest.h>

#include "tests/sources/image/codec_fixture.h"
#include "tests/sources/image/image_fixture.h"

namespace zendry::test {
namespace {

const std::string kConvert = "/usr/bin/convert ";

}  // namespace

// Needs at least the two SOI bytes. The length 0x22 counts itself but not the marker: 2 + 6 for
// the Exif name + 8 TIFF header + 2 count + 12 entry + 4 next offset = 34. The SHORT value sits in
// the first two of its four bytes.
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

const SourceJpegCase kSourceJpegCases[9] = {
    {"baseline.jpg", true, 3, false},    {"progressive.jpg", true, 3, false},
    {"grey.jpg", true, 1, false},        {"cmyk.jpg", true, 4, true},
    {"exif1.jpg", true, 3, false},       {"exif6.jpg", false, 0, false},
    {"arithmetic.jpg", false, 0, false}, {"cut.jpg", false, 0, false},
    {"page.png", false, 0, false},
};

void MakeSourceJpegFiles(const std::string& dir) {
  auto convert = [&](const std::string& args, const std::string& name) {
    ASSERT_EQ(RunShell(kConvert + args + " " + Quote(dir + name)), 0) << name;
  };
  const std::string noise = "-size 41x29 xc: +noise Random ";
  convert(noise + "-density 150 -units PixelsPerInch -quality 85", "baseline.jpg");
  convert(noise + "-interlace JPEG", "progressive.jpg");
  convert(noise + "-colorspace gray", "grey.jpg");
  convert("-size 41x29 gradient:red-blue -colorspace CMYK", "cmyk.jpg");
  convert(noise + "-depth 8", "page.png");
  // Recodes the pixels of baseline.jpg, which therefore has to exist by now.
  ASSERT_EQ(RunShell("djpeg -pnm " + Quote(dir + "baseline.jpg") + " | cjpeg -arithmetic > " +
                     Quote(dir + "arithmetic.jpg")),
            0);
  const std::vector<uint8_t> baseline = ReadBytes(dir + "baseline.jpg");
  ASSERT_TRUE(WriteBytes(dir + "exif1.jpg", WithExifOrientation(baseline, 1)));
  ASSERT_TRUE(WriteBytes(dir + "exif6.jpg", WithExifOrientation(baseline, 6)));
  // Two thirds keep the headers and part of the scan, so the page still opens and decodes although
  // its stream may not pass.
  const std::vector<uint8_t> cut(baseline.begin(), baseline.begin() + baseline.size() * 2 / 3);
  ASSERT_TRUE(WriteBytes(dir + "cut.jpg", cut));
}

Picture ExpectedSourceJpegPicture(const std::string& path) {
  if (path.ends_with(".png")) return MagickPicture(path);
  // djpeg gives the pixels as stored, so the turn is applied here; exif1.jpg is upright and needs
  // none.
  return path.ends_with("exif6.jpg") ? Oriented(DjpegPicture(path), 6) : DjpegPicture(path);
}

}  // namespace zendry::test
