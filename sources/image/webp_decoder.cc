// WebP through libwebp: still images directly, animations by their first
// frame on the canvas (libwebp's demuxer composes it). The canvas size comes
// from the header and is checked before the decoder allocates anything.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <new>

#include "sources/image/image_decode_util.h"

namespace zendry {

namespace {

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// Four-byte B, G, R, A pixels onto a white page.
void CompositeBgra(const uint8_t* in, size_t in_stride, PageImage* image) {
  for (int32_t y = 0; y < image->Height(); ++y) {
    const uint8_t* px = in + in_stride * y;
    uint8_t* out = image->Row(y);
    for (int32_t x = 0; x < image->Width(); ++x, px += 4, out += 3) {
      out[0] = image_detail::OverWhite(px[0], px[3]);
      out[1] = image_detail::OverWhite(px[1], px[3]);
      out[2] = image_detail::OverWhite(px[2], px[3]);
    }
  }
}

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

}  // namespace

bool DecodeWebp(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                int64_t max_bytes) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data, size, &features);
  if (status != VP8_STATUS_OK) {
    *error = StatusText(status);
    return false;
  }
  // Both paths hold a four-byte canvas (or alpha image) beside the page.
  const bool four_bytes = features.has_alpha || features.has_animation;
  if (!image_detail::CheckSize(features.width, features.height, four_bytes ? 4 : 3, max_bytes,
                               error)) {
    return false;
  }
  DecodedImage result;
  result.image =
      image_detail::MakeImage(kKindBgr, features.width, features.height, max_bytes, error);
  if (!result.image) return false;
  PageImage& image = *result.image;
  const size_t page_bytes = static_cast<size_t>(image.Stride()) * image.Height();
  if (features.has_animation) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
      *error = "WebP: incompatible library";
      return false;
    }
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    const WebPData whole{data, size};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(
        WebPAnimDecoderNew(&whole, &options));
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) {
      *error = "WebP: cannot read the animation";
      return false;
    }
    if (static_cast<int64_t>(info.canvas_width) != image.Width() ||
        static_cast<int64_t>(info.canvas_height) != image.Height()) {
      *error = "WebP: inconsistent canvas size";
      return false;
    }
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas) {
      *error = "WebP: cannot decode the first frame";
      return false;
    }
    CompositeBgra(canvas, static_cast<size_t>(image.Width()) * 4, &image);
  } else if (features.has_alpha) {
    const size_t stride = static_cast<size_t>(image.Width()) * 4;
    std::unique_ptr<uint8_t[]> bgra(new (std::nothrow) uint8_t[stride * image.Height()]);
    if (!bgra) {
      *error = "WebP: out of memory";
      return false;
    }
    if (!WebPDecodeBGRAInto(data, size, bgra.get(), stride * image.Height(),
                            static_cast<int>(stride))) {
      *error = "WebP: cannot decode";
      return false;
    }
    CompositeBgra(bgra.get(), stride, &image);
  } else if (!WebPDecodeBGRInto(data, size, image.Pixels(), page_bytes, image.Stride())) {
    *error = "WebP: cannot decode";
    return false;
  }
  image_detail::SetResolution(&result, 0, 0);
  *out = std::move(result);
  return true;
}

}  // namespace zendry
