// ProbeImage against DecodeImage: the readers give a page's size and
// resolution from the probe and decode later, so for every format the probe
// must say exactly what the decoder gives (turned sizes and resolutions
// included), and refuse what the decoder refuses from the header.
#include <gtest/gtest.h>

#include "sources/image/image_decoders.h"
#include "tests/sources/image/codec_fixture.h"
#include "tests/sources/image/image_fixture.h"

namespace zendry::test {
namespace {

const std::string kConvert = "/usr/bin/convert ";

// Writes the picture to dir + name, where the extension picks the format, and gives its bytes
// back. The file stays there, which later steps rely on: tiffset edits t.tif in place and the
// animation is built from r.png and b.png. A failed run is recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::vector<uint8_t> Magick(const std::string& dir, const std::string& name,
                            const std::string& args) {
  EXPECT_EQ(RunShell(kConvert + args + " " + Quote(dir + name)), 0) << args;
  return ReadBytes(dir + name);
}

// The two resolutions differ, so a probe that swaps the axes shows: 5906 × 0.0254 is about 150 dpi
// and 2953 × 0.0254 about 75.
std::vector<uint8_t> RleBitmap() {
  BmpFixture f;
  f.width = 9;
  f.height = 3;
  f.bpp = 8;
  f.compression = 1;
  f.palette = {0xFF0000, 0x00FF00};
  f.ppm_x = 5906;  // 150 dpi
  f.ppm_y = 2953;
  // Each row is a run of nine pixels of palette index 1, then the end-of-line code 0, 0.
  for (int row = 0; row < 3; ++row) f.data.insert(f.data.end(), {9, 1, 0, 0});
  // The end-of-bitmap code, after all three rows.
  f.data.insert(f.data.end(), {0, 1});
  return BuildBmp(f);
}

TEST(ProbeImage, SaysWhatTheDecoderGives) {
  const std::string dir = ScratchDir();
  const FixtureImage noise = NoiseImage(7, 5, false, true, 3);
  std::vector<uint8_t> tiff = Magick(dir, "t.tif",
                                     "-size 7x5 xc: +noise Random -depth 8 -density 150x75 "
                                     "-units PixelsPerInch");
  // Tag 274 is Orientation and 6 a quarter turn, so the stored 7x5 must be reported as 5x7. The
  // tag is changed in the file, so the bytes are read again afterwards.
  ASSERT_EQ(RunShell("tiffset -s 274 6 " + Quote(dir + "t.tif")), 0);
  tiff = ReadBytes(dir + "t.tif");
  const std::vector<uint8_t> png =
      Magick(dir, "p.png",
             "-size 37x23 gradient:red-blue \\( -size 37x23 gradient:white-black \\) -alpha off "
             "-compose copy_opacity -composite -interlace PNG -density 150 -units PixelsPerInch");
  // The signature (8 bytes), the chunk's length and type (8) and the IHDR data (13) make 29, so 30
  // bytes end inside the header's checksum.
  const std::vector<uint8_t> cut_png(png.begin(), png.begin() + 30);
  std::vector<uint8_t> cut_bmp = Magick(dir, "c.bmp", "-size 30x20 xc: +noise Random");
  // Only the end of the pixel data goes; the headers still give 30x20, yet the probe has to refuse
  // the file as the decoder does.
  cut_bmp.resize(cut_bmp.size() - 10);
  const std::vector<uint8_t> gif = Magick(dir, "g.gif", "-size 20x10 xc:red -page 30x25+4+3");
  // Six bytes of signature and seven of screen descriptor: a screen size is declared, but no frame
  // follows.
  const std::vector<uint8_t> no_image_gif(gif.begin(), gif.begin() + 13);
  const std::vector<uint8_t> webp =
      Magick(dir, "a.webp",
             "-size 17x9 gradient:red-blue \\( -size 17x9 gradient:white-black \\) -alpha off "
             "-compose copy_opacity -composite -define webp:lossless=true");
  std::vector<uint8_t> cut_webp = webp;
  // The RIFF size in the header now promises eight bytes more than there are.
  cut_webp.resize(webp.size() - 8);
  Magick(dir, "r.png", "-size 9x7 xc:red");
  Magick(dir, "b.png", "-size 9x7 xc:blue");
  const std::vector<uint8_t> anim =
      Magick(dir, "anim.webp",
             "-delay 10 " + Quote(dir + "r.png") + " " + Quote(dir + "b.png") +
                 " -define webp:lossless=true");
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t width;  // 0 when both refuse it
    int32_t height;
  } cases[] = {
      {"interlaced PNG with alpha", png, 37, 23},
      {"PNG cut in its header", cut_png, 0, 0},
      {"GIF larger screen than frame", gif, 30, 25},
      {"GIF without an image", no_image_gif, 0, 0},
      {"WebP with alpha", webp, 17, 9},
      {"WebP cut short", cut_webp, 0, 0},
      {"animated WebP", anim, 9, 7},
      {"RLE bitmap", RleBitmap(), 9, 3},
      {"bitmap cut short", cut_bmp, 0, 0},
      {"AVIF turned a quarter", LosslessAvif(noise, 1), 5, 7},
      {"JPEG XL turned", EncodeJxl(noise, true, 6), 5, 7},
      {"TIFF turned", tiff, 5, 7},
      {"not an image", {'h', 'e', 'l', 'l', 'o'}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageInfo info;
    DecodedImage decoded;
    std::string probe_error, decode_error;
    const bool probed = ProbeImage(c.bytes.data(), c.bytes.size(), &info, &probe_error);
    const bool ok = DecodeImage(c.bytes.data(), c.bytes.size(), &decoded, &decode_error);
    // A width of 0 in the table stands for a refusal.
    EXPECT_EQ(probed, c.width > 0) << probe_error;
    // Compared with the probe, not the table, so a disagreement between the two is reported as
    // such.
    EXPECT_EQ(ok, probed) << decode_error;
    if (!probed) {
      EXPECT_FALSE(probe_error.empty());
      continue;
    }
    // Stops before decoded.image is used when the probe accepted what the decoder refused.
    ASSERT_TRUE(ok);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(decoded.image->Width(), info.width);
    EXPECT_EQ(decoded.image->Height(), info.height);
    // The table holds no resolutions: the two must agree exactly, with no tolerance.
    EXPECT_EQ(decoded.resolution_x, info.resolution_x);
    EXPECT_EQ(decoded.resolution_y, info.resolution_y);
  }
}

}  // namespace
}  // namespace zendry::test
