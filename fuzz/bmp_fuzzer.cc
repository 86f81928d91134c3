// The bitmap decoder on arbitrary bytes: it must refuse or decode, never read
// outside the buffer. Images are capped at 8 MiB so that a header claiming
// a huge (but legal) page does not exhaust the fuzzer's memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sources/image/image_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zendry::DecodedImage out;
  std::string error;
  if (zendry::DecodeBmp(data, size, &out, &error, int64_t{8} << 20)) {
    const zendry::PageImage& image = *out.image;
    if (image.Width() <= 0 || image.Height() <= 0 || !image.Pixels()) __builtin_trap();
    if (!(out.resolution_x > 0) || !(out.resolution_y > 0)) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
