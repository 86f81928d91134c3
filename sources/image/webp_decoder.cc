// WebP through libwebp: still images, and animations by their first frame
// on the canvas. The canvas size comes from the header and is checked before
// the decoder allocates anything.
//
// Memory: an opaque picture is decoded straight into the page. One with
// alpha needs its four bytes a pixel somewhere until they are composited;
// libwebp's own buffers for such a picture (the whole lossless image, or
// the alpha plane and its lossless image) are as large, so the page is left
// untouched until they are freed, and then kept tight for the rest of the
// conversion. An animation's first frame is the frame alone on a
// transparent canvas, as libwebp's animation decoder composes it, so it is
// decoded from the demuxer's frame into its rectangle of the page instead of
// through that decoder's two canvases.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <new>

#include "sources/image/image_decode_util.h"

namespace zendry {

namespace {

const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP: out of memory";
    case VP8_STATUS_INVALID_PARAM: return "WebP: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP: corrupt data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP: unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP: truncated data";
    default: return "WebP: cannot decode";
  }
}

struct DemuxDelete {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// Where the picture lies on the canvas, and its bitstream.
struct Frame {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool alpha = false;
};

// The canvas and its first frame, checked before any pixel is decoded.
struct Layout {
  int width = 0;
  int height = 0;
  Frame frame;
  std::unique_ptr<WebPDemuxer, DemuxDelete> demux;  // holds an animation's frame
};

bool ReadLayout(const uint8_t* data, size_t size, Layout* l, std::string* error,
                int64_t max_bytes) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data, size, &features);
  if (status != VP8_STATUS_OK) {
    *error = StatusText(status);
    return false;
  }
  // A RIFF file must all be there: libwebp refuses it later otherwise.
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0) {
    const uint64_t riff = uint64_t{data[4]} | uint64_t{data[5]} << 8 | uint64_t{data[6]} << 16 |
                          uint64_t{data[7]} << 24;
    if (riff + 8 > size) {
      *error = StatusText(VP8_STATUS_NOT_ENOUGH_DATA);
      return false;
    }
  }
  l->width = features.width;
  l->height = features.height;
  l->frame = {data, size, 0, 0, features.width, features.height, features.has_alpha != 0};
  if (features.has_animation) {
    const WebPData whole{data, size};
    l->demux.reset(WebPDemux(&whole));
    WebPIterator it;
    if (!l->demux || !WebPDemuxGetFrame(l->demux.get(), 1, &it)) {
      *error = "WebP: cannot read the animation";
      return false;
    }
    l->frame = {it.fragment.bytes, it.fragment.size, it.x_offset,      it.y_offset,
                it.width,          it.height,        it.has_alpha != 0};
    WebPDemuxReleaseIterator(&it);
    if (static_cast<int64_t>(WebPDemuxGetI(l->demux.get(), WEBP_FF_CANVAS_WIDTH)) != l->width ||
        static_cast<int64_t>(WebPDemuxGetI(l->demux.get(), WEBP_FF_CANVAS_HEIGHT)) != l->height) {
      *error = "WebP: inconsistent canvas size";
      return false;
    }
  }
  const Frame& f = l->frame;
  if (f.x < 0 || f.y < 0 || f.width <= 0 || f.height <= 0 || int64_t{f.x} + f.width > l->width ||
      int64_t{f.y} + f.height > l->height) {
    *error = "WebP: frame outside the canvas";
    return false;
  }
  // An alpha frame is held at four bytes a pixel beside the page.
  return image_detail::CheckSize(l->width, l->height, 3, max_bytes, error) &&
         (!f.alpha || image_detail::CheckSize(f.width, f.height, 4, max_bytes, error));
}

// Whites the page outside the frame's rectangle.
void WhiteAround(const Frame& f, PageImage* page) {
  const size_t width = static_cast<size_t>(page->Width());
  for (int32_t y = 0; y < page->Height(); ++y) {
    uint8_t* row = page->Row(y);
    if (y < f.y || y >= f.y + f.height) {
      std::memset(row, 0xFF, 3 * width);
      continue;
    }
    std::memset(row, 0xFF, size_t{3} * f.x);
    std::memset(row + size_t{3} * (f.x + f.width), 0xFF, 3 * (width - f.x - f.width));
  }
}

// Four-byte B, G, R, A pixels onto the frame's rectangle of the page.
void CompositeBgra(const uint8_t* in, const Frame& f, PageImage* page) {
  for (int y = 0; y < f.height; ++y) {
    uint8_t* out = page->Row(f.y + y) + size_t{3} * f.x;
    for (int x = 0; x < f.width; ++x, in += 4, out += 3) {
      out[0] = image_detail::OverWhite(in[0], in[3]);
      out[1] = image_detail::OverWhite(in[1], in[3]);
      out[2] = image_detail::OverWhite(in[2], in[3]);
    }
  }
}

// Decodes the frame into `out`, `stride` bytes a row, as `mode` says.
VP8StatusCode DecodeFrame(const Frame& f, WEBP_CSP_MODE mode, uint8_t* out, size_t stride,
                          size_t size) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return VP8_STATUS_INVALID_PARAM;
  config.output.colorspace = mode;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = size;
  const VP8StatusCode status = WebPDecode(f.data, f.size, &config);
  WebPFreeDecBuffer(&config.output);
  return status;
}

}  // namespace

namespace image_detail {

bool ProbeWebp(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
               int64_t max_bytes) {
  Layout l;
  if (!ReadLayout(data, size, &l, error, max_bytes)) return false;
  out->width = l.width;
  out->height = l.height;
  SetResolution(out, 0, 0);
  return true;
}

}  // namespace image_detail

bool DecodeWebp(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                int64_t max_bytes) {
  Layout l;
  if (!ReadLayout(data, size, &l, error, max_bytes)) return false;
  const Frame& f = l.frame;
  DecodedImage result;
  auto make_page = [&] {
    result.image = image_detail::MakeImage(kKindBgr, l.width, l.height, max_bytes, error);
    return static_cast<bool>(result.image);
  };
  VP8StatusCode status = VP8_STATUS_OK;
  if (f.alpha) {
    // The page is made once the frame has decoded.
    const size_t stride = size_t{4} * f.width;
    std::unique_ptr<uint8_t[]> bgra(new (std::nothrow) uint8_t[stride * f.height]);
    if (!bgra) {
      *error = StatusText(VP8_STATUS_OUT_OF_MEMORY);
      return false;
    }
    status = DecodeFrame(f, MODE_BGRA, bgra.get(), stride, stride * f.height);
    if (status == VP8_STATUS_OK) {
      if (!make_page()) return false;
      CompositeBgra(bgra.get(), f, result.image.get());
    }
  } else {
    if (!make_page()) return false;
    const size_t stride = static_cast<size_t>(result.image->Stride());
    status = DecodeFrame(f, MODE_BGR, result.image->Row(f.y) + size_t{3} * f.x, stride,
                         stride * (f.height - 1) + size_t{3} * f.width);
  }
  if (status != VP8_STATUS_OK) {
    *error = StatusText(status);
    return false;
  }
  if (f.width != l.width || f.height != l.height) WhiteAround(f, result.image.get());
  image_detail::SetResolution(&result, 0, 0);
  *out = std::move(result);
  return true;
}

}  // namespace zendry
