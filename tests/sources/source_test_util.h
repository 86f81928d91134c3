// Helpers shared by the reader tests: scratch files, shell tools as oracles
// and a kind-neutral view of a page image as it is seen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/page_image.h"

namespace zendry::test {

// A fresh scratch directory for the running test; the path ends in '/'.
std::string ScratchDir();

// Runs a shell command; its exit status (0 on success).
int RunShell(const std::string& command);
// Runs a shell command and returns what it wrote to stdout.
std::string Output(const std::string& command);
// Single-quoted for the shell.
std::string Quote(const std::string& text);

// The picture as seen, one 0xRRGGBB value per pixel, row by row from the top
// left: orientation flags undone, bi-level black 0x000000 and white 0xFFFFFF,
// grey g as g,g,g.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  bool operator==(const Picture&) const = default;
};
Picture Seen(const PageImage& image);

// The largest difference of any colour channel between two equally sized
// pictures; 256 when the sizes differ.
int MaxChannelDifference(const Picture& a, const Picture& b);
// The mean absolute difference over all colour channels; 256 when the sizes
// differ.
double MeanChannelDifference(const Picture& a, const Picture& b);

}  // namespace zendry::test
