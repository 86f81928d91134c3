// Helpers of the JPEG encoder tests: seeded scan-like pictures, the encoder
// run once, libjpeg-turbo as the independent decoder and reference
// encoder, and a reader of marker segments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry::jpeg_test {

// A picture as seen: rows top-down, pixels left to right; 3 channels in
// red, green, blue order or 1 grey channel.
struct Picture {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
  uint8_t* At(int x, int y) {
    return samples.data() + (static_cast<size_t>(y) * width + x) * channels;
  }
  const uint8_t* At(int x, int y) const {
    return samples.data() + (static_cast<size_t>(y) * width + x) * channels;
  }
};

// Gradients, low noise, dark strokes and sharp edges, from a seed.
Picture MakeScanPicture(int width, int height, int channels, uint32_t seed);

// Stores `picture` as a page image of `kind` (0, 1 or 2) with `flags`,
// arranging the memory so that the flags undo to the picture; rows get
// `padding` spare bytes of junk.
Ref<PageImage> ToPageImage(const Picture& picture, PageKind kind, int32_t flags, int padding = 0);

// Our encoder; fails the test (and returns empty) when it fails.
std::vector<uint8_t> Encode(const PageImage& image, float quality);

struct Decoded {
  bool ok = false;
  std::string error;
  int warnings = 0;  // libjpeg warnings (corrupt data, extraneous bytes, ...)
  Picture picture;
};
// libjpeg-turbo's decoder, to RGB or grey as the stream says.
Decoded Decode(const std::vector<uint8_t>& jpeg);

// libjpeg-turbo's encoder as `cjpeg -quality Q -sample 2x2,1x1,1x1 -dct int
// -baseline -optimize`.
std::vector<uint8_t> ReferenceEncode(const Picture& picture, int quality);

double Psnr(const Picture& a, const Picture& b);

struct Segment {
  uint8_t marker = 0;
  size_t offset = 0;          // of the 0xFF
  std::vector<uint8_t> body;  // after the length field
};
// The marker segments up to SOS, then SOS, then EOI; entropy-coded data is
// returned in *scan. False when the structure is broken.
bool ParseSegments(const std::vector<uint8_t>& jpeg, std::vector<Segment>* segments,
                   std::vector<uint8_t>* scan);

}  // namespace zendry::jpeg_test
