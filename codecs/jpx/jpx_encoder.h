// JPEG 2000 encoder (ITU-T T.800 Part 1) for grey and colour page images:
// a raw code stream (SOC to EOC, no JP2 boxes) on the reversible path, DC
// level shift, the reversible colour transform and the 5/3 wavelet, one
// tile, one layer, 64×64 code-blocks, LRCP. The rate says how many
// bit-planes the code-blocks keep; above 0.9999 the stream is lossless.
// The irreversible path (the ICT, the 9/7 wavelet and scalar quantisation)
// is for lossy coding: there the rate is a quality that sets the step.
#pragma once

#include <cstdint>
#include <string>

#include "common/byte_block.h"
#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry {

class JpxEncoder {
 public:
  // Resolution levels, one more than the decomposition levels: 1 to 33, 6
  // by default. An image too small for them gets as many as its smaller
  // side allows (down to 1 for a side of 1 pixel).
  void SetResolutionCount(int count) { resolution_count_ = count; }

  // Threads for the code-blocks: 0 (the default) uses every core for a
  // large image and this thread alone for a small one. The bytes never
  // depend on it.
  void SetThreads(int threads) { threads_ = threads; }

  // Codes on the irreversible path: the rate passed to Encode is then a
  // quality from 0 to 1 (higher is finer, and never lossless); each band's
  // step follows from it, and every pass of every code-block is kept.
  void SetIrreversible(bool irreversible) { irreversible_ = irreversible; }

  // Codes kinds 0 and 1 (colour, with the RCT) and 2 (grey), honouring
  // the orientation flags; at most 32768 pixels a side. On success *result
  // holds the whole code stream with one reference for the caller. False,
  // with a reason in *error and *result untouched, for another kind, an
  // empty or oversized image, a short stride, missing pixels, a rate that
  // is not a number, a resolution count out of range, coefficients beyond
  // what the stream can signal, or no memory ("out of memory").
  bool Encode(const PageImage& image, float rate, Ref<ByteBlock>* result,
              std::string* error = nullptr) const;

 private:
  bool Run(const PageImage& image, float rate, Ref<ByteBlock>* result, std::string* error) const;

  int resolution_count_ = 6;
  int threads_ = 0;
  bool irreversible_ = false;
};

}  // namespace zendry
