// A JBIG2 stream read from its segment headers alone (T.88 7.2, Annex D):
// its pages with their sizes and resolutions, where the segments of each
// begin, and which pages are not worth decoding, so that a reader knows a
// document without decoding it and decodes each page once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sources/jbig2/jbig2_segment_walk.h"

namespace zendry {

// A page height the page information leaves open (T.88 7.4.8.2): the page
// is striped and only decoding tells how tall it ends.
constexpr uint32_t kJbig2OpenHeight = 0xFFFFFFFF;

struct Jbig2PageEntry {
  // Where a decoder fed from here meets this page's segments first (after
  // the previous page ended; the shared segments are not among them).
  Jbig2WalkPosition start;
  uint32_t width = 0;
  uint32_t height = 0;  // kJbig2OpenHeight when only decoding tells
  // Dots per inch from the page information; 300 when it gives none.
  double dpi_x = 300.0;
  double dpi_y = 300.0;
  // Why the page is not to be decoded (its data damaged, a segment it
  // needs missing, a region no encoder makes); empty when it may be.
  std::string refused;
  bool lacks_segments = false;  // refused because a segment it refers to is missing
};

struct Jbig2StreamIndex {
  std::vector<Jbig2PageEntry> pages;
  bool has_shared_segments = false;
  // Why the stream holds no page to decode, when it holds none.
  std::string refused;
};

// Reads the stream's structure. `globals` (may be empty) are the shared
// segments an embedded stream takes from elsewhere; segments a page refers
// to must be in one of the two.
Jbig2StreamIndex IndexJbig2Stream(const uint8_t* bytes, size_t size, bool embedded,
                                  const uint8_t* globals, size_t globals_size);

}  // namespace zendry
