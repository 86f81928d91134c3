// The contract every image decoder keeps on arbitrary bytes, checked by the
// image fuzz targets: refuse with a reason, or deliver a top-down page of
// kind 1 or 2 within the cap and a usable resolution. Pages are capped at
// 8 MiB so that a header claiming a huge (but legal) page does not exhaust
// the fuzzer's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sources/image/image_decoders.h"

namespace zendry::fuzz {

constexpr int64_t kMaxFuzzBytes = int64_t{8} << 20;

using Decoder = bool (*)(const uint8_t*, size_t, DecodedImage*, std::string*, int64_t);

// Runs `decode` and traps on any breach of the contract; true when it decoded.
inline bool CheckDecoder(Decoder decode, const uint8_t* data, size_t size, DecodedImage* out) {
  std::string error;
  if (!decode(data, size, out, &error, kMaxFuzzBytes)) {
    if (error.empty() || out->image) __builtin_trap();
    return false;
  }
  const PageImage* image = out->image.get();
  if (!image || image->Width() <= 0 || image->Height() <= 0 || !image->Pixels()) __builtin_trap();
  if (image->Kind() != kKindBgr && image->Kind() != kKindGrey) __builtin_trap();
  if (image->Flags() != 0) __builtin_trap();
  if (int64_t{image->Stride()} * image->Height() > kMaxFuzzBytes) __builtin_trap();
  if (!(out->resolution_x > 0) || !(out->resolution_y > 0)) __builtin_trap();
  return true;
}

}  // namespace zendry::fuzz
