// Helpers of the JPEG 2000 encoder tests: seeded pictures, page images
// made from them in any orientation, our encoder run once, OpenJPEG's
// opj_decompress as the independent decoder, and a reader of the code
// stream's marker segments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/page_image.h"
#include "common/ref_counted.h"

namespace zendry::jpx_test {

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
  bool operator==(const Picture&) const = default;
};

// Smooth shading, noise, dark strokes and a sharp-edged box, from a seed.
Picture MakeScanPicture(int width, int height, int channels, uint32_t seed);

// Samples of ±full range laid out as the signs of the five-level low-pass
// filter around one LL coefficient, so that it reaches nearly its bound
// (about 2.9 times the range): magenta against green for colour, whose
// luminance is flat and whose differences B - G and R - G are ±255.
Picture MakeExtremePicture(int width, int height, int channels);

// `picture` as a page image of `kind` (0, 1 or 2) with `flags`, the memory
// arranged so that the flags undo to the picture; rows get `padding` spare
// bytes of junk, and the fourth byte of kind 0 is junk too.
Ref<PageImage> ToPageImage(const Picture& picture, PageKind kind, int32_t flags, int padding = 0);

// Our encoder with `threads` (0: its own choice), on the irreversible path
// when asked (rate is then the quality); fails the test and returns empty
// when it fails.
std::vector<uint8_t> Encode(const PageImage& image, float rate, int threads = 0,
                            bool irreversible = false);

// True when opj_decompress is on PATH.
bool HaveOpenJpeg();

struct Decoded {
  bool ok = false;
  std::string error;  // opj_decompress's complaint
  Picture picture;
};
// opj_decompress of a raw code stream or a JP2 file to PGM or PPM.
Decoded Decode(const std::vector<uint8_t>& stream);

double Psnr(const Picture& a, const Picture& b);

// Runs argv without a shell; returns the exit status (-1 when it could not
// run), with stdout and stderr together in *output when given.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

struct Segment {
  uint16_t marker = 0;
  std::vector<uint8_t> body;  // after the length field
};
// The main header's segments from SIZ up to SOT, then the SOT segment;
// the tile's data (after SOD up to EOC) goes to *tile. False when the
// structure is broken.
bool ParseStream(const std::vector<uint8_t>& stream, std::vector<Segment>* segments,
                 std::vector<uint8_t>* tile);

inline uint32_t Be16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 8 | b[at + 1];
}
inline uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return Be16(b, at) << 16 | Be16(b, at + 2);
}

}  // namespace zendry::jpx_test
