// The build's encoders behind the writer's seam.
#include "pdf/image_encoders.h"

#include "codecs/bilevel/ccitt_encoder.h"
#include "codecs/bilevel/jbig2_generic_region.h"
#include "codecs/jpeg/jpeg_encoder.h"
#include "codecs/jpx/jp2_file.h"
#include "codecs/jpx/jpx_encoder.h"

namespace zendry {
Ref<ByteBlock> EncodeJpeg(const PageImage& image, float quality, std::string* error) {
  Ref<ByteBlock> result;
  // Success comes back as the return value and the stream through `result`; on failure the caller
  // gets null, whatever `result` holds.
  if (!JpegEncoder::Encode(image, quality, &result, error)) return nullptr;
  return result;
}

namespace {

// A JPEG 2000 code stream in its JP2 file.
Ref<ByteBlock> EncodeJp2(const JpxEncoder& encoder, const PageImage& image, float rate,
                         std::string* error) {
  Ref<ByteBlock> stream, file;
  // Both steps share *error, so it tells of whichever one failed. The wrapper dereferences
  // `stream` and therefore runs only after the encoder has succeeded.
  if (!encoder.Encode(image, rate, &stream, error)) return nullptr;
  if (!WrapInJp2File(*stream, &file, error)) return nullptr;
  return file;
}

}  // namespace

Ref<ByteBlock> EncodeJpx(const PageImage& image, float rate, std::string* error) {
  return EncodeJp2(JpxEncoder(), image, rate, error);
}

Ref<ByteBlock> EncodeJpxIrreversible(const PageImage& image, float quality, std::string* error) {
  JpxEncoder encoder;
  // Set before the call because EncodeJp2 takes the encoder as const; the quality then travels in
  // its `rate` argument.
  encoder.SetIrreversible(true);
  return EncodeJp2(encoder, image, quality, error);
}

Ref<ByteBlock> EncodeCcittG4(const PageImage& image, std::string* error) {
  Ref<ByteBlock> result;
  // The -1 is K, which in PDF's CCITT filter selects pure two-dimensional Group 4 coding.
  if (!CcittEncoder::Encode(&image, -1, &result, error)) return nullptr;
  return result;
}

Ref<ByteBlock> EncodeJbig2Generic(const PageImage& image, std::string* error) {
  Ref<ByteBlock> result;
  if (!EncodeJbig2GenericPage(image, &result, error)) return nullptr;
  return result;
}

}  // namespace zendry
