// The build's encoders behind the writer's seam.
#include "pdf/image_encoders.h"

#include "codecs/bilevel/ccitt_encoder.h"
#include "codecs/bilevel/jbig2_generic_region.h"
#include "codecs/jpeg/jpeg_encoder.h"
#include "codecs/jpx/jp2_file.h"
#include "codecs/jpx/jpx_encoder.h"

namespace zendry {
// Produces no block on failure. The encoder's own message is copied out only when the caller
// passed an error string.
Ref<ByteBlock> EncodeJpeg(const PageImage& image, float quality, std::string* error) {
  JpegEncoder encoder;
  Ref<ByteBlock> result;
  if (!encoder.Encode(image, &result, quality)) {
    if (error) *error = encoder.LastError();
    return nullptr;
  }
  return result;
}

// The encoder yields a bare code stream, which WrapInJp2File then boxes, so a failure can come
// from either step and both report through the same error string.
Ref<ByteBlock> EncodeJpx(const PageImage& image, float rate, std::string* error) {
  JpxEncoder encoder;
  Ref<ByteBlock> result;
  if (!encoder.Encode(image, &result, rate)) {
    if (error) *error = encoder.LastError();
    return nullptr;
  }
  return WrapInJp2File(*result, error);
}

Ref<ByteBlock> EncodeJpxIrreversible(const PageImage& image, float quality, std::string* error) {
  JpxEncoder encoder;
  // Must precede Encode, which then takes its last argument as a quality instead of the rate
  // EncodeJpx passes.
  encoder.SetIrreversible(true);
  Ref<ByteBlock> result;
  if (!encoder.Encode(image, &result, quality)) {
    if (error) *error = encoder.LastError();
    return nullptr;
  }
  return WrapInJp2File(*result, error);
}

Ref<ByteBlock> EncodeCcittG4(const PageImage& image, std::string* error) {
  Ref<ByteBlock> result;
  // K = -1 selects pure two-dimensional Group 4 coding.
  if (!CcittEncoder::Encode(&image, -1, &result, error)) return nullptr;
  return result;
}

Ref<ByteBlock> EncodeJbig2Generic(const PageImage& image, std::string* error) {
  Ref<ByteBlock> result;
  if (!EncodeJbig2GenericPage(image, &result, error)) return nullptr;
  return result;
}

}  // namespace zendry
