// PCX and DCX from bytes. What is hard here is that nothing in a PCX header
// can be trusted: the window may be inverted, the bytes per line too small
// for the width, run lengths may cross line ends or run past the image, and
// the data may stop anywhere. So every field is checked before use, lines
// are read through one bounded run-length reader whose every step consumes
// input, and rows the data does not reach stay white.
//
// Colours follow the header: the 16-entry palette for up to 4 bits per
// pixel, the 256-entry palette after a 0x0C byte at the end of the page for
// 8 bits, planes of red, green and blue (and an ignored fourth) for 8 bits ×
// 3 or 4 planes, and blue, green, red bytes for the single-plane 24 and 32
// bits that some writers make (no standard defines them). A 1-bit page is
// black and white: writers fill its palette bytes with anything, so they
// are not colours, but where a palette is meant (version 5) and names black
// for one of the two values only, that value is black; otherwise 0 is
// black. The exception is a 4-colour picture PC Paintbrush saved from a CGA
// screen, whose header may hold the card's registers instead of RGB and
// holds the screen mode's size in place of a resolution.
//
// Many writers put that screen size, or the picture's own size, in the
// resolution fields too; a page taken at its word would be stretched (320 ×
// 200 "dpi" is 1.6 times taller than wide), so such values count as missing.
#include "sources/pcx/pcx_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace zendry {

namespace {

constexpr uint8_t kManufacturer = 10;
constexpr size_t kVgaPaletteSize = 769;  // 0x0C and 256 × RGB
constexpr uint8_t kVgaPaletteMark = 0x0C;
// A header resolution outside this range is garbage or zero, not a
// resolution any page was made at.
constexpr double kMinDpi = 10.0;
constexpr double kMaxDpi = 10000.0;
constexpr double kDefaultDpi = 300.0;

// Screen modes whose size writers put in the resolution fields: CGA, EGA,
// VGA, Hercules, MDA and the SVGA modes that followed.
constexpr uint16_t kScreenModes[][2] = {{320, 200},  {320, 240},   {640, 200},  {640, 350},
                                        {640, 400},  {640, 480},   {720, 348},  {720, 350},
                                        {720, 400},  {800, 600},   {1024, 768}, {1152, 864},
                                        {1280, 960}, {1280, 1024}, {1600, 1200}};

// The CGA's 16 colours, which are also the EGA's default palette: for a
// 16-colour page whose header palette is empty, and for the CGA registers.
constexpr uint8_t kStandardColours[48] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0xAA,
    0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF,
    0x55, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF};

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

enum class Layout {
  kPalette,    // 1, 2 or 4 bits in up to 4 planes, or 8 bits in one plane
  kRgbPlanes,  // 8 bits, a plane each for red, green, blue (and a fourth, ignored)
  kPacked,     // 24 or 32 bits per pixel in one plane: blue, green, red (, ignored)
};

struct Header {
  bool rle = false;
  int bits = 0;
  int planes = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bytes_per_line = 0;  // as decoded: never less than the width needs
  int version = 0;
  const uint8_t* palette = nullptr;  // the 48 header bytes
  uint16_t field_x = 0;              // the resolution fields as written
  uint16_t field_y = 0;
  Layout layout = Layout::kPalette;
  double dpi_x = kDefaultDpi;
  double dpi_y = kDefaultDpi;
};

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool ValidDpi(double v) {
  return v >= kMinDpi && v <= kMaxDpi;
}

// Unequal axes are believed only in the ratios fax machines scan at (204 ×
// 196, 204 × 98, 200 × 100); a screen's 1.6 or 1.83 is a size, not a
// resolution.
bool MeantAspect(double a, double b) {
  const double r = std::max(a, b) / std::min(a, b);
  return r <= 1.05 || std::abs(r - 2.0) <= 0.1;
}

// Sets *x and *y to the header's resolution unless it is missing: zero or
// absurd on both axes, the picture's size, a screen mode's size, or a
// stretch no page is meant to have. One valid axis stands for both.
void TakeHeaderDpi(const Header& h, double* x, double* y) {
  double dx = h.field_x, dy = h.field_y;
  if (!ValidDpi(dx)) dx = dy;
  if (!ValidDpi(dy)) dy = dx;
  if (!ValidDpi(dx) || !ValidDpi(dy)) return;
  if (h.field_x == h.width && h.field_y == h.height) return;
  for (const auto& mode : kScreenModes) {
    if (h.field_x == mode[0] && h.field_y == mode[1]) return;
  }
  if (!MeantAspect(dx, dy)) return;
  *x = dx;
  *y = dy;
}

bool ParseHeader(const uint8_t* data, size_t size, Header* h, std::string* error) {
  if (!data || size < kPcxHeaderSize) return Fail(error, "file too short for a PCX header");
  if (data[0] != kManufacturer) return Fail(error, "not a PCX file");
  if (data[2] > 1) return Fail(error, "unknown PCX encoding " + std::to_string(data[2]));
  h->rle = data[2] == 1;
  h->bits = data[3];
  h->planes = data[65];
  const uint16_t x0 = U16(data + 4), y0 = U16(data + 6);
  const uint16_t x1 = U16(data + 8), y1 = U16(data + 10);
  if (x1 < x0 || y1 < y0) {
    return Fail(error, "invalid PCX window " + std::to_string(x0) + "," + std::to_string(y0) +
                           " to " + std::to_string(x1) + "," + std::to_string(y1));
  }
  h->width = int32_t{x1} - x0 + 1;
  h->height = int32_t{y1} - y0 + 1;

  const int bits = h->bits, planes = h->planes;
  if ((bits == 1 || bits == 2 || bits == 4) && planes >= 1 && planes <= 4 && bits * planes <= 8) {
    h->layout = Layout::kPalette;
  } else if (bits == 8 && planes == 1) {
    h->layout = Layout::kPalette;
  } else if (bits == 8 && (planes == 3 || planes == 4)) {
    h->layout = Layout::kRgbPlanes;
  } else if ((bits == 24 || bits == 32) && planes == 1) {
    h->layout = Layout::kPacked;
  } else {
    return Fail(error, "unsupported PCX layout: " + std::to_string(bits) + " bits in " +
                           std::to_string(planes) + " planes");
  }
  // Writers disagree on padding; a value too small for the width cannot be
  // right, and the width is what the data was drawn at.
  const uint32_t needed = (static_cast<uint32_t>(h->width) * bits + 7) / 8;
  h->bytes_per_line = std::max<uint32_t>(U16(data + 66), needed);
  h->version = data[1];
  h->palette = data + 16;
  h->field_x = U16(data + 12);
  h->field_y = U16(data + 14);
  TakeHeaderDpi(*h, &h->dpi_x, &h->dpi_y);
  return true;
}

// Run-length (or plain) bytes from [p, end). Every step consumes input, so
// a reader always ends; a count byte without its value ends the data.
class LineReader {
 public:
  LineReader(const uint8_t* p, const uint8_t* end, bool rle) : p_(p), end_(end), rle_(rle) {}

  // Fills out[0, n); false when the data ends first.
  bool Read(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (run_ > 0) {
        const size_t k = std::min<size_t>(run_, n - got);
        std::memset(out + got, value_, k);
        got += k;
        run_ -= static_cast<uint32_t>(k);
        continue;
      }
      if (p_ == end_) return false;
      if (!rle_) {
        const size_t k = std::min<size_t>(static_cast<size_t>(end_ - p_), n - got);
        std::memcpy(out + got, p_, k);
        p_ += k;
        got += k;
        continue;
      }
      const uint8_t b = *p_++;
      if ((b & 0xC0) != 0xC0) {
        out[got++] = b;
        continue;
      }
      if (p_ == end_) return false;
      run_ = b & 0x3F;
      value_ = *p_++;
    }
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool rle_;
  uint32_t run_ = 0;  // a run may continue into the next line
  uint8_t value_ = 0;
};

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
  bool Grey() const { return r == g && g == b; }
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

bool HasVgaPalette(const Header& h, const uint8_t* data, size_t size) {
  return h.bits == 8 && h.planes == 1 && size >= kPcxHeaderSize + kVgaPaletteSize &&
         data[size - kVgaPaletteSize] == kVgaPaletteMark;
}

Rgb StandardColour(int index) {
  const uint8_t* p = kStandardColours + 3 * index;
  return {p[0], p[1], p[2]};
}

// A picture PC Paintbrush saved in a CGA mode: its resolution fields hold
// the mode's size and the picture fits the screen.
bool CgaMode(const Header& h, uint16_t screen_x, uint16_t screen_y) {
  return h.planes == 1 && h.field_x == screen_x && h.field_y == screen_y && h.width <= screen_x &&
         h.height <= screen_y;
}

// The three foreground colours of every CGA palette are not black, so a
// header with black among entries 1 to 3 holds the registers, not RGB.
bool HoldsCgaRegisters(const uint8_t* p) {
  for (int i = 1; i <= 3; ++i) {
    if (p[3 * i] == 0 && p[3 * i + 1] == 0 && p[3 * i + 2] == 0) return true;
  }
  return false;
}

// The colour of every index the layout can produce.
void BuildPalette(const Header& h, const uint8_t* data, size_t size, Rgb table[256]) {
  const int index_bits = h.bits * h.planes;
  if (index_bits > 4) {
    if (HasVgaPalette(h, data, size)) {
      const uint8_t* p = data + size - kVgaPaletteSize + 1;
      for (int i = 0; i < 256; ++i, p += 3) table[i] = {p[0], p[1], p[2]};
    } else {
      // No palette to be found: the indices are taken as grey levels.
      for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        table[i] = {v, v, v};
      }
    }
    return;
  }
  const uint8_t* p = h.palette;
  if (index_bits == 1) {
    // Which value is black. A CGA picture of the 640 × 200 mode may say red
    // for its ink (cga_bw: red, black), which is no colour of the page;
    // the black entry still tells the page's polarity.
    auto black = [&](int i) { return p[3 * i] == 0 && p[3 * i + 1] == 0 && p[3 * i + 2] == 0; };
    const bool one_is_black = h.version >= 5 && black(1) && !black(0);
    table[0] = one_is_black ? kWhite : kBlack;
    table[1] = one_is_black ? kBlack : kWhite;
    return;
  }
  if (index_bits == 2 && CgaMode(h, 320, 200) && HoldsCgaRegisters(p)) {
    // Byte 0's high nibble is the background; byte 3's bit 6 picks green,
    // red, brown or cyan, magenta, grey and bit 5 their bright forms. Its
    // bit 7 is left alone: Paintbrush sets it on colour pictures too, where
    // the card's meaning (colour burst off) would give the wrong palette.
    static constexpr int kForeground[2][3] = {{2, 4, 6}, {3, 5, 7}};
    const int set = (p[3] >> 6) & 1, bright = (p[3] & 0x20) ? 8 : 0;
    table[0] = StandardColour(p[0] >> 4);
    for (int i = 0; i < 3; ++i) table[i + 1] = StandardColour(kForeground[set][i] + bright);
    return;
  }
  if (std::all_of(p, p + 48, [](uint8_t v) { return v == 0; })) p = kStandardColours;
  for (int i = 0; i < 16; ++i) table[i] = {p[i * 3], p[i * 3 + 1], p[i * 3 + 2]};
}

Ref<PageImage> DecodePaletted(const Header& h, const uint8_t* data, size_t size,
                              std::string* error) {
  // Indices first, one byte per pixel; whether the page is bi-level, grey or
  // colour depends on which entries it uses.
  Ref<PageImage> indices = PageImage::Make(kKindGrey, h.width, h.height, 0, error);
  if (!indices) return {};
  const size_t plane_bytes = h.bytes_per_line;
  const size_t line_bytes = plane_bytes * h.planes;
  std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[line_bytes]);
  if (!line) {
    Fail(error, "out of memory for a line");
    return {};
  }
  const bool vga = HasVgaPalette(h, data, size);
  LineReader reader(data + kPcxHeaderSize, data + size - (vga ? kVgaPaletteSize : 0), h.rle);
  const int bits = h.bits;
  const unsigned mask = (1u << bits) - 1;
  int32_t rows = 0;
  for (; rows < h.height; ++rows) {
    if (!reader.Read(line.get(), line_bytes)) break;
    uint8_t* out = indices->Row(rows);
    if (bits == 8) {
      std::memcpy(out, line.get(), static_cast<size_t>(h.width));
      continue;
    }
    for (int32_t x = 0; x < h.width; ++x) {
      const size_t bit = static_cast<size_t>(x) * bits;
      const int shift = 8 - bits - static_cast<int>(bit & 7);
      unsigned index = 0;
      for (int p = 0; p < h.planes; ++p) {
        index |= ((line[p * plane_bytes + (bit >> 3)] >> shift) & mask) << (p * bits);
      }
      out[x] = static_cast<uint8_t>(index);
    }
  }
  if (rows == 0) {
    Fail(error, "the PCX page holds no complete row of image data");
    return {};
  }

  Rgb table[256];
  BuildPalette(h, data, size, table);
  bool used[256] = {};
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = indices->Row(y);
    for (int32_t x = 0; x < h.width; ++x) used[row[x]] = true;
  }
  bool grey = true;
  for (int i = 0; i < 256; ++i) grey = grey && (!used[i] || table[i].Grey());

  const size_t width = static_cast<size_t>(h.width);
  if (bits * h.planes == 1 &&
      ((table[0] == kBlack && table[1] == kWhite) || (table[0] == kWhite && table[1] == kBlack))) {
    const uint8_t black_index = table[0] == kBlack ? 0 : 1;
    indices->SetKind(kKindBilevel);
    for (int32_t y = 0; y < h.height; ++y) {
      uint8_t* row = indices->Row(y);
      if (y >= rows) {
        std::memset(row, 0, width);
        continue;
      }
      for (size_t x = 0; x < width; ++x) row[x] = row[x] == black_index;
    }
    return indices;
  }
  if (grey) {
    for (int32_t y = 0; y < h.height; ++y) {
      uint8_t* row = indices->Row(y);
      if (y >= rows) {
        std::memset(row, 0xFF, width);
        continue;
      }
      for (size_t x = 0; x < width; ++x) row[x] = table[row[x]].r;
    }
    return indices;
  }
  Ref<PageImage> image = PageImage::Make(kKindBgr, h.width, h.height, 0, error);
  if (!image) return {};
  for (int32_t y = 0; y < h.height; ++y) {
    uint8_t* out = image->Row(y);
    if (y >= rows) {
      std::memset(out, 0xFF, width * 3);
      continue;
    }
    const uint8_t* in = indices->Row(y);
    for (size_t x = 0; x < width; ++x, out += 3) {
      const Rgb& c = table[in[x]];
      out[0] = c.b;
      out[1] = c.g;
      out[2] = c.r;
    }
  }
  return image;
}

Ref<PageImage> DecodeTrueColour(const Header& h, const uint8_t* data, size_t size,
                                std::string* error) {
  Ref<PageImage> image = PageImage::Make(kKindBgr, h.width, h.height, 0, error);
  if (!image) return {};
  const size_t plane_bytes = h.bytes_per_line;
  const size_t line_bytes = plane_bytes * h.planes;
  std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[line_bytes]);
  if (!line) {
    Fail(error, "out of memory for a line");
    return {};
  }
  LineReader reader(data + kPcxHeaderSize, data + size, h.rle);
  const size_t width = static_cast<size_t>(h.width);
  int32_t rows = 0;
  for (; rows < h.height; ++rows) {
    if (!reader.Read(line.get(), line_bytes)) break;
    uint8_t* out = image->Row(rows);
    const uint8_t* in = line.get();
    if (h.layout == Layout::kRgbPlanes) {
      for (size_t x = 0; x < width; ++x, out += 3) {
        out[0] = in[2 * plane_bytes + x];
        out[1] = in[plane_bytes + x];
        out[2] = in[x];
      }
    } else {
      const size_t step = static_cast<size_t>(h.bits / 8);
      for (size_t x = 0; x < width; ++x, out += 3, in += step) std::memcpy(out, in, 3);
    }
  }
  if (rows == 0) {
    Fail(error, "the PCX page holds no complete row of image data");
    return {};
  }
  for (int32_t y = rows; y < h.height; ++y) std::memset(image->Row(y), 0xFF, width * 3);
  return image;
}

}  // namespace

bool ReadPcxInfo(const uint8_t* data, size_t size, PcxInfo* info, std::string* error) {
  Header h;
  if (!ParseHeader(data, size, &h, error)) return false;
  info->width = h.width;
  info->height = h.height;
  info->resolution_x = h.dpi_x;
  info->resolution_y = h.dpi_y;
  return true;
}

Ref<PageImage> DecodePcx(const uint8_t* data, size_t size, std::string* error) {
  Header h;
  if (!ParseHeader(data, size, &h, error)) return {};
  if (h.layout == Layout::kPalette) return DecodePaletted(h, data, size, error);
  return DecodeTrueColour(h, data, size, error);
}

bool IsDcx(const uint8_t* data, size_t size) {
  return data && size >= 4 && U32(data) == kDcxMagic;
}

bool ParseDcxOffsets(const uint8_t* data, size_t size, uint64_t file_size,
                     std::vector<DcxPage>* pages, std::string* error) {
  pages->clear();
  if (!IsDcx(data, size)) return Fail(error, "not a DCX file");
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < kDcxMaxPages && 4 + 4 * (i + 1) <= size; ++i) {
    const uint64_t offset = U32(data + 4 + 4 * i);
    if (offset == 0) break;
    // A page must lie past the table's first entry and leave room for its
    // header; the first that does not ends the table (a truncated file).
    if (offset < 8 || offset > file_size || file_size - offset < kPcxHeaderSize) break;
    offsets.push_back(offset);
  }
  if (offsets.empty()) return Fail(error, "the DCX page table names no page inside the file");
  std::vector<uint64_t> starts = offsets;
  std::sort(starts.begin(), starts.end());
  pages->reserve(offsets.size());
  for (uint64_t offset : offsets) {
    const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
    const uint64_t end = next == starts.end() ? file_size : *next;
    pages->push_back({offset, end - offset});
  }
  return true;
}

}  // namespace zendry
