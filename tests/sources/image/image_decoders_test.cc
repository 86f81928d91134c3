// The image decoders against independent decoders of the same files:
// ImageMagick for the lossless formats and for our own bitmap files, djpeg
// (the same library, so exactly) for JPEG.
#include "sources/image/image_decoders.h"

#include <gtest/gtest.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cmath>

#include "sources/image/image_reader.h"
#include "tests/sources/image/image_fixture.h"
#include "tests/support/scoped_temp_dir.h"

namespace zendry::test {
namespace {

// Arguments are appended directly, hence the space at the end.
const std::string kConvert = "/usr/bin/convert ";

// Drops the image when decoding fails, so callers need to test only `out.image` and can print
// `error` as the reason.
DecodedImage DecodeFile(const std::string& path, std::string* error) {
  DecodedImage out;
  const std::vector<uint8_t> bytes = ReadBytes(path);
  if (!DecodeImage(bytes.data(), bytes.size(), &out, error)) out.image.reset();
  return out;
}

// Makes `name` in a scratch directory with convert and the given arguments.
std::string Make(const std::string& dir, const std::string& name, const std::string& args) {
  // The two parts are joined as they are, so `dir` has to end in a slash.
  const std::string path = dir + name;
  // The arguments reach the shell unquoted, which is why the cases escape their parentheses and
  // quote their draw commands; only the path is quoted here. A failed command is reported, yet the
  // path is still returned and the test goes on.
  EXPECT_EQ(RunShell(kConvert + args + " " + Quote(path)), 0) << args;
  return path;
}

// One file to make and what its page must look like. The extension in `name` picks the format
// convert writes, and `flatten` asks the reference to composite alpha over white as the decoders
// do.
struct Case {
  const char* name;
  const char* convert_args;
  PageKind kind;
  bool flatten;
  int tolerance;  // largest channel difference allowed against ImageMagick
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing case instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << " (convert " << c.convert_args << ")";
}

// Carries the parameter only; scratch files are made inside the test body, so cases share nothing.
class MagickCase : public ::testing::TestWithParam<Case> {};

// Decodes one generated file and compares it with ImageMagick's reading of the very same file.
// What convert did while writing it, such as reducing colours or lossy coding, therefore affects
// both sides alike.
TEST_P(MagickCase, PixelsMatchImageMagick) {
  const ScopedTempDir scratch;
  const Case& c = GetParam();
  const std::string dir = scratch.Path();
  const std::string path = Make(dir, c.name, c.convert_args);
  std::string error;
  const DecodedImage out = DecodeFile(path, &error);
  ASSERT_TRUE(out.image) << error;
  EXPECT_EQ(out.image->Kind(), c.kind);
  EXPECT_EQ(out.image->Flags(), 0);
  const Picture expected = MagickPicture(path, c.flatten);
  // MagickPicture gives an empty picture when its commands fail, so this stops the test before a
  // comparison with nothing.
  ASSERT_GT(expected.width, 0);
  EXPECT_LE(MaxChannelDifference(Seen(*out.image), expected), c.tolerance);
}

// Noise images keep every format from choosing a palette or grey by itself.
INSTANTIATE_TEST_SUITE_P(
    Formats, MagickCase,
    ::testing::Values(
        Case{"rgb.png", "-size 37x23 xc: +noise Random -depth 8", kKindBgr, false, 0},
        Case{"grey.png", "-size 37x23 xc: +noise Random -colorspace gray -depth 8", kKindGrey,
             false, 0},
        Case{"grey1.png", "-size 37x23 xc: +noise Random -monochrome", kKindGrey, false, 0},
        // ImageMagick truncates 16-bit samples where libpng rounds.
        Case{"rgb16.png", "-size 37x23 gradient:red-blue -depth 16", kKindBgr, false, 1},
        Case{"interlaced.png", "-size 37x23 xc: +noise Random -depth 8 -interlace PNG", kKindBgr,
             false, 0},
        // Interlaced pixels with alpha are composited as each pass brings
        // them; below 5 × 5 some passes are empty.
        Case{"interlaced_alpha.png",
             "-size 37x23 gradient:red-blue \\( -size 37x23 gradient:white-black \\) "
             "-alpha off -compose copy_opacity -composite -interlace PNG",
             kKindBgr, true, 1},
        Case{"interlaced_grey_alpha.png",
             "-size 37x23 gradient:white-black -colorspace gray \\( -size 37x23 "
             "gradient:black-white \\) -alpha off -compose copy_opacity -composite "
             "-interlace PNG",
             kKindGrey, true, 1},
        Case{"interlaced_tiny.png", "-size 3x2 xc: +noise Random -depth 8 -interlace PNG", kKindBgr,
             false, 0},
        // A palette with a fully transparent entry: over white, exactly.
        Case{"palette_trns.png",
             "-size 37x23 xc:red -fill blue -draw 'rectangle 3,3 20,15' -transparent red "
             "-define png:format=png8",
             kKindBgr, true, 0},
        // Partial alpha: both composite over white, rounding may differ by one.
        Case{"alpha.png",
             "-size 37x23 gradient:red-blue \\( -size 37x23 gradient:white-black \\) "
             "-alpha off -compose copy_opacity -composite",
             kKindBgr, true, 1},
        Case{
            "grey_alpha.png",
            "-size 37x23 gradient:white-black -colorspace gray \\( -size 37x23 gradient:black-white"
            " \\) -alpha off -compose copy_opacity -composite",
            kKindGrey, true, 1},
        Case{"still.gif", "-size 37x23 xc: +noise Random -colors 64", kKindBgr, false, 0},
        Case{"transparent.gif",
             "-size 37x23 xc:red -fill green -draw 'circle 18,11 18,2' -transparent red", kKindBgr,
             true, 0},
        Case{"interlaced.gif", "-size 37x23 xc: +noise Random -colors 32 -interlace GIF", kKindBgr,
             false, 0},
        Case{"lossless.webp", "-size 37x23 xc: +noise Random -define webp:lossless=true", kKindBgr,
             false, 0},
        Case{"alpha.webp",
             "-size 37x23 gradient:red-blue \\( -size 37x23 gradient:white-black \\) -alpha off "
             "-compose copy_opacity -composite -define webp:lossless=true",
             kKindBgr, true, 1},
        Case{"lossy.webp", "-size 37x23 gradient:red-blue -quality 60", kKindBgr, false, 0}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "rgb.png" becomes "rgb_png".
      // Keeping the extension also keeps names unique, as with alpha.png and alpha.webp.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == '.') ch = '_';
      }
      return name;
    });

// Red comes first and blue second, so taking the wrong frame or blending the two shows as a large
// difference. The reference is the red source picture, which makes the test independent of how
// ImageMagick reads animations.
TEST(AnimatedImages, FirstFrameIsThePage) {
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  RunShell(kConvert + "-size 9x7 xc:red " + Quote(dir + "r.png"));
  RunShell(kConvert + "-size 9x7 xc:blue " + Quote(dir + "b.png"));
  for (const char* name : {"anim.gif", "anim.webp"}) {
    // The lossless setting keeps the WebP colours exact, so a difference of 0 can be asked for
    // both formats.
    const std::string path = Make(dir, name,
                                  "-delay 10 " + Quote(dir + "r.png") + " " + Quote(dir + "b.png") +
                                      " -define webp:lossless=true");
    std::string error;
    const DecodedImage out = DecodeFile(path, &error);
    ASSERT_TRUE(out.image) << name << ": " << error;
    EXPECT_EQ(MaxChannelDifference(Seen(*out.image), MagickPicture(dir + "r.png")), 0) << name;
  }
}

// A WebP lossless frame of `width` × `height` noise; its alpha a ramp, or
// none (opaque) when `alpha` is false.
std::vector<uint8_t> WebpFrame(int width, int height, bool alpha) {
  std::vector<uint8_t> bgra;
  // The products wrap at 256, so pixel 40 has blue 280 - 256 = 24, and the differing steps keep
  // the channels from moving together. The ramp divides by the full count: for 20 × 14 it runs
  // from 0 to 279 × 255 / 280 = 254, so no pixel in it is fully opaque.
  for (int i = 0; i < width * height; ++i) {
    bgra.insert(bgra.end(), {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13),
                             static_cast<uint8_t>(i * 29),
                             static_cast<uint8_t>(alpha ? i * 255 / (width * height) : 255)});
  }
  // libwebp allocates the output and returns its size, or 0 on failure; the bytes are copied so
  // that the buffer can be freed here.
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessBGRA(bgra.data(), width, height, width * 4, &out);
  std::vector<uint8_t> frame(out, out + size);
  WebPFree(out);
  return frame;
}

// An animation on a 40 × 30 canvas whose first frame covers only part of
// it: the page is that frame alone on white, exactly as libwebp's own
// animation decoder composes the first frame.
TEST(AnimatedImages, FirstFrameInPartOfTheCanvas) {
  // Transparent and opaque first frames are both tried, as the canvas around the frame must turn
  // white in either case.
  for (const bool alpha : {true, false}) {
    SCOPED_TRACE(alpha ? "alpha" : "opaque");
    // The second frame fills the whole canvas, so a page wrongly taken from it would differ beside
    // the first frame too.
    const std::vector<uint8_t> first = WebpFrame(20, 14, alpha), second = WebpFrame(40, 30, false);
    WebPMux* mux = WebPMuxNew();
    ASSERT_EQ(WebPMuxSetCanvasSize(mux, 40, 30), WEBP_MUX_OK);
    // The file's background colour, then a loop count of 0 for endless. The page is expected to be
    // white beside the frame, so this colour must not show through.
    const WebPMuxAnimParams params{0xFF000000u, 0};
    ASSERT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
    for (const auto* frame : {&first, &second}) {
      WebPMuxFrameInfo info{};
      info.bitstream = {frame->data(), frame->size()};
      // The first frame covers columns 10 to 29 and rows 6 to 19. Both offsets are even because
      // WebP stores them halved and cannot hold odd ones.
      info.x_offset = frame == &first ? 10 : 0;
      info.y_offset = frame == &first ? 6 : 0;
      info.duration = 100;
      info.id = WEBP_CHUNK_ANMF;
      info.dispose_method = WEBP_MUX_DISPOSE_NONE;
      info.blend_method = WEBP_MUX_BLEND;
      // The last argument makes the mux copy the frame data rather than point to it.
      ASSERT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
    }
    WebPData file;
    WebPDataInit(&file);
    ASSERT_EQ(WebPMuxAssemble(mux, &file), WEBP_MUX_OK);
    WebPMuxDelete(mux);
    // The assembled file has its own memory, so the mux can go first; this copy then outlives the
    // library's buffer.
    const std::vector<uint8_t> bytes(file.bytes, file.bytes + file.size);
    WebPDataClear(&file);

    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    // This mode gives straight, not premultiplied, alpha, which the compositing formula below
    // depends on.
    options.color_mode = MODE_BGRA;
    // Only a view: the decoder reads from `bytes`, which must stay alive until the decoder is
    // deleted.
    const WebPData whole{bytes.data(), bytes.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&whole, &options);
    ASSERT_TRUE(decoder);
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    // The canvas belongs to the decoder, so the expected pixels are composed before the decoder is
    // deleted.
    ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &canvas, &timestamp));
    Picture expected{40, 30, {}};
    for (int i = 0; i < 40 * 30; ++i) {
      const uint8_t* px = canvas + 4 * i;
      // Composites over white, rounded to nearest: alpha 0 gives (65025 + 127) / 255 = 255, and
      // alpha 255 leaves the colour as it is.
      auto over = [&](uint32_t c) { return (c * px[3] + 255 * (255 - px[3]) + 127) / 255; };
      expected.pixels.push_back(over(px[2]) << 16 | over(px[1]) << 8 | over(px[0]));
    }
    WebPAnimDecoderDelete(decoder);

    std::string error;
    DecodedImage out;
    ASSERT_TRUE(DecodeImage(bytes.data(), bytes.size(), &out, &error)) << error;
    EXPECT_EQ(Seen(*out.image), expected);
    // Checks the reference itself: had it been wrong in the same way as the decoder, the
    // comparison above would still pass.
    EXPECT_EQ(expected.At(0, 0), 0xFFFFFFu);  // beside the frame, white
  }
}

// Covers noise, subsampled chroma, a single grey channel and progressive scans. JPEG is lossy, but
// both sides decode the same file, so equality is asked and not a tolerance.
TEST(JpegDecoder, ColourAndGreyMatchDjpeg) {
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const std::string colour = Make(dir, "c.jpg", "-size 41x29 xc: +noise Random -quality 80");
  const std::string sub =
      Make(dir, "s.jpg", "-size 41x29 gradient:red-blue -sampling-factor 2x2 -quality 70");
  const std::string grey =
      Make(dir, "g.jpg", "-size 41x29 xc: +noise Random -colorspace gray -quality 80");
  const std::string progressive =
      Make(dir, "p.jpg", "-size 41x29 xc: +noise Random -interlace JPEG");
  for (const std::string& path : {colour, sub, grey, progressive}) {
    std::string error;
    const DecodedImage out = DecodeFile(path, &error);
    ASSERT_TRUE(out.image) << path << ": " << error;
    // A grey JPEG must stay a grey page and not be widened to three channels.
    EXPECT_EQ(out.image->Kind(), path == grey ? kKindGrey : kKindBgr) << path;
    EXPECT_EQ(Seen(*out.image), DjpegPicture(path)) << path;
  }
}

TEST(JpegDecoder, CmykBecomesColour) {
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const std::string path = Make(dir, "cmyk.jpg", "-size 41x29 gradient:red-blue -colorspace CMYK");
  std::string error;
  const DecodedImage out = DecodeFile(path, &error);
  ASSERT_TRUE(out.image) << error;
  EXPECT_EQ(out.image->Kind(), kKindBgr);
  // ImageMagick's own CMYK to RGB differs in rounding only.
  const Picture expected = MagickPicture(path);
  // The mean bounds a shift across the whole picture, while the maximum below bounds the error of
  // a single sample.
  EXPECT_LE(MeanChannelDifference(Seen(*out.image), expected), 2.0);
  EXPECT_LE(MaxChannelDifference(Seen(*out.image), expected), 8);
}

// A file to make and the resolution expected from it, in dots per inch across and down.
struct ResolutionCase {
  const char* name;
  const char* args;
  double x, y;
  bool exact = false;  // a whole dpi, not the stored count's near value
};

TEST(Resolution, FromTheFileOr300) {
  const ScopedTempDir scratch;
  // Densities per centimetre are scaled by 2.54: 40 gives 101.6, while 118 gives 299.72 and must
  // be reported as exactly 300. The stripped files, the GIF and the WebP must report the default
  // of 300, even where convert was given a density of 96.
  const ResolutionCase cases[] = {
      {"dpi.jpg", "-density 150x75 -units PixelsPerInch", 150, 75},
      {"cm.jpg", "-density 40 -units PixelsPerCentimeter", 101.6, 101.6},
      // 118 per cm and 11811 per metre are how 300 dpi is stored.
      {"cm300.jpg", "-density 118 -units PixelsPerCentimeter", 300, 300, true},
      {"m300.png", "-density 300 -units PixelsPerInch", 300, 300, true},
      {"m96.png", "-density 96 -units PixelsPerInch", 96, 96, true},
      {"none.jpg", "-strip", 300, 300},
      {"dpi.png", "-density 200 -units PixelsPerInch", 200, 200},
      {"none.png", "-strip", 300, 300},
      {"dpi.bmp", "-density 72 -units PixelsPerInch", 72, 72},
      {"none.gif", "-density 96 -units PixelsPerInch", 300, 300},
      {"none.webp", "-density 96 -units PixelsPerInch", 300, 300},
  };
  const std::string dir = scratch.Path();
  for (const ResolutionCase& c : cases) {
    // Truecolor keeps convert from storing the flat grey square as a grey or palette file.
    const std::string path =
        Make(dir, c.name, std::string("-size 8x8 xc:gray ") + c.args + " -type truecolor");
    std::string error;
    const DecodedImage out = DecodeFile(path, &error);
    ASSERT_TRUE(out.image) << c.name << ": " << error;
    // BMP stores whole pixels per metre; PNG's and JPEG's are made whole dpi.
    EXPECT_NEAR(out.resolution_x, c.x, c.exact ? 0 : 0.05) << c.name;
    // A tolerance of 0 demands the exact value. The 0.05 leaves room for BMP: 72 dpi is stored as
    // 2835 per metre, which reads back as 72.009.
    EXPECT_NEAR(out.resolution_y, c.y, c.exact ? 0 : 0.05) << c.name;
  }
}

// Headers claiming pages beyond the limits are refused from the header, so
// the tests run fast even under the sanitizers.
TEST(DecompressionBombs, ClaimedSizesRefusedBeforeDecoding) {
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  // A small valid file and the edit that makes its header claim a huge page.
  struct Patch {
    const char* name;
    const char* args;
    std::function<void(std::vector<uint8_t>*)> patch;
  };
  // Writes a value high byte first, the order JPEG uses for its sizes.
  auto be16 = [](std::vector<uint8_t>* b, size_t at, uint16_t v) {
    (*b)[at] = static_cast<uint8_t>(v >> 8);
    (*b)[at + 1] = static_cast<uint8_t>(v);
  };
  const Patch patches[] = {
      {"big.png", "-size 8x8 xc:gray",
       [&](std::vector<uint8_t>* b) {  // IHDR width and height (CRC left wrong: ignored)
         // The 8-byte signature and the chunk's length and type come before the width at 16 and
         // the height at 20. Both become 0x000FFFFF, or 1048575.
         for (size_t at : {16u, 20u}) {
           (*b)[at] = 0;
           (*b)[at + 1] = 0x0F;
           (*b)[at + 2] = 0xFF;
           (*b)[at + 3] = 0xFF;
         }
       }},
      {"big.jpg", "-size 8x8 xc:gray -type truecolor -strip",
       [&](std::vector<uint8_t>* b) {  // the SOF0 marker's height and width
         // Starts after the two-byte start marker. Behind FF C0 come two length bytes and the
         // precision, so the height is at offset 5 and the width at 7; the bound of 9 keeps the
         // last write, at offset 8, inside the data.
         for (size_t at = 2; at + 9 < b->size(); ++at) {
           if ((*b)[at] == 0xFF && (*b)[at + 1] == 0xC0) {
             be16(b, at + 5, 65000);
             be16(b, at + 7, 65000);
             break;
           }
         }
       }},
      {"big.gif", "-size 8x8 xc:gray",
       [&](std::vector<uint8_t>* b) {  // logical screen, little-endian
         // Width and height follow the six-byte signature. Both bytes become 0xFF, so each size
         // reads 65535 in either byte order.
         for (size_t at : {6u, 8u}) (*b)[at] = (*b)[at + 1] = 0xFF;
       }},
  };
  for (const Patch& p : patches) {
    const std::string path = Make(dir, p.name, p.args);
    std::vector<uint8_t> bytes = ReadBytes(path);
    p.patch(&bytes);
    DecodedImage out;
    std::string error;
    EXPECT_FALSE(DecodeImage(bytes.data(), bytes.size(), &out, &error)) << p.name;
    // The wording matters: a failure for another reason, such as damaged data, would not show that
    // the size limit was applied.
    EXPECT_NE(error.find("too large"), std::string::npos) << p.name << ": " << error;
    EXPECT_FALSE(out.image);
  }
}

TEST(DecodeImage, UnknownAndDamagedDataFailWithAReason) {
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const std::string png = Make(dir, "cut.png", "-size 30x30 xc: +noise Random");
  const std::string jpg = Make(dir, "cut.jpg", "-size 30x30 xc: +noise Random");
  // Half of the file keeps the PNG signature and header but loses pixel data, so the format is
  // recognised and decoding must still fail.
  std::vector<uint8_t> cut_png = ReadBytes(png);
  cut_png.resize(cut_png.size() / 2);
  std::vector<uint8_t> cut_jpg = ReadBytes(jpg);
  cut_jpg.resize(cut_jpg.size() * 2 / 3);
  const std::vector<uint8_t> junk = {'h', 'e', 'l', 'l', 'o'};
  // An empty vector may hand over a null pointer along with size 0, which must give an error like
  // other bad input.
  const std::vector<uint8_t> empty;
  // The size field of 4 covers just the "WEBP" tag, so this has a valid signature and no image
  // chunk behind it.
  const std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'};
  const std::vector<const std::vector<uint8_t>*> inputs = {&cut_png, &junk, &empty, &riff};
  for (const std::vector<uint8_t>* bytes : inputs) {
    DecodedImage out;
    std::string error;
    EXPECT_FALSE(DecodeImage(bytes->data(), bytes->size(), &out, &error));
    EXPECT_FALSE(error.empty());
  }
  // A JPEG cut short keeps the rows that arrived, as viewers show it.
  DecodedImage out;
  std::string error;
  EXPECT_TRUE(DecodeImage(cut_jpg.data(), cut_jpg.size(), &out, &error)) << error;
}

TEST(ImageReader, OnePageFromAPlainImage) {
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const std::string path = Make(dir, "page.png",
                                "-size 21x13 xc: +noise Random -depth 8 -density 150 "
                                "-units PixelsPerInch");
  // The bytes tell the format, whatever the name says.
  ASSERT_EQ(RunShell("cp " + Quote(path) + " " + Quote(dir + "page.jpg")), 0);
  // Opens a PNG under a .jpg name, then checks the page's size, resolution and pixels through the
  // reader.
  auto reader = MakeRef<ImageReader>();
  ASSERT_EQ(reader->Open(dir + "page.jpg"), 0) << reader->LastError();
  EXPECT_EQ(reader->PageCount(), 1);
  EXPECT_EQ(reader->PageWidth(0), 21);
  EXPECT_EQ(reader->PageHeight(0), 13);
  EXPECT_NEAR(reader->ResolutionX(0), 150, 0.05);
  // Page numbers start at 0, so 1 is past the end: its width is 0 and its image null.
  EXPECT_EQ(reader->PageWidth(1), 0);
  EXPECT_FALSE(reader->GetPage(1, 1.0));
  Ref<PageImage> first = reader->GetPage(0, 1.0);
  ASSERT_TRUE(first);
  const Picture expected = MagickPicture(path);
  EXPECT_EQ(Seen(*first), expected);
  // The caller owns what it got: changing it leaves the next copy intact.
  first->Row(0)[0] ^= 0xFF;
  Ref<PageImage> again = reader->GetPage(0, 1.0);
  ASSERT_TRUE(again);
  // A second call must give a new image, with pixels untouched by the change made to the first.
  EXPECT_NE(first.get(), again.get());
  EXPECT_EQ(Seen(*again), expected);
}

// Open reads the header alone: a file damaged further in opens with the
// header's size, and only its image fails, with the decoder's reason.
TEST(ImageReader, DamageBeyondTheHeaderFailsThePage) {
  // Opening and decoding fail separately here: Open returns 0 and the size is known, then GetPage
  // returns null and sets LastError.
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  const std::string png = Make(dir, "page.png", "-size 40x30 xc: +noise Random -depth 8");
  std::vector<uint8_t> bytes = ReadBytes(png);
  bytes.resize(bytes.size() / 2);  // within the pixel data
  ASSERT_TRUE(WriteBytes(dir + "cut.png", bytes));
  auto reader = MakeRef<ImageReader>();
  ASSERT_EQ(reader->Open(dir + "cut.png"), 0) << reader->LastError();
  EXPECT_EQ(reader->PageWidth(0), 40);
  EXPECT_EQ(reader->PageHeight(0), 30);
  EXPECT_FALSE(reader->GetPage(0, 1.0));
  // A search from the end limited to position 0 finds the text only at the start, so this checks a
  // prefix.
  EXPECT_EQ(reader->LastError().rfind("PNG: ", 0), 0u) << reader->LastError();
}

// Covers refusal by extension, by a missing file and by unknown content, each with its own
// message.
TEST(ImageReader, RefusesWhatItCannotRead) {
  const ScopedTempDir scratch;
  const std::string dir = scratch.Path();
  Make(dir, "icon.ico", "-size 16x16 xc:red");
  ASSERT_TRUE(WriteBytes(dir + "text.bmp", {'n', 'o', 't'}));
  struct Refusal {
    std::string path;
    const char* reason;
  };
  // The emf, WMF and psd files are not created, so their messages show that the extension is
  // judged before the file is opened. The text file has an accepted extension and fails on its
  // content.
  const Refusal refusals[] = {
      {dir + "icon.ico", "ico files are not supported"},
      {dir + "x.emf", "emf files are not supported"},
      {dir + "x.WMF", "wmf files are not supported"},
      {dir + "x.psd", "psd files are not supported"},
      {dir + "missing.png", "cannot open file"},
      {dir + "text.bmp", "unknown image format"},
  };
  for (const Refusal& r : refusals) {
    auto reader = MakeRef<ImageReader>();
    EXPECT_NE(reader->Open(r.path), 0) << r.path;
    EXPECT_NE(reader->LastError().find(r.reason), std::string::npos)
        << r.path << ": " << reader->LastError();
    // After a failed Open the reader must behave as one with no pages.
    EXPECT_EQ(reader->PageCount(), 0);
    EXPECT_FALSE(reader->GetPage(0, 1.0));
  }
}

}  // namespace
}  // namespace zendry::test
