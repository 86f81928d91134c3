/*
 * Supplies the image tests with file helpers, reference pictures and hand-built bitmap files. The
 * references come from running ImageMagick or djpeg and turning their raw output into a Picture,
 * which stays empty when a command fails or gives the wrong amount of data. Bitmap files are
 * assembled byte by byte, with PackRows producing the pixel data that goes into a BmpFixture for
 * BuildBmp.
 */
#include "tests/sources/image/image_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zendry::test {

// A failed open leaves the stream in a failed state, so the write does nothing and the result is
// false.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A file that cannot be opened reads as an empty vector, the same as an empty file.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// The data must match the size exactly, as 37 × 23 × 3 = 2553 bytes does; otherwise the picture
// stays empty.
Picture FromRgb(int32_t width, int32_t height, const std::string& rgb, int channels) {
  Picture p;
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height * channels) {
    return p;
  }
  p.width = width;
  p.height = height;
  p.pixels.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    // Read as unsigned bytes, since a plain char may be signed and 0xFF would then spread into the
    // higher channels.
    const auto* px = reinterpret_cast<const uint8_t*>(rgb.data()) + i * channels;
    p.pixels[i] = channels == 1 ? px[0] * 0x010101u
                                : (uint32_t{px[0]} << 16) | (uint32_t{px[1]} << 8) | px[2];
  }
  return p;
}

}  // namespace

Picture MagickPicture(const std::string& path, bool flatten) {
  // The index picks the first frame, and quoting it with the path keeps the shell from treating
  // the brackets as a pattern.
  const std::string first = Quote(path + "[0]");
  std::istringstream size(Output("identify -format '%w %h' " + first + " 2>/dev/null"));
  // If identify prints nothing, these end as 0 and FromRgb returns an empty picture.
  int32_t w = 0, h = 0;
  size >> w >> h;
  const std::string rgb =
      Output("/usr/bin/convert " + first + (flatten ? " -background white -alpha remove" : "") +
             " -depth 8 rgb:- 2>/dev/null");
  return FromRgb(w, h, rgb, 3);
}

Picture DjpegPicture(const std::string& path) {
  const std::string pnm = Output("djpeg -pnm " + Quote(path) + " 2>/dev/null");
  // P5/P6 header: magic, width, height, maxval, one white-space byte.
  std::istringstream header(pnm);
  std::string magic;
  int32_t w = 0, h = 0, maxval = 0;
  header >> magic >> w >> h >> maxval;
  // The position is just behind maxval and one more byte is skipped: "P6 41 29 255" takes 12
  // characters, so pixels start at 13. On a failed stream the position is -1, which the next check
  // catches.
  const auto at = static_cast<size_t>(header.tellg()) + 1;
  if (!header || at > pnm.size()) return {};
  return FromRgb(w, h, pnm.substr(at), magic == "P5" ? 1 : 3);
}

namespace {

// Little-endian, as BMP requires; Put32 of 0x12345678 gives 78 56 34 12.
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

std::vector<uint8_t> BuildBmp(const BmpFixture& s) {
  std::vector<uint8_t> info;
  // The 12-byte header has 16-bit sizes, no compression field and three-byte palette entries.
  const bool core = s.header_size == 12;
  if (core) {
    Put16(&info, static_cast<uint32_t>(s.width));
    Put16(&info, static_cast<uint32_t>(s.height));
    Put16(&info, 1);
    Put16(&info, s.bpp);
  } else {
    Put32(&info, static_cast<uint32_t>(s.width));
    // A negative height keeps its bits in the cast; in BMP it means that rows run from the top
    // down.
    Put32(&info, static_cast<uint32_t>(s.height));
    Put16(&info, 1);
    Put16(&info, s.bpp);
    Put32(&info, s.compression);
    Put32(&info, static_cast<uint32_t>(s.data.size()));
    Put32(&info, static_cast<uint32_t>(s.ppm_x));
    Put32(&info, static_cast<uint32_t>(s.ppm_y));
    Put32(&info, static_cast<uint32_t>(s.palette.size()));
    Put32(&info, 0);
    // Later headers carry the masks (and more) inside; the short one is
    // followed by them.
    for (uint32_t m : s.masks) Put32(&info, m);
    while (info.size() + 4 < s.header_size) info.push_back(0);
  }
  std::vector<uint8_t> file = {'B', 'M'};
  // The size field's own 4 bytes are not in `info`. With a 40-byte header, three masks make this
  // 52, so the pixel offset counts them although the size field still says 40.
  const uint32_t header_bytes = 4 + static_cast<uint32_t>(info.size());
  const uint32_t palette_bytes = static_cast<uint32_t>(s.palette.size()) * (core ? 3 : 4);
  const uint32_t data_at = 14 + header_bytes + palette_bytes;
  Put32(&file, data_at + static_cast<uint32_t>(s.data.size()));
  Put32(&file, 0);
  Put32(&file, data_at);
  Put32(&file, s.header_size == 40 ? 40 : (core ? 12 : header_bytes));
  file.insert(file.end(), info.begin(), info.end());
  // Entries are 0xRRGGBB and stored blue first, with a zero fourth byte except under the 12-byte
  // header.
  for (uint32_t c : s.palette) {
    file.push_back(static_cast<uint8_t>(c));
    file.push_back(static_cast<uint8_t>(c >> 8));
    file.push_back(static_cast<uint8_t>(c >> 16));
    if (!core) file.push_back(0);
  }
  file.insert(file.end(), s.data.begin(), s.data.end());
  return file;
}

std::vector<uint8_t> PackRows(int32_t width, int32_t rows, int bpp,
                              const std::function<uint32_t(int32_t, int32_t)>& value) {
  // Rows are padded to four bytes: 3 pixels of 24 bits take 9 bytes and fill 12.
  const size_t row_bytes = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
  std::vector<uint8_t> out(row_bytes * rows, 0);
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = out.data() + row_bytes * r;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = value(x, r);
      switch (bpp) {
        case 1:
        case 2:
        case 4:
        case 8: {
          const size_t bit = static_cast<size_t>(x) * bpp;
          // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
          // 0. Values must fit in `bpp` bits, or they would spill into a neighbour.
          row[bit / 8] |= static_cast<uint8_t>(v << (8 - bpp - bit % 8));
          break;
        }
        case 16:
          row[x * 2] = static_cast<uint8_t>(v);
          row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
          break;
        case 24:
          row[x * 3] = static_cast<uint8_t>(v);
          row[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
          row[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
          break;
        default:
          for (int k = 0; k < 4; ++k) row[x * 4 + k] = static_cast<uint8_t>(v >> (8 * k));
      }
    }
  }
  return out;
}

}  // namespace zendry::test
