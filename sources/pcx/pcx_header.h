// What a PCX header says, checked, and the colours a palette page's indices
// stand for. Internal to the PCX decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zendry {

// The 256-colour palette at a page's end: a 0x0C byte, then 256 × RGB.
constexpr size_t kPcxVgaPaletteSize = 769;
constexpr uint8_t kPcxVgaPaletteMark = 0x0C;

enum class PcxLayout {
  kPalette,    // 1, 2 or 4 bits in up to 4 planes, or 8 bits in one plane
  kRgbPlanes,  // 8 bits, a plane each for red, green, blue (and a fourth, ignored)
  kPacked,     // 24 or 32 bits per pixel in one plane: blue, green, red (, ignored)
};

struct PcxHeader {
  bool rle = false;
  int bits = 0;
  int planes = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bytes_per_line = 0;  // as decoded: never less than the width needs
  int version = 0;
  uint8_t palette[48] = {};  // the header's 16 colours
  uint16_t field_x = 0;      // the resolution fields as written
  uint16_t field_y = 0;
  PcxLayout layout = PcxLayout::kPalette;
  double dpi_x = 300.0;
  double dpi_y = 300.0;

  int IndexBits() const { return bits * planes; }
  size_t LineBytes() const { return size_t{bytes_per_line} * static_cast<size_t>(planes); }
  // A page whose palette may follow its image data.
  bool MayHaveVgaPalette() const { return bits == 8 && planes == 1; }
};

// Reads and checks the 128 bytes at `data`: false, with the reason in
// *error, when they are not a PCX header of a layout the decoder decodes.
bool ParsePcxHeader(const uint8_t* data, size_t size, PcxHeader* h, std::string* error);

struct PcxRgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const PcxRgb&) const = default;
  bool Grey() const { return r == g && g == b; }
};

// The colour of every index a palette page can hold. `vga` is the 768
// bytes after the page's 0x0C mark, or null when it has none.
void BuildPcxPalette(const PcxHeader& h, const uint8_t* vga, PcxRgb table[256]);

}  // namespace zendry
