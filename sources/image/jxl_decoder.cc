// JPEG XL through libjxl's event decoder: the basic info gives the size
// (checked before any buffer is set), the first full image is the page and
// decoding stops there, so an animation costs one frame. libjxl applies the
// orientation and blends frames itself. Opaque pixels go straight onto the
// page; with alpha they need a buffer until they are composited. libjxl
// 0.7's run-by-run output callback would spare that buffer but holds far
// more of its own (three times the page for an opaque one), so it is not
// used. The page is made only when libjxl asks where the pixels go.
//
// A lossy (XYB) image has no colour space of its own to return to; unless
// told, libjxl hands out linear light, so sRGB is asked for, as the other
// decoders deliver.
//
// The input is never closed: all of it is there, so a request for more means
// a truncated file, which libjxl then reports without a word. Debian's
// libjxl 0.7 writes a line to stderr for each check a damaged stream fails;
// nothing short of taking the process's stderr away silences it.
#include <jxl/decode.h>

#include <memory>
#include <new>
#include <utility>

#include "sources/image/image_decode_util.h"

namespace zendry {

namespace {

struct DecoderDestroy {
  void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};

JxlColorEncoding Srgb(bool grey) {
  JxlColorEncoding c{};
  c.color_space = grey ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
  c.white_point = JXL_WHITE_POINT_D65;
  c.primaries = JXL_PRIMARIES_SRGB;
  c.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
  c.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
  return c;
}

// libjxl writes R, G, B; the page holds B, G, R.
void SwapRedBlue(PageImage* page) {
  for (int32_t y = 0; y < page->Height(); ++y) {
    uint8_t* px = page->Row(y);
    for (int32_t x = 0; x < page->Width(); ++x, px += 3) std::swap(px[0], px[2]);
  }
}

// Grey and alpha, or R, G, B and alpha, over white onto the page.
void Composite(const uint8_t* in, int channels, PageImage* page) {
  for (int32_t y = 0; y < page->Height(); ++y) {
    uint8_t* out = page->Row(y);
    if (channels == 2) {
      for (int32_t x = 0; x < page->Width(); ++x, in += 2) {
        out[x] = image_detail::OverWhite(in[0], in[1]);
      }
      continue;
    }
    for (int32_t x = 0; x < page->Width(); ++x, in += 4, out += 3) {
      out[0] = image_detail::OverWhite(in[2], in[3]);
      out[1] = image_detail::OverWhite(in[1], in[3]);
      out[2] = image_detail::OverWhite(in[0], in[3]);
    }
  }
}

using Decoder = std::unique_ptr<JxlDecoder, DecoderDestroy>;

// What the basic info settles.
struct Layout {
  int64_t width = 0;  // as displayed
  int64_t height = 0;
  bool grey = false;
  bool original_profile = false;
  JxlPixelFormat format{0, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
};

bool Fail(std::string* error, const char* text) {
  *error = text;
  return false;
}

// A decoder set up for `events`, run up to the basic info, which is read
// and checked.
Decoder Start(const uint8_t* data, size_t size, int events, Layout* l, std::string* error,
              int64_t max_bytes) {
  Decoder decoder(JxlDecoderCreate(nullptr));
  if (!decoder) {
    Fail(error, "JPEG XL: out of memory");
    return {};
  }
  JxlDecoder* d = decoder.get();
  if (JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | events) != JXL_DEC_SUCCESS ||
      JxlDecoderSetUnpremultiplyAlpha(d, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(d, data, size) != JXL_DEC_SUCCESS) {
    Fail(error, "JPEG XL: cannot set up the decoder");
    return {};
  }
  const JxlDecoderStatus status = JxlDecoderProcessInput(d);
  if (status != JXL_DEC_BASIC_INFO) {
    Fail(error, status == JXL_DEC_NEED_MORE_INPUT ? "JPEG XL: truncated data"
                : status == JXL_DEC_ERROR         ? "JPEG XL: corrupt data"
                                                  : "JPEG XL: no image in the file");
    return {};
  }
  JxlBasicInfo info{};
  if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS) {
    Fail(error, "JPEG XL: cannot read the header");
    return {};
  }
  l->grey = info.num_color_channels == 1;
  l->original_profile = info.uses_original_profile;
  l->format.num_channels = (l->grey ? 1 : 3) + (info.alpha_bits > 0 ? 1 : 0);
  // Sizes are before orientation; 5 to 8 swap them on display.
  const bool swap = info.orientation >= JXL_ORIENT_TRANSPOSE;
  l->width = swap ? info.ysize : info.xsize;
  l->height = swap ? info.xsize : info.ysize;
  // Opaque pixels land on the page; with alpha the buffer holds them all.
  if (!image_detail::CheckSize(l->width, l->height, static_cast<int>(l->format.num_channels),
                               max_bytes, error)) {
    return {};
  }
  // libjxl 0.7 holds the whole frame in buffers of its own, whatever the
  // file's size: some 6 bytes a pixel, and about 35 for a lossy (XYB) image
  // with alpha, so that a few kilobytes can claim gigabytes. That too must
  // stay within the limit of any one buffer.
  const bool heavy = !l->original_profile && info.alpha_bits > 0;
  const int64_t working = l->width * l->height * (heavy ? 36 : 8);
  if (working > kMaxImageBytes) {
    *error = "JPEG XL: " + std::to_string(l->width) + "x" + std::to_string(l->height) +
             (heavy ? " with alpha" : "") + " would need about " + std::to_string(working >> 20) +
             " MiB to decode (limit 2048 MiB)";
    return {};
  }
  return decoder;
}

}  // namespace

namespace image_detail {

bool ProbeJxl(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
              int64_t max_bytes) {
  Layout l;
  if (!Start(data, size, 0, &l, error, max_bytes)) return false;
  out->width = static_cast<int32_t>(l.width);
  out->height = static_cast<int32_t>(l.height);
  SetResolution(out, 0, 0);
  return true;
}

}  // namespace image_detail

bool DecodeJxl(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
               int64_t max_bytes) {
  Layout l;
  Decoder decoder =
      Start(data, size, JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE, &l, error, max_bytes);
  if (!decoder) return false;
  JxlDecoder* d = decoder.get();
  DecodedImage decoded;
  const bool alpha = l.format.num_channels == 2 || l.format.num_channels == 4;
  const size_t buffer_bytes = static_cast<size_t>(l.width * l.height) * l.format.num_channels;
  std::unique_ptr<uint8_t[]> with_alpha;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(d);
    if (status == JXL_DEC_ERROR) return Fail(error, "JPEG XL: corrupt data");
    if (status == JXL_DEC_NEED_MORE_INPUT) return Fail(error, "JPEG XL: truncated data");
    if (status == JXL_DEC_SUCCESS) return Fail(error, "JPEG XL: no image in the file");
    if (status == JXL_DEC_COLOR_ENCODING) {
      if (!l.original_profile) {
        const JxlColorEncoding srgb = Srgb(l.grey);
        JxlDecoderSetPreferredColorProfile(d, &srgb);
      }
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      size_t needed = 0;
      if (JxlDecoderImageOutBufferSize(d, &l.format, &needed) != JXL_DEC_SUCCESS ||
          needed != buffer_bytes) {
        return Fail(error, "JPEG XL: inconsistent image size");
      }
      if (!decoded.image) {
        decoded.image = image_detail::MakeImage(l.grey ? kKindGrey : kKindBgr, l.width, l.height,
                                                max_bytes, error);
        if (!decoded.image) return false;
      }
      if (alpha && !with_alpha) {
        with_alpha.reset(new (std::nothrow) uint8_t[buffer_bytes]);
        if (!with_alpha) return Fail(error, "JPEG XL: out of memory");
      }
      void* target = alpha ? with_alpha.get() : decoded.image->Pixels();
      if (JxlDecoderSetImageOutBuffer(d, &l.format, target, buffer_bytes) != JXL_DEC_SUCCESS) {
        return Fail(error, "JPEG XL: cannot set the image buffer");
      }
    } else if (status == JXL_DEC_FULL_IMAGE) {
      if (decoded.image) break;
      return Fail(error, "JPEG XL: image before its header");
    }
  }
  if (alpha) {
    Composite(with_alpha.get(), static_cast<int>(l.format.num_channels), decoded.image.get());
  } else if (l.format.num_channels == 3) {
    SwapRedBlue(decoded.image.get());
  }
  image_detail::SetResolution(&decoded, 0, 0);
  *out = std::move(decoded);
  return true;
}

}  // namespace zendry
