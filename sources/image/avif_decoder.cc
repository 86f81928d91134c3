// AVIF through libavif (dav1d underneath). The container states the size
// before any AV1 data is decoded, and the AV1 decoder is held to the same
// pixel budget, since a coded frame may claim more than its container; the
// size is checked again after decoding, as libavif lets the frame win.
// Rotation and mirroring (irot, imir) are applied as viewers apply them; a
// clean-aperture crop is not.
//
// Memory: beside libavif's own planes, the page is the only full-size
// buffer. Plain colour converts straight onto it; a picture that needs
// compositing, turning or reducing to grey converts a band of rows at a
// time through a view of the planes, each band with a margin of rows on
// both sides so that chroma upsampling sees the same neighbours as in one
// conversion of the whole.
#include <avif/avif.h>

#include <algorithm>
#include <memory>
#include <new>

#include "sources/image/image_decode_util.h"

namespace zendry {

namespace {

struct DecoderDestroy {
  void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

std::string Reason(const char* what, avifResult result) {
  return std::string("AVIF: ") + what + " (" + avifResultToString(result) + ")";
}

// irot turns anti-clockwise by quarters, then imir flips top to bottom
// (mode 0) or left to right (mode 1): the same eight cases as the
// Orientation tag.
int Orientation(const avifImage& image) {
  static constexpr int kTable[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
  const int turn = image.transformFlags & AVIF_TRANSFORM_IROT ? image.irot.angle & 3 : 0;
  const int flip = image.transformFlags & AVIF_TRANSFORM_IMIR ? 1 + (image.imir.mode & 1) : 0;
  return kTable[turn][flip];
}

// The picture as libavif stores it, before it is displayed.
image_detail::StoredPicture Stored(const avifImage& image, bool alpha) {
  image_detail::StoredPicture picture;
  picture.width = static_cast<int32_t>(image.width);
  picture.height = static_cast<int32_t>(image.height);
  picture.channels = alpha ? 4 : 3;
  picture.stride = static_cast<size_t>(picture.width) * picture.channels;
  picture.orientation = Orientation(image);
  return picture;
}

// The container's size (or, after decoding, the frame's, which libavif
// lets win) within the limits.
bool CheckPage(const avifDecoder& decoder, std::string* error, int64_t max_bytes) {
  return image_detail::CheckSize(decoder.image->width, decoder.image->height,
                                 decoder.alphaPresent ? 4 : 3, max_bytes, error);
}

using Decoder = std::unique_ptr<avifDecoder, DecoderDestroy>;

struct ImageDestroy {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};

// Rows converted at once, and the margin above and below (even, so that a
// band of subsampled chroma starts on a chroma row).
constexpr uint32_t kBandRows = 64;
constexpr uint32_t kMarginRows = 8;

// A decoder over the file, its container parsed; the image's size checked.
Decoder Parse(const uint8_t* data, size_t size, std::string* error, int64_t max_bytes) {
  Decoder decoder(avifDecoderCreate());
  if (!decoder) {
    *error = "AVIF: out of memory";
    return {};
  }
  // Pages are decoded in parallel already; one thread each.
  decoder->maxThreads = 1;
  decoder->ignoreExif = AVIF_TRUE;
  decoder->ignoreXMP = AVIF_TRUE;
  // Files from older encoders lack properties the strict checks demand, yet
  // every viewer shows them.
  decoder->strictFlags = AVIF_STRICT_DISABLED;
  // In pixels: no page takes less than a byte each; the exact check, with
  // a clear reason, follows the parse.
  decoder->imageSizeLimit = static_cast<uint32_t>(std::clamp<int64_t>(
      std::min(max_bytes, kMaxImageBytes), 1, int64_t{AVIF_DEFAULT_IMAGE_SIZE_LIMIT}));
  decoder->imageCountLimit = 1 << 16;
  avifResult result = avifDecoderSetIOMemory(decoder.get(), data, size);
  if (result == AVIF_RESULT_OK) result = avifDecoderParse(decoder.get());
  if (result != AVIF_RESULT_OK) {
    *error = Reason("cannot read the file", result);
    return {};
  }
  if (!CheckPage(*decoder, error, max_bytes)) return {};
  return decoder;
}

}  // namespace

namespace image_detail {

bool ProbeAvif(const uint8_t* data, size_t size, ImageInfo* out, std::string* error,
               int64_t max_bytes) {
  Decoder decoder = Parse(data, size, error, max_bytes);
  if (!decoder) return false;
  const StoredPicture picture = Stored(*decoder->image, decoder->alphaPresent);
  out->width = static_cast<int32_t>(DisplayWidth(picture));
  out->height = static_cast<int32_t>(DisplayHeight(picture));
  SetResolution(out, 0, 0);
  return true;
}

}  // namespace image_detail

bool DecodeAvif(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                int64_t max_bytes) {
  Decoder decoder = Parse(data, size, error, max_bytes);
  if (!decoder) return false;
  avifResult result = avifDecoderNextImage(decoder.get());
  if (result != AVIF_RESULT_OK) {
    *error = Reason("cannot decode the image", result);
    return false;
  }
  if (!CheckPage(*decoder, error, max_bytes)) return false;
  const avifImage* image = decoder->image;
  const bool alpha = decoder->alphaPresent;
  image_detail::StoredPicture picture = Stored(*image, alpha);
  const bool grey = image->yuvFormat == AVIF_PIXEL_FORMAT_YUV400;
  DecodedImage decoded;
  decoded.image =
      image_detail::MakeImage(grey ? kKindGrey : kKindBgr, image_detail::DisplayWidth(picture),
                              image_detail::DisplayHeight(picture), max_bytes, error);
  if (!decoded.image) return false;
  PageImage& page = *decoded.image;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image);
  rgb.depth = 8;
  rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
  rgb.rowBytes = static_cast<uint32_t>(picture.stride);
  if (!alpha && !grey && picture.orientation == 1) {
    rgb.pixels = page.Pixels();
    result = avifImageYUVToRGB(image, &rgb);
    if (result != AVIF_RESULT_OK) {
      *error = Reason("cannot convert the image", result);
      return false;
    }
  } else {
    const uint32_t held = kBandRows + 2 * kMarginRows;
    std::unique_ptr<uint8_t[]> band(new (std::nothrow)
                                        uint8_t[picture.stride * std::min(held, image->height)]);
    std::unique_ptr<avifImage, ImageDestroy> view(avifImageCreateEmpty());
    if (!band || !view) {
      *error = "AVIF: out of memory";
      return false;
    }
    for (uint32_t y = 0; y < image->height; y += kBandRows) {
      const uint32_t rows = std::min(kBandRows, image->height - y);
      const uint32_t top = y > kMarginRows ? y - kMarginRows : 0;
      const uint32_t bottom = std::min(image->height, y + rows + kMarginRows);
      const avifCropRect rect{0, top, image->width, bottom - top};
      result = avifImageSetViewRect(view.get(), image, &rect);
      if (result == AVIF_RESULT_OK) {
        rgb.width = view->width;
        rgb.height = view->height;
        rgb.pixels = band.get();
        result = avifImageYUVToRGB(view.get(), &rgb);
      }
      if (result != AVIF_RESULT_OK) {
        *error = Reason("cannot convert the image", result);
        return false;
      }
      picture.pixels = band.get() + picture.stride * (y - top);
      picture.first_row = static_cast<int32_t>(y);
      picture.rows = static_cast<int32_t>(rows);
      image_detail::CopyDisplayed(picture, &page);
    }
  }
  image_detail::SetResolution(&decoded, 0, 0);
  *out = std::move(decoded);
  return true;
}

}  // namespace zendry
