// Windows and OS/2 bitmaps, decoded here: the format is small, but every
// field of it is outside input. Sizes and offsets are checked against the
// buffer in 64 bits before any pixel is read; uncompressed data must be all
// there before the page is allocated; RLE data may neither run past a row,
// move outside the image nor end before the picture is complete, and is
// walked once without painting first, so that broken data is refused
// before the page exists.
//
// Headers: BITMAPCOREHEADER (12 bytes), BITMAPINFOHEADER (40) and its
// successors (52, 56, 64, 108, 124). Depths 1, 2, 4 and 8 with a palette,
// 16 and 32 with channel masks (BI_BITFIELDS or the defaults), 24; BI_RLE8
// and BI_RLE4. Pixels an RLE delta skips stay white.
#include <bit>
#include <cstring>

#include "sources/image/image_decode_util.h"

namespace zendry {

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
int32_t I32(const uint8_t* p) {
  return static_cast<int32_t>(U32(p));
}

// One colour channel of a 16- or 32-bit pixel, scaled to 0..255: a narrow
// channel by repeating its bits (as bitmap readers commonly do), a
// wide one by its top eight bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::bit_width(m >> shift);
  }
  uint8_t Get(uint32_t v) const {
    if (bits == 0) return 0;
    const uint32_t value = (v & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
    uint32_t out = 0;
    int filled = 0;
    while (filled < 8) {
      out = (out << bits) | value;
      filled += bits;
    }
    return static_cast<uint8_t>(out >> (filled - 8));
  }
};

struct Header {
  int64_t width = 0;
  int64_t height = 0;
  bool top_down = false;
  uint32_t bpp = 0;
  uint32_t compression = kRgb;
  double dpi_x = 0, dpi_y = 0;
  uint32_t masks[4] = {};  // red, green, blue, alpha
  bool has_masks = false;
  size_t palette_at = 0;
  size_t palette_entry = 4;
  uint32_t colours = 0;  // palette entries present
  size_t data_at = 0;
};

bool Fail(std::string* error, const char* text) {
  *error = std::string("BMP: ") + text;
  return false;
}

bool ParseHeader(const uint8_t* d, size_t n, Header* h, std::string* error) {
  if (n < 18 || d[0] != 'B' || d[1] != 'M') return Fail(error, "truncated or missing header");
  const uint32_t data_at = U32(d + 10);
  const uint32_t header_size = U32(d + 14);
  if (header_size != 12 && header_size < 40) return Fail(error, "unsupported header size");
  if (uint64_t{14} + header_size > n) return Fail(error, "truncated header");
  size_t after_header = 14 + size_t{header_size};
  uint32_t clr_used = 0;
  if (header_size == 12) {
    h->width = U16(d + 18);
    h->height = U16(d + 20);
    h->bpp = U16(d + 24);
    h->palette_entry = 3;
  } else {
    h->width = I32(d + 18);
    const int32_t height = I32(d + 22);
    h->top_down = height < 0;
    h->height = h->top_down ? -int64_t{height} : height;
    h->bpp = U16(d + 28);
    h->compression = U32(d + 30);
    h->dpi_x = I32(d + 38) * 0.0254;
    h->dpi_y = I32(d + 42) * 0.0254;
    clr_used = U32(d + 46);
    // OS/2's 64-byte header numbers its own compressions from 3 up.
    if (header_size == 64 && h->compression >= kBitfields) {
      return Fail(error, "unsupported OS/2 compression");
    }
    if (h->compression == kBitfields || h->compression == kAlphaBitfields) {
      const size_t count = h->compression == kAlphaBitfields ? 4 : 3;
      size_t at = 54;
      if (header_size == 40) {
        // The masks follow the short header.
        if (after_header + 4 * count > n) return Fail(error, "truncated colour masks");
        after_header += 4 * count;
      } else if (header_size < 40 + 4 * count) {
        return Fail(error, "truncated colour masks");
      }
      for (size_t i = 0; i < count; ++i, at += 4) h->masks[i] = U32(d + at);
      if (header_size >= 56 && count == 3) h->masks[3] = U32(d + 66);
      h->has_masks = true;
    }
  }
  if (h->width <= 0 || h->height <= 0) return Fail(error, "invalid image size");
  if (data_at < after_header || data_at >= n) return Fail(error, "bad pixel data offset");
  h->data_at = data_at;
  switch (h->compression) {
    case kRgb:
      if (h->bpp != 1 && h->bpp != 2 && h->bpp != 4 && h->bpp != 8 && h->bpp != 16 &&
          h->bpp != 24 && h->bpp != 32) {
        return Fail(error, "unsupported bit depth");
      }
      break;
    case kRle8:
      if (h->bpp != 8) return Fail(error, "RLE8 needs 8 bits a pixel");
      break;
    case kRle4:
      if (h->bpp != 4) return Fail(error, "RLE4 needs 4 bits a pixel");
      break;
    case kBitfields:
    case kAlphaBitfields:
      if (h->bpp != 16 && h->bpp != 32) return Fail(error, "bit fields need 16 or 32 bits");
      break;
    default: return Fail(error, "unsupported compression");
  }
  if (h->bpp <= 8) {
    uint64_t colours = uint64_t{1} << h->bpp;
    if (clr_used != 0 && clr_used < colours) colours = clr_used;
    // Writers that leave the count at zero sometimes store a short palette;
    // only the entries before the pixel data are a palette.
    const uint64_t room = (data_at - after_header) / h->palette_entry;
    if (colours > room) colours = room;
    if (colours == 0) return Fail(error, "missing palette");
    h->palette_at = after_header;
    h->colours = static_cast<uint32_t>(colours);
  }
  return true;
}

struct Palette {
  uint8_t bgr[256][3] = {};
  uint32_t count = 0;
  bool grey = true;
};

void ReadPalette(const uint8_t* d, const Header& h, Palette* p) {
  p->count = h.colours;
  for (uint32_t i = 0; i < h.colours; ++i) {
    const uint8_t* e = d + h.palette_at + i * h.palette_entry;
    std::memcpy(p->bgr[i], e, 3);
    if (e[0] != e[1] || e[1] != e[2]) p->grey = false;
  }
}

// Writes palette entry `index` (black when the palette has no such entry).
inline void PutIndex(const Palette& p, bool grey, uint32_t index, uint8_t* out) {
  const uint8_t* c = index < p.count ? p.bgr[index] : nullptr;
  if (grey) {
    *out = c ? c[0] : 0;
  } else if (c) {
    std::memcpy(out, c, 3);
  } else {
    out[0] = out[1] = out[2] = 0;
  }
}

// Paints the RLE data onto `image`, or with no image only checks that it
// would paint without a fault (each run then costs one step, not a pixel).
bool DecodeRle(const uint8_t* d, size_t n, const Header& h, const Palette& p, PageImage* image,
               std::string* error) {
  const bool grey = image && image->Kind() == kKindGrey;
  const int bpp = grey ? 1 : 3;
  const int64_t w = h.width, rows = h.height;
  const bool four = h.compression == kRle4;
  if (image) {
    std::memset(image->Pixels(), 0xFF, static_cast<size_t>(image->Stride()) * image->Height());
  }
  int64_t x = 0, row = 0;
  size_t at = h.data_at;
  auto target = [&](int64_t col) {
    const int64_t y = h.top_down ? row : rows - 1 - row;
    return image->Row(static_cast<int32_t>(y)) + col * bpp;
  };
  for (;;) {
    if (n - at < 2) {
      if (row >= rows || (row == rows - 1 && x == w)) return true;
      return Fail(error, "RLE data ends before the image is complete");
    }
    const uint8_t count = d[at], value = d[at + 1];
    at += 2;
    if (count > 0) {
      if (row >= rows || x + count > w) return Fail(error, "RLE run overruns the image");
      if (image) {
        uint8_t* out = target(x);
        for (int i = 0; i < count; ++i, out += bpp) {
          const uint32_t index = four ? ((i & 1) ? value & 15 : value >> 4) : value;
          PutIndex(p, grey, index, out);
        }
      }
      x += count;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++row;
      if (row > rows) return Fail(error, "RLE data runs past the last row");
    } else if (value == 1) {  // end of bitmap
      return true;
    } else if (value == 2) {  // delta
      if (n - at < 2) return Fail(error, "truncated RLE delta");
      x += d[at];
      row += d[at + 1];
      at += 2;
      if (x > w || row > rows) return Fail(error, "RLE delta moves outside the image");
    } else {  // a literal run of `value` pixels, padded to 16 bits
      const size_t bytes = four ? (value + 1u) / 2 : value;
      const size_t padded = (bytes + 1) & ~size_t{1};
      if (n - at < padded) return Fail(error, "truncated RLE literal");
      if (row >= rows || x + value > w) return Fail(error, "RLE literal overruns the image");
      if (image) {
        uint8_t* out = target(x);
        for (int i = 0; i < value; ++i, out += bpp) {
          const uint8_t b = d[at + (four ? i / 2 : i)];
          const uint32_t index = four ? ((i & 1) ? b & 15 : b >> 4) : b;
          PutIndex(p, grey, index, out);
        }
      }
      x += value;
      at += padded;
    }
  }
}

void DecodeRows(const uint8_t* d, const Header& h, const Palette& p, size_t row_bytes,
                PageImage* image) {
  const bool grey = image->Kind() == kKindGrey;
  const int64_t w = h.width;
  Channel red, green, blue, alpha;
  if (h.bpp == 16 || h.bpp == 32) {
    if (h.has_masks) {
      red = Channel(h.masks[0]);
      green = Channel(h.masks[1]);
      blue = Channel(h.masks[2]);
      alpha = Channel(h.masks[3]);
    } else if (h.bpp == 16) {
      red = Channel(0x7C00);
      green = Channel(0x03E0);
      blue = Channel(0x001F);
    } else {
      red = Channel(0xFF0000);
      green = Channel(0xFF00);
      blue = Channel(0xFF);
    }
  }
  auto pixel = [&](const uint8_t* row, int64_t x) -> uint32_t {
    return h.bpp == 16 ? U16(row + x * 2) : U32(row + x * 4);
  };
  // Many writers leave the alpha channel at zero: an alpha that is zero
  // everywhere means opaque, not invisible.
  bool use_alpha = false;
  if (alpha.bits != 0) {
    for (int64_t r = 0; r < h.height && !use_alpha; ++r) {
      const uint8_t* row = d + h.data_at + row_bytes * r;
      for (int64_t x = 0; x < w; ++x) {
        if (alpha.Get(pixel(row, x)) != 0) {
          use_alpha = true;
          break;
        }
      }
    }
  }
  for (int64_t r = 0; r < h.height; ++r) {
    const uint8_t* in = d + h.data_at + row_bytes * r;
    const int64_t y = h.top_down ? r : h.height - 1 - r;
    uint8_t* out = image->Row(static_cast<int32_t>(y));
    switch (h.bpp) {
      case 1:
      case 2:
      case 4:
      case 8: {
        const int bits = static_cast<int>(h.bpp);
        const uint32_t mask = (1u << bits) - 1;
        for (int64_t x = 0; x < w; ++x, out += grey ? 1 : 3) {
          const uint64_t bit = static_cast<uint64_t>(x) * bits;
          const uint32_t index = (in[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
          PutIndex(p, grey, index, out);
        }
        break;
      }
      case 24: std::memcpy(out, in, static_cast<size_t>(w) * 3); break;
      default:
        for (int64_t x = 0; x < w; ++x, out += 3) {
          const uint32_t v = pixel(in, x);
          uint32_t b = blue.Get(v), g = green.Get(v), rr = red.Get(v);
          if (use_alpha) {
            const uint32_t a = alpha.Get(v);
            b = image_detail::OverWhite(b, a);
            g = image_detail::OverWhite(g, a);
            rr = image_detail::OverWhite(rr, a);
          }
          out[0] = static_cast<uint8_t>(b);
          out[1] = static_cast<uint8_t>(g);
          out[2] = static_cast<uint8_t>(rr);
        }
    }
  }
}

// Everything the header settles: the layout, the palette, the page's kind.
struct Layout {
  Header h;
  Palette palette;
  bool grey = false;
  uint64_t row_bytes = 0;
};

bool ReadLayout(const uint8_t* data, size_t size, Layout* l, std::string* error,
                int64_t max_bytes) {
  Header& h = l->h;
  if (!ParseHeader(data, size, &h, error)) return false;
  if (h.bpp <= 8) ReadPalette(data, h, &l->palette);
  l->grey = h.bpp <= 8 && l->palette.grey;
  if (!image_detail::CheckSize(h.width, h.height, l->grey ? 1 : 3, max_bytes, error)) return false;
  // Uncompressed rows are padded to 32 bits and must all be in the buffer.
  l->row_bytes = ((static_cast<uint64_t>(h.width) * h.bpp + 31) / 32) * 4;
  if (h.compression != kRle8 && h.compression != kRle4 &&
      l->row_bytes * static_cast<uint64_t>(h.height) > size - h.data_at) {
    return Fail(error, "pixel data truncated");
  }
  return true;
}

}  // namespace

namespace image_detail {

bool ProbeBmp(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
              int64_t max_bytes) {
  Layout l;
  if (!ReadLayout(data, size, &l, error, max_bytes)) return false;
  out->width = static_cast<int32_t>(l.h.width);
  out->height = static_cast<int32_t>(l.h.height);
  SetResolution(out, l.h.dpi_x, l.h.dpi_y);
  return true;
}

}  // namespace image_detail

bool DecodeBmp(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
               int64_t max_bytes) {
  Layout l;
  if (!ReadLayout(data, size, &l, error, max_bytes)) return false;
  const Header& h = l.h;
  const bool rle = h.compression == kRle8 || h.compression == kRle4;
  if (rle && !DecodeRle(data, size, h, l.palette, nullptr, error)) return false;
  DecodedImage result;
  result.image =
      image_detail::MakeImage(l.grey ? kKindGrey : kKindBgr, h.width, h.height, max_bytes, error);
  if (!result.image) return false;
  if (rle) {
    DecodeRle(data, size, h, l.palette, result.image.get(), error);
  } else {
    DecodeRows(data, h, l.palette, static_cast<size_t>(l.row_bytes), result.image.get());
  }
  image_detail::SetResolution(&result, h.dpi_x, h.dpi_y);
  *out = std::move(result);
  return true;
}

}  // namespace zendry
