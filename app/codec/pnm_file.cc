// The header is text (magic, width, height and, except for P4, maxval,
// separated by white space and '#' comments), followed by exactly one white
// space byte and the binary raster. Sizes come from outside, so the raster's
// length is checked against the file before any of it is read.
#include "app/codec/pnm_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace zendry {

namespace {

// The unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose,
// and each early return after a successful open closes the file.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Stores the reason if the caller asked for one (`error` may be null). The result is constantly
// false, so functions returning bool can end with `return Fail(...)`, while ReadPnm calls it and
// then returns an empty Ref.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one unsigned decimal header field, skipping white space and comments.
bool ReadField(std::FILE* f, const char* name, int64_t limit, int64_t* value, std::string* error) {
  int c = std::fgetc(f);
  for (;;) {
    // The inner loop stops on the line end without consuming it; the next turn takes it as white
    // space. That way any mix of comments, blank lines and spaces is skipped.
    if (c == '#') {
      while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(f);
    } else if (IsSpace(c)) {
      c = std::fgetc(f);
    } else {
      break;
    }
  }
  if (c == EOF) return Fail(error, std::string("truncated header: no ") + name);
  if (c < '0' || c > '9') return Fail(error, std::string("malformed header: bad ") + name);
  int64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + (c - '0');
    // Checked after each digit, so v stays at or below 10 * limit + 9 however many digits follow.
    // With limit 65535, "70000" fails at its fifth digit.
    if (v > limit) return Fail(error, std::string(name) + " too large");
    c = std::fgetc(f);
  }
  // One white space byte ends the field, and after the last field the
  // header; a comment there stands for that byte, as its line end does.
  if (c == '#') {
    while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(f);
  }
  // A raster must still follow the last field, so the file may not end right after a number.
  if (c == EOF) return Fail(error, std::string("truncated header after ") + name);
  if (!IsSpace(c)) return Fail(error, std::string("malformed header: bad ") + name);
  *value = v;
  return true;
}

}  // namespace

namespace {

// Each byte of a P4 row as its eight pixels, one byte each, 1 for black.
struct UnpackTable {
  uint8_t pixels[256][8];
  constexpr UnpackTable() : pixels() {
    // The highest bit is the leftmost pixel: byte 0xA0 becomes 1,0,1,0,0,0,0,0.
    for (int b = 0; b < 256; ++b) {
      for (int i = 0; i < 8; ++i) pixels[b][i] = static_cast<uint8_t>((b >> (7 - i)) & 1);
    }
  }
};
constexpr UnpackTable kUnpackTable;
constexpr const uint8_t (&kUnpacked)[256][8] = kUnpackTable.pixels;

}  // namespace

// Parses the header field by field, proves that the raster fits in the file, then converts it one
// row at a time into the new image. Every failure returns an empty Ref.
Ref<PageImage> ReadPnm(const std::string& path, std::string* error) {
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    Fail(error, "cannot open " + path + ": " + std::strerror(errno));
    return {};
  }
  std::FILE* f = file.get();
  char magic[2] = {0, 0};
  if (std::fread(magic, 1, 2, f) != 2 || magic[0] != 'P' ||
      (magic[1] != '4' && magic[1] != '5' && magic[1] != '6')) {
    Fail(error, "not a binary PBM, PGM or PPM file");
    return {};
  }
  const char type = magic[1];
  // P4 has no maxval field, so its 1 stays and passes the two maxval checks below.
  int64_t width = 0, height = 0, maxval = 1;
  if (!ReadField(f, "width", kMaxImageSide, &width, error) ||
      !ReadField(f, "height", kMaxImageSide, &height, error)) {
    return {};
  }
  if (type != '4' && !ReadField(f, "maxval", 65535, &maxval, error)) return {};
  if (width == 0 || height == 0) {
    Fail(error, "invalid image size " + std::to_string(width) + "x" + std::to_string(height));
    return {};
  }
  if (maxval == 0) {
    Fail(error, "maxval 0");
    return {};
  }
  if (maxval > 255) {
    Fail(error, "16-bit samples are not supported (maxval " + std::to_string(maxval) + ")");
    return {};
  }
  const PageKind kind = type == '4' ? kKindBilevel : type == '5' ? kKindGrey : kKindBgr;
  const int channels = type == '6' ? 3 : 1;
  // P4 rows are padded to whole bytes: width 10 takes 2 bytes, against 10 for P5 and 30 for P6.
  const int64_t row_bytes = type == '4' ? (width + 7) / 8 : width * channels;
  // The file must hold the raster before anything is allocated for it.
  const long start = std::ftell(f);
  if (start < 0 || std::fseek(f, 0, SEEK_END) != 0) {
    Fail(error, "cannot read " + path);
    return {};
  }
  const long end = std::ftell(f);
  // Bytes after the raster are tolerated; only too few are an error. A 10x4 P4 needs 2 * 4 = 8.
  if (end < start || end - start < row_bytes * height) {
    Fail(error, "truncated raster: " + std::to_string(row_bytes * height) + " bytes needed, " +
                    std::to_string(end < start ? 0 : end - start) + " present");
    return {};
  }
  if (std::fseek(f, start, SEEK_SET) != 0) {
    Fail(error, "cannot read " + path);
    return {};
  }
  Ref<PageImage> image =
      PageImage::Make(kind, static_cast<int32_t>(width), static_cast<int32_t>(height), 0, error);
  if (!image) return {};

  std::vector<uint8_t> row(static_cast<size_t>(row_bytes));
  std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
  uint8_t scale[256];
  for (int v = 0; v < 256; ++v) {
    // Adding maxval / 2 rounds to nearest: with maxval 100, sample 50 gives (12750 + 50) / 100 =
    // 128. Entries above maxval are never looked up, since such samples are rejected before the
    // table is used.
    scale[v] = static_cast<uint8_t>(v > maxval ? 0 : (v * 255 + maxval / 2) / maxval);
  }
  for (int64_t y = 0; y < height; ++y) {
    // The length was checked earlier, but the read itself can still fail or the file shrink
    // meanwhile.
    if (std::fread(row.data(), 1, row.size(), f) != row.size()) {
      Fail(error, "read error in " + path);
      return {};
    }
    uint8_t* out = image->Row(static_cast<int32_t>(y));
    if (type == '4') {
      // Eight pixels a byte through a table: the tools time encoders, not this.
      const int64_t whole = width >> 3;
      for (int64_t i = 0; i < whole; ++i) std::memcpy(out + 8 * i, kUnpacked[row[i]], 8);
      // The last width % 8 pixels go one by one, so nothing is written past the row's width. For
      // width 10, pixels 8 and 9 come from bits 7 and 6 of the second byte, and its six padding
      // bits are ignored.
      for (int64_t x = whole * 8; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      continue;
    }
    // With maxval 255 no byte can be out of range, so the loop ends at once.
    for (int64_t i = 0; maxval < 255 && i < row_bytes; ++i) {
      if (row[i] > maxval) {
        Fail(error, "sample " + std::to_string(row[i]) + " above maxval " + std::to_string(maxval));
        return {};
      }
    }
    if (type == '5') {
      if (maxval == 255) {
        std::memcpy(out, row.data(), static_cast<size_t>(width));
      } else {
        for (int64_t x = 0; x < width; ++x) out[x] = scale[row[x]];
      }
    } else if (maxval == 255) {
      // PPM stores red, green, blue; the image holds blue first, so the outer two samples swap.
      for (int64_t x = 0; x < width; ++x) {
        out[3 * x + 0] = row[3 * x + 2];
        out[3 * x + 1] = row[3 * x + 1];
        out[3 * x + 2] = row[3 * x + 0];
      }
    } else {
      for (int64_t x = 0; x < width; ++x) {
        out[3 * x + 0] = scale[row[3 * x + 2]];
        out[3 * x + 1] = scale[row[3 * x + 1]];
        out[3 * x + 2] = scale[row[3 * x + 0]];
      }
    }
  }
  return image;
}

bool WritePnm(const std::string& path, const PageImage& image, std::string* error) {
  const PageKind kind = image.Kind();
  const int32_t w = image.Width();
  const int32_t h = image.Height();
  // A range test, which relies on the writable kinds being contiguous from kKindBgrx to
  // kKindBilevel.
  if (kind < kKindBgrx || kind > kKindBilevel) {
    return Fail(error, "cannot write image kind " + std::to_string(KindNumber(kind)));
  }
  if (w <= 0 || h <= 0 || !image.Pixels()) return Fail(error, "empty image");
  const int bpp = BytesPerPixel(kind);
  const bool mirrored = (image.Flags() & kRightToLeft) != 0;
  const bool bottom_up = (image.Flags() & kBottomUp) != 0;

  // Opening with "wb" empties an existing file, so the image is checked first: a refused one
  // leaves that file as it was.
  FileHandle file(std::fopen(path.c_str(), "wb"));
  if (!file) return Fail(error, "cannot create " + path + ": " + std::strerror(errno));
  const char* magic = kind == kKindBilevel ? "P4" : kind == kKindGrey ? "P5" : "P6";
  bool ok = std::fprintf(file.get(), kind == kKindBilevel ? "%s\n%d %d\n" : "%s\n%d %d\n255\n",
                         magic, w, h) > 0;
  const size_t out_bytes = kind == kKindBilevel ? (static_cast<size_t>(w) + 7) / 8
                                                : static_cast<size_t>(w) * (bpp == 1 ? 1 : 3);
  std::vector<uint8_t> out(out_bytes);
  for (int32_t y = 0; ok && y < h; ++y) {
    const uint8_t* row = image.Row(bottom_up ? h - 1 - y : y);
    // Bi-level pixels are only ORed in, so bits of the previous row must be cleared; this also
    // keeps the padding bits 0.
    std::fill(out.begin(), out.end(), uint8_t{0});
    for (int32_t x = 0; x < w; ++x) {
      // Output runs left to right, so a mirrored row is read from its end: with w 4, x 0 takes
      // pixel 3.
      const uint8_t* p = row + static_cast<ptrdiff_t>(mirrored ? w - 1 - x : x) * bpp;
      switch (kind) {
        case kKindBilevel:
          if (*p) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          break;
        case kKindGrey: out[x] = *p; break;
        // Colour pixels are stepped over by bpp, but only their first three bytes are written, in
        // reverse order.
        default:
          out[3 * x + 0] = p[2];
          out[3 * x + 1] = p[1];
          out[3 * x + 2] = p[0];
      }
    }
    ok = std::fwrite(out.data(), 1, out.size(), file.get()) == out.size();
  }
  // fclose flushes what is still buffered, so its result counts too. It stands before `&& ok` so
  // that it runs after a failed write as well, and release() keeps the handle from closing the
  // file twice.
  ok = std::fclose(file.release()) == 0 && ok;
  if (!ok) {
    std::remove(path.c_str());
    return Fail(error, "cannot write " + path);
  }
  return true;
}

}  // namespace zendry
