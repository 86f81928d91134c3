// PCX headers. Nothing in them can be trusted: the window may be inverted,
// the bytes per line too small for the width, the layout one no writer
// makes; every field is checked before use.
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
#include "sources/pcx/pcx_header.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sources/pcx/pcx_decoder.h"

namespace zendry {

namespace {

constexpr uint8_t kManufacturer = 10;
// A header resolution outside this range is garbage or zero, not a
// resolution any page was made at.
constexpr double kMinDpi = 10.0;
constexpr double kMaxDpi = 10000.0;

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

constexpr PcxRgb kBlack{0, 0, 0};
constexpr PcxRgb kWhite{255, 255, 255};

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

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
void TakeHeaderDpi(const PcxHeader& h, double* x, double* y) {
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

PcxRgb StandardColour(int index) {
  const uint8_t* p = kStandardColours + 3 * index;
  return {p[0], p[1], p[2]};
}

// A picture PC Paintbrush saved in a CGA mode: its resolution fields hold
// the mode's size and the picture fits the screen.
bool CgaMode(const PcxHeader& h, uint16_t screen_x, uint16_t screen_y) {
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

}  // namespace

bool ParsePcxHeader(const uint8_t* data, size_t size, PcxHeader* h, std::string* error) {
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
    h->layout = PcxLayout::kPalette;
  } else if (bits == 8 && planes == 1) {
    h->layout = PcxLayout::kPalette;
  } else if (bits == 8 && (planes == 3 || planes == 4)) {
    h->layout = PcxLayout::kRgbPlanes;
  } else if ((bits == 24 || bits == 32) && planes == 1) {
    h->layout = PcxLayout::kPacked;
  } else {
    return Fail(error, "unsupported PCX layout: " + std::to_string(bits) + " bits in " +
                           std::to_string(planes) + " planes");
  }
  // Writers disagree on padding; a value too small for the width cannot be
  // right, and the width is what the data was drawn at.
  const uint32_t needed = (static_cast<uint32_t>(h->width) * bits + 7) / 8;
  h->bytes_per_line = std::max<uint32_t>(U16(data + 66), needed);
  h->version = data[1];
  std::memcpy(h->palette, data + 16, sizeof h->palette);
  h->field_x = U16(data + 12);
  h->field_y = U16(data + 14);
  TakeHeaderDpi(*h, &h->dpi_x, &h->dpi_y);
  return true;
}

void BuildPcxPalette(const PcxHeader& h, const uint8_t* vga, PcxRgb table[256]) {
  const int index_bits = h.IndexBits();
  if (index_bits > 4) {
    if (vga) {
      for (int i = 0; i < 256; ++i, vga += 3) table[i] = {vga[0], vga[1], vga[2]};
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

}  // namespace zendry
