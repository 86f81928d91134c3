// The JPEG XL decoder (libjxl) on arbitrary bytes: it must refuse or decode, never read outside
// the buffer. The library itself is not instrumented, so coverage counts our
// code only; the sanitizers still watch every byte it touches of ours.
#include "fuzz/image_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zendry::DecodedImage out;
  zendry::fuzz::CheckDecoder(zendry::DecodeJxl, data, size, &out);
  return 0;
}
