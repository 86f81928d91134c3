// JPEG through libjpeg-turbo. libjpeg reports fatal errors by longjmp, so
// the decoding frame holds plain data only: the page image lives in the
// caller's frame, which the jump never crosses. An EXIF orientation is
// applied after decoding, as viewers apply it. Warnings (a corrupt segment,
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
  ImageInfo* info;  // set for a probe: stop after the header
};

// Called inside the decoding frame; returns with nothing to destroy.
bool MakePage(Job* job) {
  jpeg_decompress_struct& c = job->cinfo;
  const bool grey = c.out_color_space == JCS_GRAYSCALE;
  job->out->image = image_detail::MakeImage(grey ? kKindGrey : kKindBgr, c.output_width,
                                            c.output_height, job->max_bytes, job->error);
  return static_cast<bool>(job->out->image);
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
  if (!MakePage(job)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  StoreResolution(job);
  jpeg_start_decompress(&c);
  PageImage& image = *job->out->image;
  if (job->cmyk) {
    job->row = static_cast<uint8_t*>((*c.mem->alloc_large)(
        reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, static_cast<size_t>(c.output_width) * 4));
  }
  while (c.output_scanline < c.output_height) {
    const int32_t y = static_cast<int32_t>(c.output_scanline);
    JSAMPROW target = job->cmyk ? job->row : image.Row(y);
    if (jpeg_read_scanlines(&c, &target, 1) != 1) break;
    if (job->cmyk) CmykRow(job->row, image.Row(y), c.output_width, job->inverted);
  }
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
  if (job.orientation != 1) {
    // Shown as viewers show it: the EXIF orientation applied.
    const PageImage& stored = *result.image;
    image_detail::StoredPicture picture;
    picture.pixels = stored.Pixels();
    picture.width = stored.Width();
    picture.height = stored.Height();
    picture.stride = static_cast<size_t>(stored.Stride());
    picture.channels = stored.Kind() == kKindGrey ? 1 : 3;
    picture.orientation = job.orientation;
    Ref<PageImage> shown =
        image_detail::MakeImage(stored.Kind(), image_detail::DisplayWidth(picture),
                                image_detail::DisplayHeight(picture), max_bytes, error);
    if (!shown) return false;
    image_detail::CopyDisplayed(picture, shown.get());
    result.image = std::move(shown);
    if (job.orientation >= 5) std::swap(result.resolution_x, result.resolution_y);
  }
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
