// TIFF pages through libtiff. What is hard here is outside input: fuzzed
// files claim absurd sizes, loop their directory chains and break their
// codecs mid-strip. So every size is checked against the PageImage limits
// before anything is allocated, the directory walk is capped, and a page
// whose data is damaged keeps the rows that did decode (a damaged strip of a
// fax should not blank the whole page); only a page of which nothing decodes
// fails.
//
// Common layouts (bi-level, 8-bit grey, 8-bit RGB in strips) are read strip
// by strip into the engine's own kinds; everything libtiff can turn into RGBA
// goes that way; odd integer depths and floating-point samples, which the
// RGBA path refuses, have a generic sample path of their own. JPEG pages can
// instead be handed over as one JPEG stream rebuilt from their strips.
#include "sources/tiff/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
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

namespace zendry {

namespace {

using tiff_detail::Layout;
using tiff_detail::ReadLayout;

// Far beyond any real document; a crafted chain of tiny directories stops here.
constexpr size_t kMaxPages = 65536;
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
  std::string last_error;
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

// The stored image turned into the picture as seen: orientations 2 to 4 are
// mirrors the flags express; 5 to 8 swap the axes, which only moving the
// pixels can, and their remaining mirror again goes into the flags.
Ref<PageImage> ApplyOrientation(Ref<PageImage> stored, uint16_t orientation, std::string* error) {
  static constexpr int32_t kFlags[9] = {0,         0, kRightToLeft, kRightToLeft | kBottomUp,
                                        kBottomUp, 0, kRightToLeft, kRightToLeft | kBottomUp,
                                        kBottomUp};
  const int32_t flags = orientation <= 8 ? kFlags[orientation] : 0;
  if (!Transposes(orientation)) {
    stored->SetFlags(flags);
    return stored;
  }
  const int32_t w = stored->Width();
  const int32_t h = stored->Height();
  Ref<PageImage> turned = PageImage::Make(stored->Kind(), h, w, flags, error);
  if (!turned) return {};
  const int bpp = BytesPerPixel(stored->Kind());
  constexpr int32_t kBlock = 64;  // keeps both images' rows in cache
  for (int32_t r0 = 0; r0 < h; r0 += kBlock) {
    const int32_t r1 = std::min(h, r0 + kBlock);
    for (int32_t c0 = 0; c0 < w; c0 += kBlock) {
      const int32_t c1 = std::min(w, c0 + kBlock);
      for (int32_t r = r0; r < r1; ++r) {
        const uint8_t* src = stored->Row(r);
        if (bpp == 1) {
          for (int32_t c = c0; c < c1; ++c) turned->Row(c)[r] = src[c];
          continue;
        }
        for (int32_t c = c0; c < c1; ++c) {
          std::memcpy(turned->Row(c) + static_cast<ptrdiff_t>(r) * bpp,
                      src + static_cast<ptrdiff_t>(c) * bpp, bpp);
        }
      }
    }
  }
  return turned;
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
  PageDecoder(TIFF* tif, MessageSink* sink, std::string* error)
      : tif_(tif), sink_(sink), error_(error) {}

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
  bool FailWithLibrary(const char* fallback) {
    return Fail(sink_->last_error.empty() ? fallback : sink_->last_error);
  }

  Ref<PageImage> MakeImage(int32_t kind) {
    // Every path makes its image before libtiff allocates anything for the
    // page, so the size limits refuse a claimed giant first.
    return PageImage::Make(kind, ClampSide(layout_.width), ClampSide(layout_.height), 0, error_);
  }

  // Hands every row of a stripped image to `emit(y, bytes)`. A strip that
  // fails to decode keeps what libtiff delivered over `fill`, the bytes of
  // white; only when no strip decodes at all does the page fail.
  template <class Emit>
  bool ForEachRow(uint8_t fill, Emit emit) {
    const tmsize_t scan = TIFFScanlineSize(tif_);
    if (scan <= 0) return FailWithLibrary("invalid row size");
    const uint32_t height = layout_.height;
    uint32_t rows_per_strip = height;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (rows_per_strip == 0 || rows_per_strip > height) rows_per_strip = height;
    const int64_t strip_bytes = int64_t{rows_per_strip} * scan;
    if (strip_bytes > kMaxImageBytes) return Fail("strip too large");
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[strip_bytes]);
    if (!buffer) return Fail("out of memory for a strip");
    // Rows of strips the file lacks stay white like those of damaged ones.
    const uint32_t strips = (height + rows_per_strip - 1) / rows_per_strip;
    const uint32_t present = TIFFNumberOfStrips(tif_);
    int decoded = 0;
    for (uint32_t s = 0; s < strips; ++s) {
      const uint32_t y0 = s * rows_per_strip;
      const uint32_t rows = std::min(rows_per_strip, height - y0);
      const tmsize_t size = static_cast<tmsize_t>(rows) * scan;
      std::memset(buffer.get(), fill, size);
      if (s < present && TIFFReadEncodedStrip(tif_, s, buffer.get(), size) != -1) ++decoded;
      for (uint32_t r = 0; r < rows; ++r) emit(y0 + r, buffer.get() + r * scan);
    }
    if (decoded == 0) return FailWithLibrary("no strip of the page could be decoded");
    return true;
  }

  Ref<PageImage> ReadBilevel() {
    Ref<PageImage> image = MakeImage(kKindBilevel);
    if (!image) return {};
    const bool min_is_white = layout_.photometric == PHOTOMETRIC_MINISWHITE;
    const uint8_t black_bit = min_is_white ? 1 : 0;
    const uint32_t width = layout_.width;
    const bool ok = ForEachRow(min_is_white ? 0x00 : 0xFF, [&](uint32_t y, const uint8_t* in) {
      uint8_t* out = image->Row(static_cast<int32_t>(y));
      for (uint32_t x = 0; x < width; ++x) {
        out[x] = ((in[x >> 3] >> (7 - (x & 7))) & 1) == black_bit;
      }
    });
    return ok ? image : Ref<PageImage>();
  }

  Ref<PageImage> ReadGrey8() {
    Ref<PageImage> image = MakeImage(kKindGrey);
    if (!image) return {};
    const bool min_is_white = layout_.photometric == PHOTOMETRIC_MINISWHITE;
    const uint32_t width = layout_.width;
    const bool ok = ForEachRow(min_is_white ? 0x00 : 0xFF, [&](uint32_t y, const uint8_t* in) {
      uint8_t* out = image->Row(static_cast<int32_t>(y));
      if (min_is_white) {
        for (uint32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(255 - in[x]);
      } else {
        std::memcpy(out, in, width);
      }
    });
    return ok ? image : Ref<PageImage>();
  }

  Ref<PageImage> ReadRgb8() {
    Ref<PageImage> image = MakeImage(kKindBgr);
    if (!image) return {};
    const uint32_t width = layout_.width;
    const bool ok = ForEachRow(0xFF, [&](uint32_t y, const uint8_t* in) {
      uint8_t* out = image->Row(static_cast<int32_t>(y));
      for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    });
    return ok ? image : Ref<PageImage>();
  }

  // libtiff's RGBA path, asked for the stored row order (req_orientation
  // equal to the file's own makes it flip nothing) so that orientation is
  // applied in one place for every path.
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
    // The raster is written as 32-bit words; the page image's buffer has
    // exactly that size (stride = width × 4) and new[]'s alignment.
    auto* raster = reinterpret_cast<uint32_t*>(image->Pixels());
    if (!TIFFRGBAImageGet(&rgba, raster, layout_.width, layout_.height)) {
      FailWithLibrary("cannot decode the page");
      return {};
    }
    // Colours come premultiplied by alpha; composite them over white paper.
    uint8_t* p = image->Pixels();
    const int64_t count = int64_t{layout_.width} * layout_.height;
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
    return image;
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
  // for strips or tiles, contiguous or planar.
  template <class Visit>
  bool ForEachSample(int channels, Visit visit) {
    const Layout& l = layout_;
    const bool planar = l.planar == PLANARCONFIG_SEPARATE && l.samples > 1;
    const int per_pixel = planar ? 1 : l.samples;
    const int planes = planar ? std::min<int>(l.samples, channels) : 1;
    uint32_t chunk_w = l.width, chunk_h = l.height;
    int64_t chunk_bytes = 0, row_bytes = 0;
    if (l.tiled) {
      TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &chunk_w);
      TIFFGetField(tif_, TIFFTAG_TILELENGTH, &chunk_h);
      chunk_bytes = TIFFTileSize64(tif_);
      row_bytes = TIFFTileRowSize64(tif_);
    } else {
      TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &chunk_h);
      if (chunk_h == 0 || chunk_h > l.height) chunk_h = l.height;
      row_bytes = TIFFScanlineSize64(tif_);
      chunk_bytes = row_bytes * chunk_h;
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
    int decoded = 0;
    for (int plane = 0; plane < planes; ++plane) {
      for (uint32_t y0 = 0; y0 < l.height; y0 += chunk_h) {
        for (uint32_t x0 = 0; x0 < l.width; x0 += chunk_w) {
          std::memset(buffer.get(), 0, chunk_bytes);
          tmsize_t got;
          if (l.tiled) {
            got = TIFFReadEncodedTile(tif_, TIFFComputeTile(tif_, x0, y0, 0, plane), buffer.get(),
                                      chunk_bytes);
          } else {
            got = TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, y0, plane), buffer.get(),
                                       chunk_bytes);
          }
          if (got != -1) ++decoded;
          const uint32_t rows = std::min(chunk_h, l.height - y0);
          const uint32_t cols = std::min(chunk_w, l.width - x0);
          for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* row = buffer.get() + r * row_bytes;
            for (uint32_t c = 0; c < cols; ++c) {
              for (int s = 0; s < per_pixel; ++s) {
                const int channel = planar ? plane : s;
                if (channel >= channels) break;
                const uint64_t bit = (uint64_t{c} * per_pixel + s) * l.bits;
                visit(x0 + c, y0 + r, channel, Sample(row, bit));
              }
            }
          }
        }
      }
    }
    if (decoded == 0) return FailWithLibrary("no strip of the page could be decoded");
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
      if (!ForEachSample(channels, [&](uint32_t, uint32_t, int, double v) {
            if (std::isfinite(v)) {
              min = std::min(min, v);
              max = std::max(max, v);
            }
          })) {
        return {};
      }
      if (min < 0.0 || max > 1.0) {
        lo = min;
        hi = max > min ? max : min + 1.0;
      }
    }
    const double scale = 255.0 / (hi - lo);
    const bool invert = grey && layout_.photometric == PHOTOMETRIC_MINISWHITE;
    const bool ok = ForEachSample(channels, [&](uint32_t x, uint32_t y, int channel, double v) {
      double level = std::isfinite(v) ? (v - lo) * scale : 0.0;
      level = std::clamp(level, 0.0, 255.0);
      uint8_t byte = static_cast<uint8_t>(level + 0.5);
      if (invert) byte = static_cast<uint8_t>(255 - byte);
      uint8_t* row = image->Row(static_cast<int32_t>(y));
      if (grey) {
        row[x] = byte;
      } else {
        row[x * 3 + (2 - channel)] = byte;
      }
    });
    return ok ? image : Ref<PageImage>();
  }

  TIFF* tif_;
  MessageSink* sink_;
  std::string* error_;
  Layout layout_;
};

}  // namespace

struct TiffReader::State {
  MessageSink sink;  // libtiff reports here; its address is held by the TIFF*
  TiffHandle tiff;
  std::vector<PageEntry> pages;
  std::string error;

  const PageEntry* Page(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= pages.size()) return nullptr;
    return &pages[static_cast<size_t>(index)];
  }
};

TiffReader::TiffReader() : state_(new (std::nothrow) State) {
  InstallGlobalHandlers();
}

TiffReader::~TiffReader() = default;

int32_t TiffReader::Open(const std::string& path) {
  if (!state_) return -1;
  State& s = *state_;
  s.tiff.reset();
  s.pages.clear();
  s.error.clear();
  s.sink = MessageSink();
  SinkScope scope(&s.sink);

  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) {
    s.error = "out of memory";
    return -1;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &s.sink);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &s.sink);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxImageBytes);
  s.tiff.reset(TIFFOpenExt(path.c_str(), "r", options.get()));
  if (!s.tiff) {
    s.error = "cannot open TIFF file";
    if (!s.sink.last_error.empty()) s.error += ": " + s.sink.last_error;
    return -1;
  }
  TIFF* tif = s.tiff.get();
  // Directory loops are caught by libtiff; the cap bounds a chain that is
  // merely absurdly long. A directory that fails to read ends the document.
  do {
    PageEntry page;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &page.orientation);
    if (page.orientation < 1 || page.orientation > 8) page.orientation = ORIENTATION_TOPLEFT;
    ReadResolution(tif, &page);
    s.pages.push_back(page);
  } while (s.pages.size() < kMaxPages && TIFFReadDirectory(tif));
  return 0;
}

int32_t TiffReader::PageCount() {
  return state_ ? static_cast<int32_t>(state_->pages.size()) : 0;
}

int32_t TiffReader::PageWidth(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  if (!page) return 0;
  return ClampSide(Transposes(page->orientation) ? page->height : page->width);
}

int32_t TiffReader::PageHeight(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  if (!page) return 0;
  return ClampSide(Transposes(page->orientation) ? page->width : page->height);
}

double TiffReader::ResolutionX(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  if (!page) return 0;
  return Transposes(page->orientation) ? page->resolution_y : page->resolution_x;
}

double TiffReader::ResolutionY(int32_t index) {
  const PageEntry* page = state_ ? state_->Page(index) : nullptr;
  if (!page) return 0;
  return Transposes(page->orientation) ? page->resolution_x : page->resolution_y;
}

Ref<PageImage> TiffReader::GetPage(int32_t index, double scale) {
  if (!state_) return {};
  State& s = *state_;
  if (!s.tiff) {
    s.error = "no document is open";
    return {};
  }
  const PageEntry* page = s.Page(index);
  if (!page) {
    s.error = "page " + std::to_string(index) + " does not exist";
    return {};
  }
  if (scale != 1.0) {
    s.error = "TIFF pages are only delivered at scale 1";
    return {};
  }
  SinkScope scope(&s.sink);
  s.sink = MessageSink();
  if (!TIFFSetDirectory(s.tiff.get(), static_cast<tdir_t>(index))) {
    s.error = s.sink.last_error.empty() ? "cannot read the page's directory" : s.sink.last_error;
    return {};
  }
  PageDecoder decoder(s.tiff.get(), &s.sink, &s.error);
  Ref<PageImage> stored = decoder.Decode();
  if (!stored) return {};
  return ApplyOrientation(std::move(stored), page->orientation, &s.error);
}

bool TiffReader::GetSourceJpeg(int32_t index, SourceJpeg* out) {
  if (!state_ || !out) return false;
  State& s = *state_;
  if (!s.tiff) {
    s.error = "no document is open";
    return false;
  }
  const PageEntry* page = s.Page(index);
  if (!page) {
    s.error = "page " + std::to_string(index) + " does not exist";
    return false;
  }
  if (page->orientation != ORIENTATION_TOPLEFT) {
    s.error = "the page has an orientation to apply";
    return false;
  }
  SinkScope scope(&s.sink);
  s.sink = MessageSink();
  if (!TIFFSetDirectory(s.tiff.get(), static_cast<tdir_t>(index))) {
    s.error = s.sink.last_error.empty() ? "cannot read the page's directory" : s.sink.last_error;
    return false;
  }
  Ref<ByteBlock> stream;
  SourceJpeg jpeg;
  if (!tiff_detail::AssembleJpeg(s.tiff.get(), &stream, &s.error) ||
      !InspectSourceJpeg(stream->Data(), stream->Size(), &jpeg, &s.error)) {
    return false;
  }
  if (jpeg.width != ClampSide(page->width) || jpeg.height != ClampSide(page->height)) {
    s.error = "the JPEG's size is not the page's";
    return false;
  }
  jpeg.data = std::move(stream);
  *out = std::move(jpeg);
  return true;
}

std::string TiffReader::LastError() const {
  return state_ ? state_->error : "out of memory";
}

}  // namespace zendry
