/*
 * Builds PCX and DCX files as byte strings and reads files back through ImageMagick, which gives
 * tests a second opinion on the pixels. A page is packed line by line into zeroed planes,
 * run-length coded if asked, and followed by its palette; finished pages can then be joined behind
 * a DCX offset table. Fixture values are not checked here: the pixels must hold width × height
 * entries, row by row.
 */
#include "tests/sources/pcx/pcx_test_util.h"

#include <cstdio>

namespace zendry::test {

namespace {

void Put16(std::string* out, size_t at, uint16_t v) {
  (*out)[at] = static_cast<char>(v & 0xFF);
  (*out)[at + 1] = static_cast<char>(v >> 8);
}

void PutRle(std::string* out, const std::string& raw) {
  for (size_t i = 0; i < raw.size();) {
    size_t n = 1;
    while (i + n < raw.size() && n < 63 && raw[i + n] == raw[i]) ++n;
    const auto b = static_cast<uint8_t>(raw[i]);
    // Bytes from 0xC0 up would read as a count, so even a single one needs a count before it: 0xC5
    // alone becomes C1 C5, while 0x45 stays one byte. The count has six bits, hence runs of at
    // most 63.
    if (n > 1 || (b & 0xC0) == 0xC0) out->push_back(static_cast<char>(0xC0 | n));
    out->push_back(static_cast<char>(b));
    i += n;
  }
}

}  // namespace

std::string MakePcx(const PcxFixture& s) {
  std::string out(128, '\0');
  out[0] = 10;
  out[1] = static_cast<char>(s.version);
  out[2] = s.rle ? 1 : 0;
  out[3] = static_cast<char>(s.bits);
  Put16(&out, 8, static_cast<uint16_t>(s.width - 1));
  Put16(&out, 10, static_cast<uint16_t>(s.height - 1));
  Put16(&out, 12, s.dpi_x);
  Put16(&out, 14, s.dpi_y);
  for (size_t i = 0; i < s.palette16.size() && i < 48; ++i) out[16 + i] = s.palette16[i];
  out[65] = static_cast<char>(s.planes);
  const int needed = (s.width * s.bits + 7) / 8;
  const int bpl = needed + s.extra_line_bytes;
  Put16(&out, 66, static_cast<uint16_t>(bpl));
  Put16(&out, 68, 1);
  const bool samples = s.bits >= 24 || (s.bits == 8 && s.planes >= 3);
  std::string all;
  for (int y = 0; y < s.height; ++y) {
    std::string line(static_cast<size_t>(bpl) * s.planes, '\0');
    for (int x = 0; x < s.width; ++x) {
      const uint32_t v = s.pixels[static_cast<size_t>(y) * s.width + x];
      if (s.bits >= 24) {
        const int step = s.bits / 8;
        for (int c = 0; c < step; ++c) {
          // Lowest byte first, so 0xRRGGBB is stored as blue, green, red.
          line[x * step + c] = static_cast<char>(v >> (8 * c));
        }
      } else if (samples) {
        for (int p = 0; p < s.planes; ++p) {
          // Planes 0 to 2 take red, green and blue (shifts 16, 8, 0); a fourth takes the top byte.
          line[p * bpl + x] = static_cast<char>(v >> (p == 3 ? 24 : 16 - 8 * p));
        }
      } else {
        for (int p = 0; p < s.planes; ++p) {
          const uint32_t part = (v >> (p * s.bits)) & ((1u << s.bits) - 1);
          const int bit = x * s.bits;
          // The leftmost pixel goes in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
          // 0. Plane p holds the p-th lowest group of index bits.
          line[p * bpl + bit / 8] |= static_cast<char>(part << (8 - s.bits - bit % 8));
        }
      }
    }
    if (!s.rle) {
      out += line;
    } else if (s.runs_cross_lines) {
      all += line;
    } else {
      PutRle(&out, line);
    }
  }
  // Coding all lines in one go lets a run continue from one line, or plane, into the next.
  if (s.rle && s.runs_cross_lines) PutRle(&out, all);
  if (!s.vga.empty()) {
    out.push_back(0x0C);
    out.append(reinterpret_cast<const char*>(s.vga.data()), s.vga.size());
  }
  return out;
}

std::string MakeDcx(const std::vector<std::string>& pages) {
  std::string out(4 + 4 * 1024, '\0');
  const uint32_t magic = 987654321;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(magic >> (8 * i));
  for (size_t p = 0; p < pages.size(); ++p) {
    // Taken before the page is appended, so the first page starts at 4 + 4 × 1024 = 4100. Unused
    // slots stay zero.
    const auto offset = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[4 + 4 * p + i] = static_cast<char>(offset >> (8 * i));
    out += pages[p];
  }
  return out;
}

Picture ImageMagickPicture(const std::string& path, int page) {
  Picture p;
  const std::string frame = Quote(path + "[" + std::to_string(page) + "]");
  const std::string size = Output("/usr/bin/identify -format '%w %h' " + frame + " 2>/dev/null");
  if (std::sscanf(size.c_str(), "%d %d", &p.width, &p.height) != 2) return {};
  const std::string rgb = Output("/usr/bin/convert " + frame + " -depth 8 rgb:- 2>/dev/null");
  // A failed or partial conversion gives an empty picture rather than wrong pixels.
  if (rgb.size() != static_cast<size_t>(p.width) * p.height * 3) return {};
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    p.pixels[i] = (uint32_t{static_cast<uint8_t>(rgb[3 * i])} << 16) |
                  (uint32_t{static_cast<uint8_t>(rgb[3 * i + 1])} << 8) |
                  static_cast<uint8_t>(rgb[3 * i + 2]);
  }
  return p;
}

bool ImageMagickReadsCleanly(const std::string& path) {
  return RunShell("/usr/bin/convert " + Quote(path) + " null: 2>/dev/null") == 0;
}

}  // namespace zendry::test
