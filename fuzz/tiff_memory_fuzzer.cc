// The in-memory TIFF decoder (libtiff over client I/O) on arbitrary bytes:
// it must refuse or decode, never read outside the buffer, and print
// nothing. Our I/O callbacks and orientation copy are instrumented; libtiff
// itself is not.
#include "fuzz/image_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zendry::DecodedImage out;
  zendry::fuzz::CheckDecoder(zendry::DecodeTiff, data, size, &out);
  return 0;
}
