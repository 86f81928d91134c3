// PNG through libpng. Palettes, transparency chunks and low bit depths are
// expanded, 16-bit samples rounded to 8, and alpha composited over white
// here (libpng's own background code wants the colour in the file's depth).
// libpng reports fatal errors by longjmp: the decoding frame holds plain data
// only; the page image and the alpha buffer live in the caller's frame.
#include <png.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "sources/image/image_decode_util.h"

namespace zendry {

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t at;
};

struct Job {
  Source source;
  int64_t max_bytes;
  DecodedImage* out;
  std::string* error;
  char message[256];
  png_structp png;
  png_infop info;
  // Filled by the frame's caller between the two stages.
  uint32_t width;
  uint32_t height;
  int channels;  // after the transforms: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  bool interlaced;
  uint8_t* buffer;  // the alpha image (or one row of it) before compositing
  png_bytep* rows;
  PageImage* image;
};

void OnError(png_structp png, png_const_charp message) {
  auto* job = static_cast<Job*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "PNG: %s", message ? message : "error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void Read(png_structp png, png_bytep target, size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (length > source->size - source->at) png_error(png, "truncated data");
  std::memcpy(target, source->data + source->at, length);
  source->at += length;
}

// Stage one: the header and the transforms, up to the final layout.
bool ReadHeader(Job* job) {
  png_structp png = job->png;
  png_infop info = job->info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &job->source, Read);
  png_set_user_limits(png, static_cast<uint32_t>(kMaxImageSide),
                      static_cast<uint32_t>(kMaxImageSide));
  // Ancillary chunks (text, ICC profiles) may not grow without bound.
  png_set_chunk_malloc_max(png, 8u << 20);
  // A damaged checksum over intact data should not cost the page; broken
  // data still fails in the decompressor.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(png, info);
  job->width = png_get_image_width(png, info);
  job->height = png_get_image_height(png, info);
  const int type = png_get_color_type(png, info);
  job->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_scale_16(png);
  if (type & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
  if (job->interlaced) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  job->channels = png_get_channels(png, info);
  uint32_t x_ppu = 0, y_ppu = 0;
  int unit = 0;
  double x = 0, y = 0;
  if (png_get_pHYs(png, info, &x_ppu, &y_ppu, &unit)) {
    if (unit == PNG_RESOLUTION_METER) {
      x = image_detail::DpiOfMetricCount(x_ppu, 0.0254);
      y = image_detail::DpiOfMetricCount(y_ppu, 0.0254);
    } else if (x_ppu > 0 && y_ppu > 0) {
      x = 300.0 * x_ppu / y_ppu;
      y = 300.0;
    }
  }
  image_detail::SetResolution(job->out, x, y);
  return true;
}

void Composite(const uint8_t* in, uint8_t* out, uint32_t width, int channels) {
  if (channels == 2) {
    for (uint32_t x = 0; x < width; ++x, in += 2) out[x] = image_detail::OverWhite(in[0], in[1]);
    return;
  }
  for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
    out[0] = image_detail::OverWhite(in[0], in[3]);
    out[1] = image_detail::OverWhite(in[1], in[3]);
    out[2] = image_detail::OverWhite(in[2], in[3]);
  }
}

// Stage two: the pixels, through the row pointers the caller set up (into
// the page image, or into the alpha buffer, composited from there).
bool ReadRows(Job* job) {
  png_structp png = job->png;
  if (setjmp(png_jmpbuf(png))) return false;
  const bool alpha = job->channels == 2 || job->channels == 4;
  if (job->interlaced) {
    png_read_image(png, job->rows);
  }
  for (uint32_t y = 0; y < job->height; ++y) {
    if (!job->interlaced) png_read_row(png, job->rows[y], nullptr);
    if (alpha) {
      Composite(job->rows[y], job->image->Row(static_cast<int32_t>(y)), job->width, job->channels);
    }
  }
  return true;
}

struct ReadStructFree {
  Job* job;
  ~ReadStructFree() { png_destroy_read_struct(&job->png, &job->info, nullptr); }
};

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
               int64_t max_bytes) {
  DecodedImage result;
  Job job{};
  job.source = {data, size, 0};
  job.max_bytes = max_bytes;
  job.out = &result;
  job.error = error;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, OnError, OnWarning);
  if (!job.png) {
    *error = "PNG: out of memory";
    return false;
  }
  job.info = png_create_info_struct(job.png);
  ReadStructFree free_png{&job};
  if (!job.info) {
    *error = "PNG: out of memory";
    return false;
  }
  if (!ReadHeader(&job)) {
    *error = job.message;
    return false;
  }
  const bool alpha = job.channels == 2 || job.channels == 4;
  const bool grey = job.channels <= 2;
  result.image =
      image_detail::MakeImage(grey ? kKindGrey : kKindBgr, job.width, job.height, max_bytes, error);
  if (!result.image) return false;
  PageImage& image = *result.image;
  // Alpha images are read into a buffer of their own first: the whole image
  // when interlaced (its passes revisit every row), otherwise one row.
  std::unique_ptr<uint8_t[]> buffer;
  const size_t row_bytes = static_cast<size_t>(job.width) * job.channels;
  if (alpha) {
    const uint32_t rows = job.interlaced ? job.height : 1;
    if (!image_detail::CheckSize(job.width, rows, job.channels, max_bytes, error)) return false;
    buffer.reset(new (std::nothrow) uint8_t[row_bytes * rows]);
    if (!buffer) {
      *error = "PNG: out of memory";
      return false;
    }
  }
  std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[job.height]);
  if (!rows) {
    *error = "PNG: out of memory";
    return false;
  }
  for (uint32_t y = 0; y < job.height; ++y) {
    if (!alpha) {
      rows[y] = image.Row(static_cast<int32_t>(y));
    } else {
      rows[y] = buffer.get() + (job.interlaced ? row_bytes * y : 0);
    }
  }
  job.rows = rows.get();
  job.image = &image;
  if (!ReadRows(&job)) {
    *error = job.message;
    return false;
  }
  *out = std::move(result);
  return true;
}

}  // namespace zendry
