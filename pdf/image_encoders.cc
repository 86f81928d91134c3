// The build's encoders behind the writer's seam. A route whose encoder is
// not built yet fails with a reason that names it, so the placement fails
// cleanly instead of drawing an empty image.
#include "pdf/image_encoders.h"

#include "codecs/bilevel/ccitt_encoder.h"
#include "codecs/bilevel/jbig2_generic_region.h"
#include "codecs/jpeg/jpeg_encoder.h"

namespace zendry {
namespace {

template <class T>
Ref<T> Missing(std::string* error, const char* text) {
  if (error) *error = text;
  return nullptr;
}

}  // namespace

Ref<ByteBlock> EncodeJpeg(const PageImage& image, float quality, std::string* error) {
  JpegEncoder encoder;
  Ref<ByteBlock> result;
  if (!encoder.Encode(image, &result, quality)) {
    if (error) *error = encoder.LastError();
    return nullptr;
  }
  return result;
}

Ref<ByteBlock> EncodeJpx(const PageImage&, float, std::string* error) {
  return Missing<ByteBlock>(error, "no JPEG 2000 encoder in this build");
}

Ref<ByteBlock> EncodeCcittG4(const PageImage& image, std::string* error) {
  Ref<ByteBlock> result;
  if (!CcittEncoder::Encode(&image, -1, &result, error)) return nullptr;
  return result;
}

Ref<ByteBlock> EncodeJbig2Generic(const PageImage& image, std::string* error) {
  return EncodeJbig2GenericPage(image, error);
}

}  // namespace zendry
