// TIFF pages through libtiff. What is hard here is outside input: fuzzed
// files claim absurd sizes, loop their directory chains and break their
// codecs mid-strip. So every size is checked against the PageImage limits
// before anything is allocated, the directory walk is capped, and a page
// whose data is damaged keeps the rows that did decode (a damaged strip of a
// fax should not blank the whole page); only a page of which nothing decodes
// fails, and such a page touches none of its raster, which a claimed giant
// would otherwise fill with white first.
//
// Bi-level, 8-bit grey and 8-bit RGB strips are read row by row into the
// engine's own kinds, and so are grey and RGB strips of any other depth,
// through a generic sample path that also takes the tiled odd depths and
// floating-point samples libtiff's RGBA path refuses: no strip buffer as
// large as the page is needed. Everything else libtiff can turn into RGBA
// goes that way a strip or a row of tiles at a time. Pages turned by their
// Orientation are turned as they decode, never copied whole. JPEG pages can
// instead be handed over as one JPEG stream rebuilt from their strips.
#include "sources/tiff/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "sources/image/jpeg_source.h"
#include "sources/tiff/detail/tiff_jpeg_stream.h"
#include "sources/tiff/detail/tiff_layout.h"
#include "sources/tiff/detail/tiff_messages.h"
#include "sources/tiff/detail/tiff_stored_rows.h"

namespace zendry {

namespace {

using tiff_detail::Layout;
using tiff_detail::ReadLayout;
using tiff_detail::StoredRows;

constexpr double kDefaultDpi = 300.0;

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

struct MessageSink {
  std::string path;        // the file, which some of libtiff's texts repeat
  std::string last_error;  // libtiff's latest text, as it gave it

  // That text in our words, or `fallback` when libtiff gave none.
  std::string Reason(const char* fallback) const {
    return last_error.empty() ? fallback : tiff_detail::InOurWords(last_error, path);
  }
};

std::string FormatMessage(const char* module, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (text[0] == '\0' && module) return module;
  return text;
}

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* sink = static_cast<MessageSink*>(user);
  sink->last_error = FormatMessage(module, fmt, ap);
  return 1;  // handled: libtiff's global handler would print it
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// A few libtiff paths still report through the process-wide handlers. While
// a reader call runs they land in its sink; other libtiff users in the
// process keep the handlers they had.
thread_local MessageSink* t_active_sink = nullptr;
TIFFErrorHandler g_previous_error = nullptr;
TIFFErrorHandler g_previous_warning = nullptr;

void GlobalError(const char* module, const char* fmt, va_list ap) {
  if (t_active_sink) {
    t_active_sink->last_error = FormatMessage(module, fmt, ap);
  } else if (g_previous_error) {
    g_previous_error(module, fmt, ap);
  }
}

void GlobalWarning(const char* module, const char* fmt, va_list ap) {
  if (!t_active_sink && g_previous_warning) g_previous_warning(module, fmt, ap);
}

void InstallGlobalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_previous_error = TIFFSetErrorHandler(GlobalError);
    g_previous_warning = TIFFSetWarningHandler(GlobalWarning);
  });
}

class SinkScope {
 public:
  explicit SinkScope(MessageSink* sink) : saved_(t_active_sink) { t_active_sink = sink; }
  ~SinkScope() { t_active_sink = saved_; }
  SinkScope(const SinkScope&) = delete;
  SinkScope& operator=(const SinkScope&) = delete;

 private:
  MessageSink* saved_;
};

struct PageEntry {
  uint32_t width = 0;  // as stored
  uint32_t height = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  double resolution_x = kDefaultDpi;  // along stored rows
  double resolution_y = kDefaultDpi;
};

// No scan is finer; libtiff reads an infinite value as FLT_MAX, which must
// not pass for a resolution either.
constexpr double kMaxDpi = 1e6;

bool ValidResolution(double v) {
  return std::isfinite(v) && v > 0 && v <= kMaxDpi;
}

void ReadResolution(TIFF* tif, PageEntry* page) {
  float xr = 0, yr = 0;
  double x = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) ? xr : 0.0;
  double y = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) ? yr : 0.0;
  // One good value stands for both (square pixels), none gives the default.
  if (!ValidResolution(x)) x = y;
  if (!ValidResolution(y)) y = x;
  if (!ValidResolution(x)) return;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit == RESUNIT_CENTIMETER) {
    x *= 2.54;
    y *= 2.54;
  } else if (unit == RESUNIT_NONE) {
    // The values only give the pixels' aspect ratio: keep it, with the
    // vertical resolution at the default.
    x = kDefaultDpi * x / y;
    y = kDefaultDpi;
  }
  if (ValidResolution(x) && ValidResolution(y)) {
    page->resolution_x = x;
    page->resolution_y = y;
  }
}

int32_t ClampSide(uint32_t v) {
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

bool Transposes(uint16_t orientation) {
  return orientation >= 5 && orientation <= 8;
}

// Orientations 2 to 4 are mirrors the flags express; 5 to 8 swap the axes,
// which only moving the pixels can, and their remaining mirror again goes
// into the flags.
int32_t OrientationFlags(uint16_t orientation) {
  static constexpr int32_t kFlags[9] = {0,         0, kRightToLeft, kRightToLeft | kBottomUp,
                                        kBottomUp, 0, kRightToLeft, kRightToLeft | kBottomUp,
                                        kBottomUp};
  return orientation <= 8 ? kFlags[orientation] : 0;
}

// A byte of eight bi-level pixels, most significant bit first, as eight
// kind-3 bytes: 1 for a set bit, 0 for a clear one.
const std::array<uint64_t, 256>& BitsToBytes() {
  static const std::array<uint64_t, 256> table = [] {
    std::array<uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
      uint8_t bytes[8];
      for (int i = 0; i < 8; ++i) bytes[i] = (b >> (7 - i)) & 1;
      std::memcpy(&t[b], bytes, 8);
    }
    return t;
  }();
  return table;
}

// A packed row (`invert` when bit 0 is black) as `width` kind-3 bytes.
void UnpackBits(const uint8_t* in, uint32_t width, bool invert, uint8_t* out) {
  const std::array<uint64_t, 256>& table = BitsToBytes();
  const uint8_t flip = invert ? 0xFF : 0x00;
  const uint32_t whole = width / 8;
  for (uint32_t i = 0; i < whole; ++i, out += 8) {
    std::memcpy(out, &table[in[i] ^ flip], 8);
  }
  if (width % 8) {
    uint8_t bytes[8];
    std::memcpy(bytes, &table[in[whole] ^ flip], 8);
    std::memcpy(out, bytes, width % 8);
  }
}

// Reads rows of a stripped image one at a time, so that no buffer of a
// whole strip is needed. libtiff cannot resume inside a strip once its
// decoding failed, so the rest of such a strip is not asked for.
class ScanlineReader {
 public:
  explicit ScanlineReader(TIFF* tif) : tif_(tif), strips_(TIFFNumberOfStrips(tif)) {}

  // Row y of `plane` into `row`, a scanline long; false when it cannot be
  // decoded (a strip the file lacks, or damaged data).
  bool Read(uint32_t y, uint16_t plane, uint8_t* row) {
    const uint32_t strip = TIFFComputeStrip(tif_, y, plane);
    if (strip >= strips_ || strip == failed_) return false;
    if (TIFFReadScanline(tif_, row, y, plane) == 1) return true;
    failed_ = strip;
    return false;
  }

 private:
  TIFF* tif_;
  uint32_t strips_;
  uint32_t failed_ = UINT32_MAX;
};

// Decodes a page unit by unit (a row, or a strip of rows) with
// `decode(y, rows, out)`, which says whether the unit decoded. Units that
// fail are white; so are the ones before the first that decodes, but only
// once one does: a page of which nothing decodes is left untouched. False
// when nothing decoded.
template <class Decode>
bool FillBands(StoredRows* rows, uint32_t unit_rows, Decode decode) {
  bool any = false;
  const uint32_t height = rows->Height();
  for (uint32_t y0 = 0; y0 < height; y0 += rows->BandRows()) {
    const uint32_t band_rows = std::min(rows->BandRows(), height - y0);
    uint8_t* band = rows->Band(y0);
    for (uint32_t u = 0; u < band_rows; u += unit_rows) {
      const uint32_t n = std::min(unit_rows, band_rows - u);
      if (decode(y0 + u, n, band + u * rows->RowBytes())) {
        if (!any) {
          any = true;
          rows->White(0, y0);
          rows->WhiteInBand(band, 0, u);
        }
      } else if (any) {
        rows->WhiteInBand(band, u, n);
      }
    }
    if (any) rows->Put(y0, band_rows);
  }
  return any;
}

bool IsGreyPhotometric(const Layout& l) {
  return l.has_photometric &&
         (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE);
}

// Stripped, contiguous, plain unsigned samples: what the direct paths read.
bool IsPlainStrips(const Layout& l) {
  return !l.tiled && l.format == SAMPLEFORMAT_UINT && l.compression != COMPRESSION_OJPEG &&
         (l.samples == 1 || l.planar == PLANARCONFIG_CONTIG);
}

class PageDecoder {
 public:
  PageDecoder(TIFF* tif, const MessageSink* sink, uint16_t orientation, std::string* error)
      : tif_(tif), sink_(sink), orientation_(orientation), error_(error) {}

  // The page as seen, its Orientation applied.
  Ref<PageImage> Decode() {
    const Layout l = ReadLayout(tif_);
    layout_ = l;
    if (l.width == 0 || l.height == 0) {
      Fail("invalid page size " + std::to_string(l.width) + "x" + std::to_string(l.height));
      return {};
    }
    if (TIFFScanlineSize64(tif_) == 0) {
      FailWithLibrary("invalid row size");
      return {};
    }
    if (IsPlainStrips(l) && IsGreyPhotometric(l) && l.samples == 1 && l.bits == 1) {
      return ReadBilevel();
    }
    if (IsPlainStrips(l) && IsGreyPhotometric(l) && l.samples == 1 && l.bits == 8) {
      return ReadGrey8();
    }
    if (IsPlainStrips(l) && l.has_photometric && l.photometric == PHOTOMETRIC_RGB &&
        l.samples == 3 && l.extra == 0 && l.bits == 8) {
      return ReadRgb8();
    }
    // Other grey and RGB strips are read row by row too: the RGBA path
    // would hold a strip of libtiff's beside the page, for 16-bit RGB in
    // one strip larger than the page itself.
    if (!l.tiled && l.extra == 0 && GenericSupports(l)) return ReadGeneric();
    char reason[1024] = "";
    if (TIFFRGBAImageOK(tif_, reason)) return ReadRgba();
    if (GenericSupports(l)) return ReadGeneric();
    Fail(reason[0] ? reason : "unsupported TIFF layout");
    return {};
  }

 private:
  bool Fail(std::string text) {
    *error_ = std::move(text);
    return false;
  }

  // libtiff's own reason when it gave one.
  bool FailWithLibrary(const char* fallback) { return Fail(sink_->Reason(fallback)); }

  bool Turned() const { return Transposes(orientation_); }

  Ref<PageImage> MakeImage(PageKind kind) {
    // Every path makes its image before libtiff allocates anything for the
    // page, so the size limits refuse a claimed giant first. Its memory is
    // not touched until a row decodes.
    const int32_t w = ClampSide(layout_.width);
    const int32_t h = ClampSide(layout_.height);
    const int32_t flags = OrientationFlags(orientation_);
    return Turned() ? PageImage::Make(kind, h, w, flags, error_)
                    : PageImage::Make(kind, w, h, flags, error_);
  }

  // The direct paths: every stored row read by itself and converted by
  // `convert(in, out)` into a row of the image's kind.
  template <class Convert>
  Ref<PageImage> ReadRows(PageKind kind, int64_t needed_row_bytes, Convert convert) {
    Ref<PageImage> image = MakeImage(kind);
    if (!image) return {};
    const tmsize_t scan = TIFFScanlineSize(tif_);
    if (scan <= 0) {
      FailWithLibrary("invalid row size");
      return {};
    }
    if (scan < needed_row_bytes) {
      Fail("inconsistent row size");
      return {};
    }
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[scan]);
    StoredRows rows(image.get(), Turned(), layout_.width, layout_.height, 1);
    if (!row || !rows.Ready()) {
      Fail("out of memory for a band of rows");
      return {};
    }
    ScanlineReader reader(tif_);
    const bool ok = FillBands(&rows, 1, [&](uint32_t y, uint32_t, uint8_t* out) {
      if (!reader.Read(y, 0, row.get())) return false;
      convert(row.get(), out);
      return true;
    });
    if (!ok) {
      FailWithLibrary("no row of the page could be decoded");
      return {};
    }
    return image;
  }

  Ref<PageImage> ReadBilevel() {
    const bool invert = layout_.photometric != PHOTOMETRIC_MINISWHITE;  // bit 0 black
    const uint32_t width = layout_.width;
    return ReadRows(kKindBilevel, (int64_t{width} + 7) / 8,
                    [&](const uint8_t* in, uint8_t* out) { UnpackBits(in, width, invert, out); });
  }

  Ref<PageImage> ReadGrey8() {
    const bool min_is_white = layout_.photometric == PHOTOMETRIC_MINISWHITE;
    const uint32_t width = layout_.width;
    return ReadRows(kKindGrey, width, [&](const uint8_t* in, uint8_t* out) {
      if (min_is_white) {
        for (uint32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(255 - in[x]);
      } else {
        std::memcpy(out, in, width);
      }
    });
  }

  Ref<PageImage> ReadRgb8() {
    const uint32_t width = layout_.width;
    return ReadRows(kKindBgr, int64_t{width} * 3, [&](const uint8_t* in, uint8_t* out) {
      for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    });
  }

  // libtiff's RGBA path, a strip or a row of tiles at a time, asked for the
  // stored row order (req_orientation equal to the file's own makes it flip
  // nothing) so that orientation is applied in one place for every path.
  Ref<PageImage> ReadRgba() {
    Ref<PageImage> image = MakeImage(kKindBgrx);
    if (!image) return {};
    TIFFRGBAImage rgba;
    char reason[1024] = "";
    if (!TIFFRGBAImageBegin(&rgba, tif_, 0, reason)) {
      Fail(reason[0] ? reason : "cannot decode the page");
      return {};
    }
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&rgba);
    rgba.req_orientation = rgba.orientation;
    if (rgba.width != layout_.width || rgba.height != layout_.height) {
      Fail("inconsistent page size");
      return {};
    }
    // One strip (or row of tiles) a call: libtiff decodes each once, into a
    // buffer of its own that lives for the call.
    uint32_t unit = layout_.height;
    if (layout_.tiled) {
      TIFFGetField(tif_, TIFFTAG_TILELENGTH, &unit);
    } else {
      TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    if (unit == 0 || unit > layout_.height) unit = layout_.height;
    StoredRows rows(image.get(), Turned(), layout_.width, layout_.height, unit);
    if (!rows.Ready()) {
      Fail("out of memory for a band of rows");
      return {};
    }
    const uint32_t width = layout_.width;
    const bool ok = FillBands(&rows, unit, [&](uint32_t y, uint32_t n, uint8_t* out) {
      rgba.row_offset = static_cast<int>(y);
      // The raster is written as 32-bit words; rows are width × 4 bytes
      // and start at new[]'s or calloc's alignment.
      if (!TIFFRGBAImageGet(&rgba, reinterpret_cast<uint32_t*>(out), width, n)) return false;
      CompositeOverWhite(out, int64_t{width} * n);
      return true;
    });
    if (!ok) {
      FailWithLibrary("cannot decode the page");
      return {};
    }
    return image;
  }

  // Colours come premultiplied by alpha; composite them over white paper.
  static void CompositeOverWhite(uint8_t* p, int64_t count) {
    for (int64_t i = 0; i < count; ++i, p += 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      const uint32_t a = TIFFGetA(v);
      const uint32_t paper = 255 - a;
      p[0] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetB(v) + paper));
      p[1] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetG(v) + paper));
      p[2] = static_cast<uint8_t>(std::min<uint32_t>(255, TIFFGetR(v) + paper));
      p[3] = 0;
    }
  }

  static bool GenericSupports(const Layout& l) {
    const bool grey = IsGreyPhotometric(l) && l.samples >= 1;
    const bool rgb = l.has_photometric && l.photometric == PHOTOMETRIC_RGB && l.samples >= 3;
    if (!grey && !rgb) return false;
    if (l.compression == COMPRESSION_OJPEG || l.compression == COMPRESSION_JPEG) return false;
    switch (l.format) {
      case SAMPLEFORMAT_UINT:
      case SAMPLEFORMAT_INT: return l.bits >= 1 && l.bits <= 32;
      case SAMPLEFORMAT_IEEEFP: return l.bits == 32 || l.bits == 64;
      default: return false;
    }
  }

  // One sample at `bit` of a decoded row. Whole-byte samples are in host
  // order (libtiff swaps them); other depths are a big-endian bit stream.
  double Sample(const uint8_t* row, uint64_t bit) const {
    const int bits = layout_.bits;
    const uint8_t* at = row + (bit >> 3);
    if (layout_.format == SAMPLEFORMAT_IEEEFP) {
      if (bits == 32) {
        float f;
        std::memcpy(&f, at, 4);
        return f;
      }
      double d;
      std::memcpy(&d, at, 8);
      return d;
    }
    uint64_t raw = 0;
    if (bits == 8) {
      raw = at[0];
    } else if (bits == 16) {
      uint16_t v;
      std::memcpy(&v, at, 2);
      raw = v;
    } else if (bits == 32) {
      uint32_t v;
      std::memcpy(&v, at, 4);
      raw = v;
    } else if (bits == 24) {
      raw = std::endian::native == std::endian::little
                ? at[0] | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16)
                : (uint32_t{at[0]} << 16) | (uint32_t{at[1]} << 8) | at[2];
    } else {
      const int skip = static_cast<int>(bit & 7);
      const int bytes = (skip + bits + 7) / 8;
      uint64_t acc = 0;
      for (int i = 0; i < bytes; ++i) acc = (acc << 8) | at[i];
      raw = (acc >> (bytes * 8 - skip - bits)) & ((uint64_t{1} << bits) - 1);
    }
    const double top = static_cast<double>((uint64_t{1} << bits) - 1);
    if (layout_.format == SAMPLEFORMAT_INT) {
      const uint64_t sign = uint64_t{1} << (bits - 1);
      return static_cast<double>(raw ^ sign) / top;  // two's complement to offset binary
    }
    return static_cast<double>(raw) / top;
  }

  // Visits every colour sample of the image as `visit(x, y, channel, value)`
  // in stored coordinates, for strips (read row by row) or tiles, contiguous
  // or planar. The samples of a row or tile that fails to decode go to
  // `blank(x, y, channel)` instead, but only once one has decoded: a page of
  // which nothing decodes is visited not at all.
  template <class Visit, class Blank>
  bool ForEachSample(int channels, Visit visit, Blank blank) {
    const Layout& l = layout_;
    const bool planar = l.planar == PLANARCONFIG_SEPARATE && l.samples > 1;
    const int per_pixel = planar ? 1 : l.samples;
    const int planes = planar ? std::min<int>(l.samples, channels) : 1;
    uint32_t chunk_w = l.width, chunk_h = 1;
    int64_t chunk_bytes = 0, row_bytes = 0;
    if (l.tiled) {
      TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &chunk_w);
      TIFFGetField(tif_, TIFFTAG_TILELENGTH, &chunk_h);
      chunk_bytes = TIFFTileSize64(tif_);
      row_bytes = TIFFTileRowSize64(tif_);
    } else {
      row_bytes = TIFFScanlineSize64(tif_);
      chunk_bytes = row_bytes;
    }
    if (chunk_w == 0 || chunk_h == 0 || row_bytes <= 0 || chunk_bytes <= 0) {
      return FailWithLibrary("invalid strip or tile size");
    }
    if (chunk_bytes > kMaxImageBytes) return Fail("strip or tile too large");
    if ((int64_t{chunk_w} * per_pixel * l.bits + 7) / 8 > row_bytes) {
      return Fail("inconsistent row size");
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunk_bytes]);
    if (!buffer) return Fail("out of memory for a strip");
    // Chunks in file order: plane by plane, rows of chunks top down.
    const uint64_t across = (uint64_t{l.width} + chunk_w - 1) / chunk_w;
    const uint64_t per_plane = across * ((uint64_t{l.height} + chunk_h - 1) / chunk_h);
    struct Chunk {
      int plane;
      uint32_t x0, y0, cols, rows;
    };
    auto chunk = [&](uint64_t k) {
      Chunk c;
      c.plane = static_cast<int>(k / per_plane);
      c.y0 = static_cast<uint32_t>(k % per_plane / across) * chunk_h;
      c.x0 = static_cast<uint32_t>(k % across) * chunk_w;
      c.rows = std::min(chunk_h, l.height - c.y0);
      c.cols = std::min(chunk_w, l.width - c.x0);
      return c;
    };
    // `each(x, y, channel, sample)` for the samples of chunk c, `sample` its
    // index in the chunk's rows.
    auto for_each = [&](const Chunk& c, auto each) {
      for (uint32_t r = 0; r < c.rows; ++r) {
        for (uint32_t col = 0; col < c.cols; ++col) {
          for (int s = 0; s < per_pixel; ++s) {
            const int channel = planar ? c.plane : s;
            if (channel >= channels) break;
            each(c.x0 + col, c.y0 + r, channel, r, (uint64_t{col} * per_pixel + s) * l.bits);
          }
        }
      }
    };
    auto blank_chunk = [&](const Chunk& c) {
      for_each(c, [&](uint32_t x, uint32_t y, int channel, uint32_t, uint64_t) {
        blank(x, y, channel);
      });
    };
    ScanlineReader rows(tif_);
    bool any = false;
    const uint64_t count = per_plane * static_cast<uint64_t>(planes);
    for (uint64_t k = 0; k < count; ++k) {
      const Chunk c = chunk(k);
      const bool got =
          l.tiled ? TIFFReadEncodedTile(tif_, TIFFComputeTile(tif_, c.x0, c.y0, 0, c.plane),
                                        buffer.get(), chunk_bytes) != -1
                  : rows.Read(c.y0, static_cast<uint16_t>(c.plane), buffer.get());
      if (!got) {
        if (any) blank_chunk(c);
        continue;
      }
      if (!any) {
        any = true;
        for (uint64_t j = 0; j < k; ++j) blank_chunk(chunk(j));
      }
      for_each(c, [&](uint32_t x, uint32_t y, int channel, uint32_t r, uint64_t bit) {
        visit(x, y, channel, Sample(buffer.get() + r * row_bytes, bit));
      });
    }
    if (!any) return FailWithLibrary("no strip of the page could be decoded");
    return true;
  }

  Ref<PageImage> ReadGeneric() {
    const bool grey = IsGreyPhotometric(layout_);
    const int channels = grey ? 1 : 3;
    Ref<PageImage> image = MakeImage(grey ? kKindGrey : kKindBgr);
    if (!image) return {};
    double lo = 0.0, hi = 1.0;
    if (layout_.format == SAMPLEFORMAT_IEEEFP) {
      // Floating-point samples have no fixed range: 0 to 1 when they keep to
      // it, otherwise the span of the finite values present.
      double min = INFINITY, max = -INFINITY;
      const auto range = [&](uint32_t, uint32_t, int, double v) {
        if (std::isfinite(v)) {
          min = std::min(min, v);
          max = std::max(max, v);
        }
      };
      if (!ForEachSample(channels, range, [](uint32_t, uint32_t, int) {})) {
        return {};
      }
      if (min < 0.0 || max > 1.0) {
        lo = min;
        hi = max > min ? max : min + 1.0;
      }
    }
    const double scale = 255.0 / (hi - lo);
    const bool invert = grey && layout_.photometric == PHOTOMETRIC_MINISWHITE;
    const bool turned = Turned();
    // A turned page's stored row y is its column y.
    auto at = [&](uint32_t x, uint32_t y, int channel) {
      uint8_t* line = image->Row(static_cast<int32_t>(turned ? x : y));
      const uint32_t column = turned ? y : x;
      return grey ? line + column : line + column * 3 + (2 - channel);
    };
    const auto put = [&](uint32_t x, uint32_t y, int channel, double v) {
      double level = std::isfinite(v) ? (v - lo) * scale : 0.0;
      level = std::clamp(level, 0.0, 255.0);
      uint8_t byte = static_cast<uint8_t>(level + 0.5);
      if (invert) byte = static_cast<uint8_t>(255 - byte);
      *at(x, y, channel) = byte;
    };
    const auto white = [&](uint32_t x, uint32_t y, int channel) { *at(x, y, channel) = 255; };
    const bool ok = ForEachSample(channels, put, white);
    return ok ? image : Ref<PageImage>();
  }

  TIFF* tif_;
  const MessageSink* sink_;
  uint16_t orientation_;
  std::string* error_;
  Layout layout_;
};

}  // namespace

struct TiffReader::State {
  MessageSink sink;  // libtiff reports here; its address is held by the TIFF*
  TiffHandle tiff;
  std::vector<PageEntry> pages;
  // The directory libtiff holds, -1 when not known; once a page of it has
  // been decoded, its codec state is spent and it is read again.
  int64_t current = -1;
  bool decoded = false;
  std::string warning;

  // Makes page `index` libtiff's current directory: the next one in the
  // chain is one read, any other a walk from the start.
  bool Select(int32_t index, bool for_decoding, std::string* error) {
    if (current != index || decoded) {
      const bool next = current >= 0 && index == current + 1;
      current = -1;
      TIFF* tif = tiff.get();
      if (!(next ? TIFFReadDirectory(tif) : TIFFSetDirectory(tif, static_cast<tdir_t>(index)))) {
        *error = sink.Reason("cannot read the page's directory");
        return false;
      }
      current = index;
    }
    decoded = for_decoding;
    return true;
  }
};

TiffReader::TiffReader(int32_t max_pages)
    : PageTableReader("TIFF"),
      max_pages_(static_cast<size_t>(std::clamp(max_pages, 1, kMaxPages))) {
  InstallGlobalHandlers();
}

TiffReader::~TiffReader() = default;

bool TiffReader::OpenDocument(const std::string& path, std::vector<Entry>* table) {
  state_.reset();
  std::string& error = *ErrorOut();
  std::unique_ptr<State> state = MakeState<State>();
  if (!state) return false;
  State& s = *state;
  s.sink.path = path;
  SinkScope scope(&s.sink);

  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) {
    error = "out of memory";
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &s.sink);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &s.sink);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxImageBytes);
  s.tiff.reset(TIFFOpenExt(path.c_str(), "r", options.get()));
  if (!s.tiff) {
    error = "cannot open TIFF file";
    if (!s.sink.last_error.empty()) error += ": " + s.sink.Reason("");
    return false;
  }
  TIFF* tif = s.tiff.get();
  // Directory loops are caught by libtiff. A directory that fails to read
  // ends the document, and so does the page limit; both are told.
  for (;;) {
    PageEntry page;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &page.orientation);
    if (page.orientation < 1 || page.orientation > 8) page.orientation = ORIENTATION_TOPLEFT;
    ReadResolution(tif, &page);
    s.pages.push_back(page);
    s.current = static_cast<int64_t>(s.pages.size()) - 1;
    if (TIFFLastDirectory(tif)) break;
    const std::string count = std::to_string(s.pages.size());
    if (s.pages.size() >= max_pages_) {
      s.warning = "only the first " + count + " pages are read: " + count +
                  " is the most a TIFF document may have";
      break;
    }
    s.sink.last_error.clear();
    if (!TIFFReadDirectory(tif)) {
      s.current = -1;
      // A chain that loops back to a page it has (only a libtiff warning)
      // loses nothing.
      if (!s.sink.last_error.empty()) {
        s.warning = "the document ends after page " + count +
                    ": the next directory cannot be read (" + s.sink.Reason("") + ")";
      }
      break;
    }
  }
  table->reserve(s.pages.size());
  for (const PageEntry& page : s.pages) {
    const bool turned = Transposes(page.orientation);
    Entry entry;
    entry.width = ClampSide(turned ? page.height : page.width);
    entry.height = ClampSide(turned ? page.width : page.height);
    entry.resolution_x = turned ? page.resolution_y : page.resolution_x;
    entry.resolution_y = turned ? page.resolution_x : page.resolution_y;
    table->push_back(entry);
  }
  state_ = std::move(state);
  return true;
}

std::string TiffReader::OpenWarning() const {
  return IsOpen() ? state_->warning : std::string();
}

Ref<PageImage> TiffReader::DecodePage(int32_t index) {
  State& s = *state_;
  SinkScope scope(&s.sink);
  s.sink.last_error.clear();
  if (!s.Select(index, true, ErrorOut())) return {};
  const PageEntry& page = s.pages[static_cast<size_t>(index)];
  PageDecoder decoder(s.tiff.get(), &s.sink, page.orientation, ErrorOut());
  return decoder.Decode();
}

bool TiffReader::GetSourceJpeg(int32_t index, SourceJpeg* out) {
  if (!out || !CheckPage(index)) return false;
  State& s = *state_;
  std::string* error = ErrorOut();
  const PageEntry& page = s.pages[static_cast<size_t>(index)];
  if (page.orientation != ORIENTATION_TOPLEFT) {
    *error = "the page has an orientation to apply";
    return false;
  }
  SinkScope scope(&s.sink);
  s.sink.last_error.clear();
  // Only raw strips are read: the directory stays fit for decoding.
  if (!s.Select(index, false, error)) return false;
  Ref<ByteBlock> stream;
  SourceJpeg jpeg;
  if (!tiff_detail::AssembleJpeg(s.tiff.get(), &stream, error) ||
      !InspectSourceJpeg(stream->Data(), stream->Size(), &jpeg, error)) {
    return false;
  }
  if (jpeg.width != ClampSide(page.width) || jpeg.height != ClampSide(page.height)) {
    *error = "the JPEG's size is not the page's";
    return false;
  }
  jpeg.data = std::move(stream);
  *out = std::move(jpeg);
  return true;
}

}  // namespace zendry
