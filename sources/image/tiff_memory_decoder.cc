// A TIFF held in memory (a page inside a comic archive) through libtiff's
// client I/O: the first directory only, through the RGBA path, which reads
// every photometric libtiff knows and stays simple. Multi-page documents
// and unusual sample formats are the file reader's business (sources/tiff).
// libtiff's messages go to a per-handle sink; the few it still sends to the
// process-wide handlers are swallowed while this decoder runs on a thread.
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

}  // namespace

bool DecodeTiff(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                int64_t max_bytes) {
  QuietScope quiet;
  std::string last;
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) {
    *error = "TIFF: out of memory";
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &last);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), std::min(max_bytes, kMaxImageBytes));
  Memory memory{data, size, 0};
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("page", "r", &memory, ReadProc, WriteProc,
                                                         SeekProc, CloseProc, SizeProc, MapProc,
                                                         UnmapProc, options.get()));
  auto fail = [&](const char* what) {
    *error = std::string("TIFF: ") + (last.empty() ? what : last.c_str());
    return false;
  };
  if (!tif) return fail("cannot read the file");
  uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  // The RGBA raster holds four bytes a pixel beside the page.
  if (!image_detail::CheckSize(width, height, 4, max_bytes, error)) return false;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  if (orientation < 1 || orientation > 8) orientation = ORIENTATION_TOPLEFT;
  char reason[1024] = "";
  if (!TIFFRGBAImageOK(tif.get(), reason)) return fail(reason[0] ? reason : "unsupported layout");
  TIFFRGBAImage rgba;
  if (!TIFFRGBAImageBegin(&rgba, tif.get(), 0, reason)) {
    return fail(reason[0] ? reason : "cannot decode the page");
  }
  std::unique_ptr<TIFFRGBAImage, RgbaEnd> end(&rgba);
  // Asking for the file's own orientation makes libtiff flip nothing: rows
  // arrive as stored, and every orientation is applied below.
  rgba.req_orientation = rgba.orientation;
  if (rgba.width != width || rgba.height != height) return fail("inconsistent page size");
  const size_t count = static_cast<size_t>(width) * height;
  std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[count]);
  if (!raster) return fail("out of memory");
  if (!TIFFRGBAImageGet(&rgba, raster.get(), width, height)) return fail("cannot decode the page");
  // Words of R, G, B, A from the low byte up, premultiplied; the stored
  // picture wants bytes B, G, R, A.
  auto* bytes = reinterpret_cast<uint8_t*>(raster.get());
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = raster[i];
    uint8_t* p = bytes + 4 * i;
    p[0] = static_cast<uint8_t>(TIFFGetB(v));
    p[1] = static_cast<uint8_t>(TIFFGetG(v));
    p[2] = static_cast<uint8_t>(TIFFGetR(v));
    p[3] = static_cast<uint8_t>(TIFFGetA(v));
  }
  image_detail::StoredPicture picture;
  picture.pixels = bytes;
  picture.width = static_cast<int32_t>(width);
  picture.height = static_cast<int32_t>(height);
  picture.stride = size_t{width} * 4;
  picture.channels = 4;
  picture.premultiplied = true;
  picture.orientation = orientation;
  DecodedImage decoded;
  decoded.image = image_detail::MakeImage(IsGrey(tif.get()) ? kKindGrey : kKindBgr,
                                          image_detail::DisplayWidth(picture),
                                          image_detail::DisplayHeight(picture), max_bytes, error);
  if (!decoded.image) return false;
  image_detail::CopyDisplayed(picture, decoded.image.get());
  double x = 0, y = 0;
  ReadResolution(tif.get(), &x, &y);
  if (orientation >= 5) std::swap(x, y);
  image_detail::SetResolution(&decoded, x, y);
  *out = std::move(decoded);
  return true;
}

}  // namespace zendry
