// Hand-made JBIG2 streams: segments with their headers (T.88 7.2) in any of
// the three organisations, and the few segment kinds the tests need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zendry::test {

// Most significant byte first, as JBIG2 stores numbers.
std::string Be32(uint32_t v);

struct Segment {
  uint32_t number;
  uint8_t type;
  uint8_t page;
  std::string data;
  std::string refs = "";  // referred-to segment numbers, one byte each
};

// The segment's header in its short forms, with the data's length.
std::string Header(const Segment& s);

enum class Organisation { kSequential, kRandomAccess, kEmbedded };

// The segments as a file (with its header; a random-access file gets an
// end-of-file segment) or as an embedded stream.
std::string MakeJbig2(const std::vector<Segment>& segments, Organisation org);

// T.88 7.4.8: width, height, resolutions in pixels per metre, flags, striping.
Segment PageInfo(uint32_t number, uint8_t page, uint32_t w, uint32_t h, uint32_t xres,
                 uint32_t yres, uint8_t flags = 0, uint16_t striping = 0);
Segment EndOfPage(uint32_t number, uint8_t page);
// An immediate generic region (7.4.6), template 1, over arbitrary coded
// bytes: any bytes decode to some pixels, the same in every decoder.
Segment Region(uint32_t number, uint8_t page, uint32_t w, uint32_t h, uint32_t x, uint32_t y,
               uint32_t seed = 0);

}  // namespace zendry::test
