// A TIFF held in memory (a page inside a comic archive) through libtiff's
// client I/O: the first directory only, through the RGBA path, which reads
// every photometric libtiff knows and stays simple. Multi-page documents
// and unusual sample formats are the file reader's business (sources/tiff).
// libtiff's messages go to a per-handle sink; the few it still sends to the
// process-wide handlers are swallowed while this decoder runs on a thread.
//
// Memory: the RGBA path fills a raster of four bytes a pixel; it is asked
// for a band of whole strips (or tile rows) at a time, from libtiff's
// row offset, so only the page is image-sized. A strip is never split
// between bands: libtiff would decode it again from its start for each.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "sources/image/image_decode_util.h"

namespace zendry {

namespace {

struct Memory {
  const uint8_t* data;
  size_t size;
  size_t at;
};

tmsize_t ReadProc(thandle_t handle, void* target, tmsize_t n) {
  auto* m = static_cast<Memory*>(handle);
  if (n <= 0 || m->at >= m->size) return 0;
  const size_t count = std::min(static_cast<size_t>(n), m->size - m->at);
  std::memcpy(target, m->data + m->at, count);
  m->at += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
  return -1;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* m = static_cast<Memory*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = m->at;
  if (whence == SEEK_END) base = m->size;
  // Positions past the end are allowed (reads there give nothing), but not
  // ones that wrap.
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  const uint64_t target = base + offset;
  m->at = target > m->size ? m->size : static_cast<size_t>(target);
  return target;
}

int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t handle) {
  return static_cast<Memory*>(handle)->size;
}

// The buffer offered as libtiff's mapping: it then reads strips in place,
// and its checks of uncompressed tile sizes hold (through reads, libtiff
// 4.5 pads its raw buffer and refuses the tile). libtiff maps files
// read-only itself, so it never writes here.
int MapProc(thandle_t handle, void** base, toff_t* size) {
  auto* m = static_cast<Memory*>(handle);
  *base = const_cast<uint8_t*>(m->data);
  *size = m->size;
  return m->data != nullptr;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* last = static_cast<std::string*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  *last = text[0] || !module ? text : module;
  return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

thread_local bool t_quiet = false;
TIFFErrorHandler g_previous_error = nullptr;
TIFFErrorHandler g_previous_warning = nullptr;

void GlobalError(const char* module, const char* fmt, va_list ap) {
  if (!t_quiet && g_previous_error) g_previous_error(module, fmt, ap);
}

void GlobalWarning(const char* module, const char* fmt, va_list ap) {
  if (!t_quiet && g_previous_warning) g_previous_warning(module, fmt, ap);
}

class QuietScope {
 public:
  QuietScope() : saved_(t_quiet) {
    static std::once_flag once;
    std::call_once(once, [] {
      g_previous_error = TIFFSetErrorHandler(GlobalError);
      g_previous_warning = TIFFSetWarningHandler(GlobalWarning);
    });
    t_quiet = true;
  }
  ~QuietScope() { t_quiet = saved_; }
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;

 private:
  bool saved_;
};

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

struct RgbaEnd {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// Along stored rows and columns; the caller swaps them for a transposing
// orientation.
void ReadResolution(TIFF* tif, double* x, double* y) {
  float xr = 0, yr = 0;
  *x = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) ? xr : 0.0;
  *y = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) ? yr : 0.0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit == RESUNIT_CENTIMETER) {
    *x *= 2.54;
    *y *= 2.54;
  } else if (unit == RESUNIT_NONE) {
    // An aspect ratio only: kept, around the default.
    const bool both = std::isfinite(*x) && std::isfinite(*y) && *x > 0 && *y > 0;
    *x = both ? 300.0 * *x / *y : 0;
    *y = both ? 300.0 : 0;
  }
}

bool IsGrey(TIFF* tif) {
  uint16_t photometric = 0, samples = 1, extra = 0;
  uint16_t* types = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &types);
  return (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
         samples == extra + 1;
}

// Rows a band holds at least; more when a strip or tile is taller.
constexpr uint32_t kBandRows = 64;

// Everything the first directory settles before a pixel is decoded.
struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  bool grey = false;
  double dpi_x = 0;
  double dpi_y = 0;
  int64_t DisplayWidth() const { return orientation >= 5 ? height : width; }
  int64_t DisplayHeight() const { return orientation >= 5 ? width : height; }
};

// An open TIFF over the buffer, with libtiff's last complaint.
class Reading {
 public:
  Reading(const uint8_t* data, size_t size, int64_t max_bytes) : memory_{data, size, 0} {
    options_.reset(TIFFOpenOptionsAlloc());
    if (!options_) return;
    TIFFOpenOptionsSetErrorHandlerExtR(options_.get(), OnError, &last_);
    TIFFOpenOptionsSetWarningHandlerExtR(options_.get(), OnWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options_.get(), std::min(max_bytes, kMaxImageBytes));
    tif_.reset(TIFFClientOpenExt("page", "r", &memory_, ReadProc, WriteProc, SeekProc, CloseProc,
                                 SizeProc, MapProc, UnmapProc, options_.get()));
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  TIFF* Tiff() const { return tif_.get(); }
  bool Fail(std::string* error, const char* what) const {
    *error = std::string("TIFF: ") + (last_.empty() ? what : last_.c_str());
    return false;
  }

  // The layout, checked; false with the reason.
  bool Read(Layout* l, std::string* error, int64_t max_bytes) {
    if (!options_) return Fail(error, "out of memory");
    TIFF* tif = tif_.get();
    if (!tif) return Fail(error, "cannot read the file");
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l->orientation);
    if (l->orientation < 1 || l->orientation > 8) l->orientation = ORIENTATION_TOPLEFT;
    l->grey = IsGrey(tif);
    if (!image_detail::CheckSize(l->width, l->height, l->grey ? 1 : 3, max_bytes, error)) {
      return false;
    }
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tif, reason))
      return Fail(error, reason[0] ? reason : "unsupported layout");
    ReadResolution(tif, &l->dpi_x, &l->dpi_y);
    if (l->orientation >= 5) std::swap(l->dpi_x, l->dpi_y);
    return true;
  }

 private:
  Memory memory_;
  std::string last_;
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options_;
  std::unique_ptr<TIFF, TiffClose> tif_;
};

// Whole strips or tile rows, at least kBandRows of them when they are short.
uint32_t BandRows(TIFF* tif, uint32_t height) {
  uint32_t unit = 0;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  }
  if (unit == 0 || unit >= height) return height;
  const uint64_t rows = (uint64_t{kBandRows} + unit - 1) / unit * unit;
  return static_cast<uint32_t>(std::min<uint64_t>(rows, height));
}

// Words of R, G, B, A from the low byte up, premultiplied, made bytes B, G,
// R, A in place, as the stored picture wants them.
void ToBgra(uint32_t* raster, size_t count) {
  auto* bytes = reinterpret_cast<uint8_t*>(raster);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = raster[i];
    uint8_t* p = bytes + 4 * i;
    p[0] = static_cast<uint8_t>(TIFFGetB(v));
    p[1] = static_cast<uint8_t>(TIFFGetG(v));
    p[2] = static_cast<uint8_t>(TIFFGetR(v));
    p[3] = static_cast<uint8_t>(TIFFGetA(v));
  }
}

}  // namespace

namespace image_detail {

bool ProbeTiff(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
               int64_t max_bytes) {
  QuietScope quiet;
  Reading reading(data, size, max_bytes);
  Layout l;
  if (!reading.Read(&l, error, max_bytes)) return false;
  out->width = static_cast<int32_t>(l.DisplayWidth());
  out->height = static_cast<int32_t>(l.DisplayHeight());
  SetResolution(out, l.dpi_x, l.dpi_y);
  return true;
}

}  // namespace image_detail

bool DecodeTiff(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                int64_t max_bytes) {
  QuietScope quiet;
  Reading reading(data, size, max_bytes);
  Layout l;
  if (!reading.Read(&l, error, max_bytes)) return false;
  TIFF* tif = reading.Tiff();
  char reason[1024] = "";
  TIFFRGBAImage rgba;
  if (!TIFFRGBAImageBegin(&rgba, tif, 0, reason)) {
    return reading.Fail(error, reason[0] ? reason : "cannot decode the page");
  }
  std::unique_ptr<TIFFRGBAImage, RgbaEnd> end(&rgba);
  // Asking for the file's own orientation makes libtiff flip nothing: rows
  // arrive as stored, and every orientation is applied below.
  rgba.req_orientation = rgba.orientation;
  if (rgba.width != l.width || rgba.height != l.height) {
    return reading.Fail(error, "inconsistent page size");
  }
  const uint32_t band = BandRows(tif, l.height);
  if (!image_detail::CheckSize(l.width, band, 4, max_bytes, error)) return false;
  std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[size_t{l.width} * band]);
  if (!raster) return reading.Fail(error, "out of memory");
  DecodedImage decoded;
  image_detail::StoredPicture picture;
  picture.pixels = reinterpret_cast<const uint8_t*>(raster.get());
  picture.width = static_cast<int32_t>(l.width);
  picture.height = static_cast<int32_t>(l.height);
  picture.stride = size_t{l.width} * 4;
  picture.channels = 4;
  picture.premultiplied = true;
  picture.orientation = l.orientation;
  for (uint32_t y = 0; y < l.height; y += band) {
    const uint32_t rows = std::min(band, l.height - y);
    rgba.row_offset = static_cast<int>(y);
    if (!TIFFRGBAImageGet(&rgba, raster.get(), l.width, rows)) {
      return reading.Fail(error, "cannot decode the page");
    }
    // Made once the first band has decoded: a page whose data fails at
    // once costs no page.
    if (!decoded.image) {
      decoded.image = image_detail::MakeImage(l.grey ? kKindGrey : kKindBgr, l.DisplayWidth(),
                                              l.DisplayHeight(), max_bytes, error);
      if (!decoded.image) return false;
    }
    ToBgra(raster.get(), size_t{l.width} * rows);
    picture.first_row = static_cast<int32_t>(y);
    picture.rows = static_cast<int32_t>(rows);
    image_detail::CopyDisplayed(picture, decoded.image.get());
  }
  image_detail::SetResolution(&decoded, l.dpi_x, l.dpi_y);
  *out = std::move(decoded);
  return true;
}

}  // namespace zendry
