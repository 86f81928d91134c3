// AVIF and JPEG XL fixtures written with the formats' own encoders (libavif
// over aom, libjxl), so that decoding them back is a round trip through an
// independent implementation: lossless files must come back exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/sources/source_test_util.h"

namespace zendry::test {

struct FixtureImage {
  Picture picture;             // 0xRRGGBB; grey pictures have R = G = B
  std::vector<uint8_t> alpha;  // one byte a pixel, or empty
  bool grey = false;
};

// Noise of a fixed seed; `grey` keeps R = G = B, `alpha` adds a ramp of
// every opacity.
FixtureImage NoiseImage(int32_t width, int32_t height, bool grey, bool alpha, uint32_t seed);

// A lossless AVIF (4:4:4 with the identity matrix, or 4:0:0; full range),
// turned by `irot` quarters anti-clockwise and mirrored by `imir` (−1 none,
// 0 top to bottom, 1 left to right) in its container. Empty when encoding
// fails.
std::vector<uint8_t> LosslessAvif(const FixtureImage& image, int irot = 0, int imir = -1);

// A JPEG XL file, lossless or at distance 1 (XYB), with an Orientation
// (1 to 8) in its header, a bare codestream or in the box container. Empty
// when encoding fails.
std::vector<uint8_t> EncodeJxl(const FixtureImage& image, bool lossless, int orientation = 1,
                               bool container = false);

// The picture as seen over white: alpha composited exactly as the decoders
// must (rounded, (v × a + 255 × (255 − a)) / 255).
Picture OverWhite(const FixtureImage& image);

// The picture as displayed under an Orientation value of 1 to 8.
Picture Oriented(const Picture& stored, int orientation);

}  // namespace zendry::test
