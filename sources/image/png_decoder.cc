// PNG through libpng. Palettes, transparency chunks and low bit depths are
// expanded, 16-bit samples rounded to 8, and alpha composited over white
// here (libpng's own background code wants the colour in the file's depth).
//
// Memory: rows go straight onto the page or through one row buffer. An
// interlaced image is read pass by pass and each pixel put in its place as
// it arrives (every pixel comes in exactly one pass); libpng's own
// interlace handling would want the whole image in its final layout, a
// second full-size copy when there is alpha. A stream too short to hold the
// image is refused from the chunk lengths before anything is allocated
// (deflate expands at most 1032 times), and the page is made only once the
// first row has decoded.
//
// libpng reports fatal errors by longjmp: the decoding frames hold plain
// data only; the page image and the row buffer live in the caller's frame.
#include <png.h>

#include <cstring>
#include <memory>
#include <new>

#include "sources/image/image_decode_util.h"

namespace zendry {

namespace {

// Deflate's largest expansion: a 258-byte match in two bits.
constexpr uint64_t kMaxInflation = 1032;

struct Source {
  const uint8_t* data;
  size_t size;
  size_t at;
};

struct Job {
  Source source;
  char message[256];
  png_structp png;
  png_infop info;
  // From the header stage.
  uint32_t width;
  uint32_t height;
  int bit_depth;   // as stored
  int raw_colour;  // the stored colour type
  int channels;    // after the transforms: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  bool interlaced;
  double dpi_x;
  double dpi_y;
  // For the rows stage.
  int64_t max_bytes;
  std::string* error;
  uint8_t* row;          // one decoded row (of the widest pass)
  Ref<PageImage>* page;  // made once the first row is in
  bool page_refused;     // the reason is in *error, not in message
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
  job->bit_depth = png_get_bit_depth(png, info);
  job->raw_colour = png_get_color_type(png, info);
  job->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_scale_16(png);
  if (job->raw_colour & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
  // No png_set_interlace_handling: libpng then hands out each pass's rows.
  png_read_update_info(png, info);
  job->channels = png_get_channels(png, info);
  uint32_t x_ppu = 0, y_ppu = 0;
  int unit = 0;
  job->dpi_x = job->dpi_y = 0;
  if (png_get_pHYs(png, info, &x_ppu, &y_ppu, &unit)) {
    if (unit == PNG_RESOLUTION_METER) {
      job->dpi_x = image_detail::DpiOfMetricCount(x_ppu, 0.0254);
      job->dpi_y = image_detail::DpiOfMetricCount(y_ppu, 0.0254);
    } else if (x_ppu > 0 && y_ppu > 0) {
      job->dpi_x = 300.0 * x_ppu / y_ppu;
      job->dpi_y = 300.0;
    }
  }
  return true;
}

// The bytes of all IDAT chunks present, walked from the chunk lengths.
uint64_t CompressedBytes(const uint8_t* d, size_t n) {
  uint64_t total = 0;
  for (uint64_t at = 8; at + 8 <= n;) {
    const uint64_t length =
        uint64_t{d[at]} << 24 | uint64_t{d[at + 1]} << 16 | uint64_t{d[at + 2]} << 8 | d[at + 3];
    const uint8_t* type = d + at + 4;
    if (std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "IDAT", 4) == 0) total += std::min<uint64_t>(length, n - at - 8);
    at += 12 + length;
  }
  return total;
}

int StoredChannels(int colour) {
  switch (colour) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // grey, palette
  }
}

// The filtered bytes the image needs, a filter byte before each row of
// each pass.
uint64_t FilteredBytes(const Job& job) {
  const uint64_t bits = uint64_t(job.bit_depth) * StoredChannels(job.raw_colour);
  auto rows = [&](uint64_t width, uint64_t height) {
    return width == 0 ? 0 : height * (1 + (width * bits + 7) / 8);
  };
  if (!job.interlaced) return rows(job.width, job.height);
  uint64_t total = 0;
  for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; ++pass) {
    total +=
        rows(PNG_PASS_COLS(uint64_t{job.width}, pass), PNG_PASS_ROWS(uint64_t{job.height}, pass));
  }
  return total;
}

// Puts `count` decoded pixels at columns x0, x0 + dx, ... of page row `y`,
// alpha composited over white.
void PutPixels(const uint8_t* in, int channels, PageImage* page, uint32_t y, uint32_t x0,
               uint32_t dx, uint32_t count) {
  uint8_t* out = page->Row(static_cast<int32_t>(y));
  switch (channels) {
    case 1:
      for (uint32_t k = 0, x = x0; k < count; ++k, x += dx) out[x] = in[k];
      break;
    case 2:
      for (uint32_t k = 0, x = x0; k < count; ++k, x += dx, in += 2) {
        out[x] = image_detail::OverWhite(in[0], in[1]);
      }
      break;
    case 3:
      for (uint32_t k = 0, x = x0; k < count; ++k, x += dx, in += 3) {
        std::memcpy(out + 3 * size_t{x}, in, 3);
      }
      break;
    default:
      for (uint32_t k = 0, x = x0; k < count; ++k, x += dx, in += 4) {
        uint8_t* px = out + 3 * size_t{x};
        px[0] = image_detail::OverWhite(in[0], in[3]);
        px[1] = image_detail::OverWhite(in[1], in[3]);
        px[2] = image_detail::OverWhite(in[2], in[3]);
      }
  }
}

// Called inside the rows frame; on failure the reason is in *job->error.
bool MakePage(Job* job) {
  *job->page = image_detail::MakeImage(job->channels <= 2 ? kKindGrey : kKindBgr, job->width,
                                       job->height, job->max_bytes, job->error);
  job->page_refused = !*job->page;
  return !job->page_refused;
}

// Stage two: the pixels, a pass at a time (one pass when not interlaced).
// Plain grey or colour rows of a non-interlaced image land on the page
// directly, all others in the row buffer first.
bool ReadRows(Job* job) {
  png_structp png = job->png;
  if (setjmp(png_jmpbuf(png))) return false;
  const int passes = job->interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
  const bool direct = !job->interlaced && (job->channels == 1 || job->channels == 3);
  const size_t row_bytes = size_t{job->width} * job->channels;
  for (int pass = 0; pass < passes; ++pass) {
    const uint32_t cols = job->interlaced ? PNG_PASS_COLS(job->width, pass) : job->width;
    const uint32_t rows = job->interlaced ? PNG_PASS_ROWS(job->height, pass) : job->height;
    if (cols == 0 || rows == 0) continue;  // libpng skips empty passes too
    const uint32_t x0 = job->interlaced ? PNG_COL_FROM_PASS_COL(0, pass) : 0;
    const uint32_t dx = job->interlaced ? PNG_PASS_COL_OFFSET(pass) : 1;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t y = job->interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
      PageImage* page = job->page->get();
      const bool onto_page = direct && page;
      png_read_row(png, onto_page ? page->Row(static_cast<int32_t>(y)) : job->row, nullptr);
      if (onto_page) continue;
      if (!page) {
        if (!MakePage(job)) return false;
        page = job->page->get();
      }
      if (direct) {
        std::memcpy(page->Row(static_cast<int32_t>(y)), job->row, row_bytes);
      } else {
        PutPixels(job->row, job->channels, page, y, x0, dx, cols);
      }
    }
  }
  return true;
}

// libpng's structures, freed however the decoding ends.
class Reading {
 public:
  explicit Reading(Job* job) : job_(job) {
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, OnError, OnWarning);
    if (job->png) job->info = png_create_info_struct(job->png);
  }
  ~Reading() { png_destroy_read_struct(&job_->png, &job_->info, nullptr); }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  bool Ready() const { return job_->png && job_->info; }

 private:
  Job* job_;
};

// The header, the transforms and every check that needs no pixel.
bool Prepare(const uint8_t* data, size_t size, Job* job, std::string* error, int64_t max_bytes) {
  if (!ReadHeader(job)) {
    *error = job->message;
    return false;
  }
  if (!image_detail::CheckSize(job->width, job->height, job->channels <= 2 ? 1 : 3, max_bytes,
                               error)) {
    return false;
  }
  if (FilteredBytes(*job) > kMaxInflation * (CompressedBytes(data, size) + 1)) {
    *error = "PNG: too little image data for " + std::to_string(job->width) + "x" +
             std::to_string(job->height) + " pixels";
    return false;
  }
  return true;
}

}  // namespace

namespace image_detail {

bool ProbePng(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
              int64_t max_bytes) {
  Job job{};
  job.source = {data, size, 0};
  Reading reading(&job);
  if (!reading.Ready()) {
    *error = "PNG: out of memory";
    return false;
  }
  if (!Prepare(data, size, &job, error, max_bytes)) return false;
  out->width = static_cast<int32_t>(job.width);
  out->height = static_cast<int32_t>(job.height);
  SetResolution(out, job.dpi_x, job.dpi_y);
  return true;
}

}  // namespace image_detail

bool DecodePng(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
               int64_t max_bytes) {
  Job job{};
  job.source = {data, size, 0};
  Reading reading(&job);
  if (!reading.Ready()) {
    *error = "PNG: out of memory";
    return false;
  }
  if (!Prepare(data, size, &job, error, max_bytes)) return false;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[size_t{job.width} * job.channels]);
  if (!row) {
    *error = "PNG: out of memory";
    return false;
  }
  DecodedImage result;
  job.max_bytes = max_bytes;
  job.error = error;
  job.row = row.get();
  job.page = &result.image;
  if (!ReadRows(&job)) {
    if (!job.page_refused) *error = job.message;
    return false;
  }
  image_detail::SetResolution(&result, job.dpi_x, job.dpi_y);
  *out = std::move(result);
  return true;
}

}  // namespace zendry
