// JPEG XL through libjxl's event decoder: the basic info gives the size
// (checked before any buffer is set), the first full image is the page and
// decoding stops there, so an animation costs one frame. libjxl applies the
// orientation and blends frames itself. A lossy (XYB) image has no colour
// space of its own to return to; unless told, libjxl hands out linear light,
// so sRGB is asked for, as the other decoders deliver.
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

// libjxl writes R, G, B (and A); the page holds B, G, R.
void SwapRedBlue(PageImage* page) {
  for (int32_t y = 0; y < page->Height(); ++y) {
    uint8_t* px = page->Row(y);
    for (int32_t x = 0; x < page->Width(); ++x, px += 3) std::swap(px[0], px[2]);
  }
}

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

}  // namespace

bool DecodeJxl(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
               int64_t max_bytes) {
  std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(JxlDecoderCreate(nullptr));
  if (!decoder) {
    *error = "JPEG XL: out of memory";
    return false;
  }
  JxlDecoder* d = decoder.get();
  if (JxlDecoderSubscribeEvents(
          d, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetUnpremultiplyAlpha(d, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(d, data, size) != JXL_DEC_SUCCESS) {
    *error = "JPEG XL: cannot set up the decoder";
    return false;
  }
  JxlBasicInfo info{};
  JxlPixelFormat format{0, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  DecodedImage decoded;
  std::unique_ptr<uint8_t[]> with_alpha;
  size_t buffer_bytes = 0;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(d);
    if (status == JXL_DEC_ERROR) {
      *error = "JPEG XL: corrupt data";
      return false;
    }
    if (status == JXL_DEC_NEED_MORE_INPUT) {
      *error = "JPEG XL: truncated data";
      return false;
    }
    if (status == JXL_DEC_SUCCESS) {
      *error = "JPEG XL: no image in the file";
      return false;
    }
    if (status == JXL_DEC_BASIC_INFO) {
      if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS) {
        *error = "JPEG XL: cannot read the header";
        return false;
      }
      const bool grey = info.num_color_channels == 1;
      const bool alpha = info.alpha_bits > 0;
      format.num_channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
      // Sizes are before orientation; 5 to 8 swap them on display.
      const bool swap = info.orientation >= JXL_ORIENT_TRANSPOSE;
      const int64_t width = swap ? info.ysize : info.xsize;
      const int64_t height = swap ? info.xsize : info.ysize;
      if (!image_detail::CheckSize(width, height, static_cast<int>(format.num_channels), max_bytes,
                                   error)) {
        return false;
      }
      decoded.image =
          image_detail::MakeImage(grey ? kKindGrey : kKindBgr, width, height, max_bytes, error);
      if (!decoded.image) return false;
      buffer_bytes = static_cast<size_t>(width * height) * format.num_channels;
      if (alpha) {
        with_alpha.reset(new (std::nothrow) uint8_t[buffer_bytes]);
        if (!with_alpha) {
          *error = "JPEG XL: out of memory";
          return false;
        }
      }
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      if (!info.uses_original_profile) {
        const JxlColorEncoding srgb = Srgb(info.num_color_channels == 1);
        JxlDecoderSetPreferredColorProfile(d, &srgb);
      }
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      size_t needed = 0;
      if (!decoded.image || JxlDecoderImageOutBufferSize(d, &format, &needed) != JXL_DEC_SUCCESS ||
          needed != buffer_bytes) {
        *error = "JPEG XL: inconsistent image size";
        return false;
      }
      void* target = with_alpha ? with_alpha.get() : decoded.image->Pixels();
      if (JxlDecoderSetImageOutBuffer(d, &format, target, buffer_bytes) != JXL_DEC_SUCCESS) {
        *error = "JPEG XL: cannot set the image buffer";
        return false;
      }
    } else if (status == JXL_DEC_FULL_IMAGE) {
      if (decoded.image) break;
      *error = "JPEG XL: image before its header";
      return false;
    }
  }
  PageImage& page = *decoded.image;
  if (with_alpha) {
    Composite(with_alpha.get(), static_cast<int>(format.num_channels), &page);
  } else if (format.num_channels == 3) {
    SwapRedBlue(&page);
  }
  image_detail::SetResolution(&decoded, 0, 0);
  *out = std::move(decoded);
  return true;
}

}  // namespace zendry
