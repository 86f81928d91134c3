// JPEG on arbitrary bytes: the header probe, the decoder and the check that
// lets a stream pass into a PDF unchanged must agree. A probe that succeeds
// gives the size the decoder gives; a stream the check accepts decodes, to
// its frame's size, whenever the page fits the cap.
#include "fuzz/image_fuzz_check.h"
#include "sources/image/jpeg_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zendry::DecodedImage out;
  const bool decoded = zendry::fuzz::CheckDecoder(zendry::DecodeJpeg, data, size, &out);
  zendry::ImageInfo info;
  std::string error;
  const bool probed = zendry::ProbeJpeg(data, size, &info, &error, zendry::fuzz::kMaxFuzzBytes);
  if (!probed && error.empty()) __builtin_trap();
  if (decoded &&
      (!probed || info.width != out.image->Width() || info.height != out.image->Height() ||
       info.resolution_x != out.resolution_x || info.resolution_y != out.resolution_y)) {
    __builtin_trap();
  }
  zendry::SourceJpeg jpeg;
  std::string why;
  if (zendry::InspectSourceJpeg(data, size, &jpeg, &why)) {
    const int64_t bytes = int64_t{jpeg.width} * jpeg.height * 4;
    if (bytes <= zendry::fuzz::kMaxFuzzBytes &&
        (!decoded || jpeg.width != out.image->Width() || jpeg.height != out.image->Height())) {
      __builtin_trap();
    }
  } else if (why.empty()) {
    __builtin_trap();
  }
  return 0;
}
