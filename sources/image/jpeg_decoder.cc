// JPEG through libjpeg-turbo. libjpeg reports fatal errors by longjmp, so
// the decoding frame holds plain data only: the page image lives in the
// caller's frame, which the jump never crosses. An EXIF orientation is
// applied as viewers apply it, a band of rows at a time, so the page is the
// only full-size buffer; it is made once libjpeg has started decompressing
// (a progressive file has then been read whole). Warnings (a corrupt segment,
// premature end of data) are dropped and the page is kept, as viewers show
// it. A probe runs the same code up to the header, so its size and
// resolution are the decoder's own.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "sources/image/image_decode_util.h"

namespace zendry {

namespace {

// libjpeg's working memory (progressive coefficients, buffered images) may
// not exceed this; beyond it libjpeg has no backing store and fails cleanly.
constexpr long kMaxWorkingMemory = 1L << 30;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->pub.format_message(cinfo, err->message);
  longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr, int) {}
void OnOutput(j_common_ptr) {}

// Everything the decoding frame touches, so no local of that frame changes
// between setjmp and a jump back.
struct Job {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  const uint8_t* data;
  size_t size;
  int64_t max_bytes;
  DecodedImage* out;
  std::string* error;
  bool cmyk;
  bool inverted;
  int orientation;  // EXIF, 1 to 8
  uint8_t* row;     // for CMYK, one row of four-byte pixels
  uint8_t* band;    // for a turned page, kBandRows decoded rows
  ImageInfo* info;  // set for a probe: stop after the header
};

// Rows decoded before a turned page takes them.
constexpr uint32_t kBandRows = 32;

// Called inside the decoding frame; returns with nothing to destroy.
bool MakePage(Job* job) {
  jpeg_decompress_struct& c = job->cinfo;
  const bool grey = c.out_color_space == JCS_GRAYSCALE;
  const bool turned = job->orientation >= 5;
  job->out->image = image_detail::MakeImage(
      grey ? kKindGrey : kKindBgr, turned ? c.output_height : c.output_width,
      turned ? c.output_width : c.output_height, job->max_bytes, job->error);
  return static_cast<bool>(job->out->image);
}

void* Allocate(jpeg_decompress_struct* c, size_t bytes) {
  return (*c->mem->alloc_large)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, bytes);
}

void StoreResolution(Job* job) {
  const jpeg_decompress_struct& c = job->cinfo;
  double x = c.X_density, y = c.Y_density;
  if (!c.saw_JFIF_marker || x <= 0 || y <= 0) {
    x = y = 0;
  } else if (c.density_unit == 2) {
    x = image_detail::DpiOfMetricCount(x, 2.54);
    y = image_detail::DpiOfMetricCount(y, 2.54);
  } else if (c.density_unit != 1) {
    // Aspect ratio only: keep it around the default.
    x = 300.0 * x / y;
    y = 300.0;
  }
  image_detail::SetResolution(job->out, x, y);
}

// Converts one row of CMYK (Adobe files store it inverted) to B, G, R.
void CmykRow(const uint8_t* in, uint8_t* out, uint32_t width, bool inverted) {
  for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
    uint32_t c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    out[0] = static_cast<uint8_t>((y * k + 127) / 255);
    out[1] = static_cast<uint8_t>((m * k + 127) / 255);
    out[2] = static_cast<uint8_t>((c * k + 127) / 255);
  }
}

// The rows in display orientation: straight onto the page when it is
// upright, else a band at a time through the band buffer.
void ReadRows(Job* job) {
  jpeg_decompress_struct& c = job->cinfo;
  PageImage& image = *job->out->image;
  const bool upright = job->orientation == 1;
  const int channels = image.Kind() == kKindGrey ? 1 : 3;
  const size_t row_bytes = size_t{c.output_width} * channels;
  if (job->cmyk) job->row = static_cast<uint8_t*>(Allocate(&c, size_t{c.output_width} * 4));
  if (!upright) job->band = static_cast<uint8_t*>(Allocate(&c, row_bytes * kBandRows));
  image_detail::StoredPicture band;
  band.pixels = job->band;
  band.width = static_cast<int32_t>(c.output_width);
  band.height = static_cast<int32_t>(c.output_height);
  band.stride = row_bytes;
  band.channels = channels;
  band.orientation = job->orientation;
  uint32_t held = 0;  // rows in the band, not yet on the page
  auto flush = [&] {
    if (held == 0) return;
    band.first_row = static_cast<int32_t>(c.output_scanline - held);
    band.rows = static_cast<int32_t>(held);
    image_detail::CopyDisplayed(band, &image);
    held = 0;
  };
  while (c.output_scanline < c.output_height) {
    uint8_t* out =
        upright ? image.Row(static_cast<int32_t>(c.output_scanline)) : job->band + held * row_bytes;
    JSAMPROW target = job->cmyk ? job->row : out;
    if (jpeg_read_scanlines(&c, &target, 1) != 1) break;
    if (job->cmyk) CmykRow(job->row, out, c.output_width, job->inverted);
    if (!upright && ++held == kBandRows) flush();
  }
  flush();
}

bool Run(Job* job) {
  jpeg_decompress_struct& c = job->cinfo;
  c.err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = OnError;
  job->err.pub.emit_message = OnMessage;
  job->err.pub.output_message = OnOutput;
  job->err.message[0] = '\0';
  jpeg_create_decompress(&c);
  if (setjmp(job->err.jump)) {
    *job->error = std::string("JPEG: ") + job->err.message;
    job->out->image.reset();
    jpeg_destroy_decompress(&c);
    return false;
  }
  c.mem->max_memory_to_use = kMaxWorkingMemory;
  jpeg_mem_src(&c, job->data, static_cast<unsigned long>(job->size));
  jpeg_save_markers(&c, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&c, TRUE);
  job->orientation = 1;
  for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      job->orientation = image_detail::ExifOrientation(m->data + 6, m->data_length - 6);
      break;
    }
  }
  job->cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  job->inverted = c.saw_Adobe_marker;
  if (job->cmyk) {
    c.out_color_space = JCS_CMYK;
  } else if (c.num_components == 1) {
    c.out_color_space = JCS_GRAYSCALE;
  } else {
    c.out_color_space = JCS_EXT_BGR;
  }
  // The header's size, before libjpeg allocates a thing for the image.
  if (!image_detail::CheckSize(c.image_width, c.image_height, job->cmyk ? 4 : 3, job->max_bytes,
                               job->error)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_calc_output_dimensions(&c);
  if (job->info) {
    StoreResolution(job);
    const bool turned = job->orientation >= 5;
    job->info->width = static_cast<int32_t>(turned ? c.output_height : c.output_width);
    job->info->height = static_cast<int32_t>(turned ? c.output_width : c.output_height);
    job->info->resolution_x = job->out->resolution_x;
    job->info->resolution_y = job->out->resolution_y;
    if (turned) std::swap(job->info->resolution_x, job->info->resolution_y);
    jpeg_destroy_decompress(&c);
    return true;
  }
  StoreResolution(job);
  jpeg_start_decompress(&c);
  if (!MakePage(job)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  ReadRows(job);
  // A truncated file still delivers every row (libjpeg pads what is
  // missing); aborting spares the warnings finishing would raise again.
  jpeg_abort_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                int64_t max_bytes) {
  DecodedImage result;
  Job job{};
  job.data = data;
  job.size = size;
  job.max_bytes = max_bytes;
  job.out = &result;
  job.error = error;
  if (!Run(&job)) return false;
  if (job.orientation >= 5) std::swap(result.resolution_x, result.resolution_y);
  *out = std::move(result);
  return true;
}

bool ProbeJpeg(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
               int64_t max_bytes) {
  DecodedImage resolution;
  ImageInfo info;
  Job job{};
  job.data = data;
  job.size = size;
  job.max_bytes = max_bytes;
  job.out = &resolution;
  job.error = error;
  job.info = &info;
  if (!Run(&job)) return false;
  *out = info;
  return true;
}

}  // namespace zendry
