// The prepared image of one JPEG 2000 encoding: component planes that the
// wavelet turns into nested subbands in place, and the resolution, subband
// and code-block records that tier-1 and the packets walk (T.800 B.5-B.7).
//
// Everything lives for one encoding. Coordinates are half-open and in
// plane samples; the tile is the whole image at the origin, so every
// subband starts at 0 in its own coordinates and the 64×64 code-block grid
// is anchored at the subband's top-left corner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zendry::jpx {

// Samples of one component, row by row, stride equal to the width.
struct ComponentPlane {
  int32_t width = 0;
  int32_t height = 0;
  std::unique_ptr<int16_t[], decltype(&std::free)> samples{nullptr, &std::free};

  int16_t* Row(int32_t y) { return samples.get() + static_cast<ptrdiff_t>(y) * width; }
  const int16_t* Row(int32_t y) const { return samples.get() + static_cast<ptrdiff_t>(y) * width; }
  // False when the memory cannot be had.
  bool Allocate(int32_t w, int32_t h);
};

enum Orientation : uint8_t { kLL = 0, kHL = 1, kLH = 2, kHH = 3 };

// A plane limit that keeps every bit-plane.
constexpr int kUnlimited = 255;

struct JpxCodeBlock {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint16_t largest_magnitude = 0;
  uint8_t bitplanes = 0;  // bit length of the largest magnitude
  uint32_t pass_count = 0;
  // The coded bytes: `length` bytes at `offset` in the output of coder `coder`.
  uint32_t coder = 0;
  size_t offset = 0;
  size_t length = 0;
};

struct JpxSubband {
  Orientation orientation = kLL;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int32_t blocks_across = 0, blocks_down = 0;
  // Mb of T.800 E.1: the most bit-planes a coefficient here can have.
  int max_bitplanes = 0;
  // How many planes each code-block keeps from its own top (kUnlimited: all).
  int limit = kUnlimited;
  // Irreversible path only: the quantisation step as QCD signals it
  // (exponent << 11 | mantissa, T.800 A.6.4).
  uint16_t step = 0;
  std::vector<JpxCodeBlock> blocks;  // row by row
};

struct JpxResolution {
  int index = 0;
  int subband_count = 0;  // 1 (LL) for resolution 0, else 3 (HL, LH, HH)
  JpxSubband subbands[3];
};

struct JpxComponent {
  ComponentPlane plane;
  // Bits of range a sample has: 8 for grey and luminance, 9 for the RCT's
  // colour differences.
  int range_bits = 8;
  // Guard bits QCD or QCC signals; the irreversible path sets them so that
  // every band's Mb covers its largest quantised coefficient.
  int guard_bits = 2;
  std::vector<JpxResolution> resolutions;  // index 0 = lowest
};

struct JpxImage {
  int32_t width = 0, height = 0;
  int component_transform = 0;  // 1: RCT (or ICT when irreversible) applied (colour)
  bool irreversible = false;    // 9/7 wavelet with scalar quantisation, not 5/3
  int levels = 0;               // decomposition levels = resolutions - 1
  int component_count = 0;
  JpxComponent components[3];
};

// Decomposition levels for a width × height image when `wanted` are asked
// for: no more than keep every subband of every level non-empty, that is
// at least two samples along each side of every region that is split.
int DecompositionLevels(int32_t width, int32_t height, int wanted);

// Builds the resolution, subband and code-block records of every component
// for image->levels levels (planes allocated, sizes set). Throws only
// std::bad_alloc.
void BuildGeometry(JpxImage* image);

}  // namespace zendry::jpx
