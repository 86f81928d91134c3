// AVIF through libavif (dav1d underneath). The container states the size
// before any AV1 data is decoded, and the AV1 decoder is held to the same
// pixel budget, since a coded frame may claim more than its container; the
// size is checked again after decoding, as libavif lets the frame win.
// Rotation and mirroring (irot, imir) are applied as viewers apply them; a
// clean-aperture crop is not.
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

}  // namespace

bool DecodeAvif(const uint8_t* data, size_t size, DecodedImage* out, std::string* error,
                int64_t max_bytes) {
  std::unique_ptr<avifDecoder, DecoderDestroy> decoder(avifDecoderCreate());
  if (!decoder) {
    *error = "AVIF: out of memory";
    return false;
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
    return false;
  }
  const bool alpha = decoder->alphaPresent;
  const int channels = alpha ? 4 : 3;
  const avifImage* image = decoder->image;
  if (!image_detail::CheckSize(image->width, image->height, channels, max_bytes, error)) {
    return false;
  }
  result = avifDecoderNextImage(decoder.get());
  if (result != AVIF_RESULT_OK) {
    *error = Reason("cannot decode the image", result);
    return false;
  }
  image = decoder->image;
  if (!image_detail::CheckSize(image->width, image->height, channels, max_bytes, error)) {
    return false;
  }
  image_detail::StoredPicture picture;
  picture.width = static_cast<int32_t>(image->width);
  picture.height = static_cast<int32_t>(image->height);
  picture.channels = channels;
  picture.stride = static_cast<size_t>(picture.width) * channels;
  picture.orientation = Orientation(*image);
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
  // Plain colour goes straight onto the page; everything else through a
  // stored copy that is then composited, turned or reduced to grey.
  const bool direct = !alpha && !grey && picture.orientation == 1;
  std::unique_ptr<uint8_t[]> stored;
  if (direct) {
    rgb.pixels = page.Pixels();
  } else {
    stored.reset(new (std::nothrow) uint8_t[picture.stride * picture.height]);
    if (!stored) {
      *error = "AVIF: out of memory";
      return false;
    }
    rgb.pixels = stored.get();
  }
  result = avifImageYUVToRGB(image, &rgb);
  if (result != AVIF_RESULT_OK) {
    *error = Reason("cannot convert the image", result);
    return false;
  }
  if (!direct) {
    picture.pixels = stored.get();
    image_detail::CopyDisplayed(picture, &page);
  }
  image_detail::SetResolution(&decoded, 0, 0);
  *out = std::move(decoded);
  return true;
}

}  // namespace zendry
