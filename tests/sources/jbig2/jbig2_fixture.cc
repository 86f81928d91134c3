/*
 * Builds JBIG2 streams in memory from lists of segments. The segment makers pack the data fields,
 * and MakeJbig2 joins each header to its data, or puts all headers first for random access.
 * Segments keep the order given and are not checked, so tests can build damaged streams too.
 */
#include "tests/sources/jbig2/jbig2_fixture.h"

#include <algorithm>

namespace zendry::test {

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string Header(const Segment& s) {
  // The count fills the top three bits: one reference gives 0x20. The short form allows at most
  // four.
  return Be32(s.number) + static_cast<char>(s.type) + static_cast<char>(s.refs.size() << 5) +
         s.refs + static_cast<char>(s.page) + Be32(static_cast<uint32_t>(s.data.size()));
}

std::string MakeJbig2(const std::vector<Segment>& segments, Organisation org) {
  std::string out;
  if (org != Organisation::kEmbedded) {
    out = std::string("\x97JB2\r\n\x1A\n", 8);
    out += static_cast<char>(org == Organisation::kSequential ? 1 : 0);
    out += Be32(static_cast<uint32_t>(std::count_if(
        segments.begin(), segments.end(), [](const Segment& s) { return s.type == 48; })));
  }
  if (org == Organisation::kRandomAccess) {
    for (const Segment& s : segments) out += Header(s);
    // Tells a reader where the headers stop and the data begins.
    out += Header({0xFFFF, 51, 0, ""});
    for (const Segment& s : segments) out += s.data;
  } else {
    for (const Segment& s : segments) out += Header(s) + s.data;
  }
  return out;
}

Segment PageInfo(uint32_t number, uint8_t page, uint32_t w, uint32_t h, uint32_t xres,
                 uint32_t yres, uint8_t flags, uint16_t striping) {
  return {number, 48, page,
          Be32(w) + Be32(h) + Be32(xres) + Be32(yres) + static_cast<char>(flags) +
              static_cast<char>(striping >> 8) + static_cast<char>(striping & 0xFF)};
}

Segment EndOfPage(uint32_t number, uint8_t page) {
  return {number, 49, page, ""};
}

Segment Region(uint32_t number, uint8_t page, uint32_t w, uint32_t h, uint32_t x, uint32_t y,
               uint32_t seed) {
  std::string coded;
  // Only the seed's low byte matters; seed 0 gives 13, 70, 127 and so on.
  for (int i = 0; i < 24; ++i) coded += static_cast<char>((seed * 131 + i * 57 + 13) & 0xFF);
  // Operator 0 is OR, flags 2 mean template 1 with arithmetic coding, and the adaptive pixel sits
  // at (3, -1).
  return {number, 38, page,
          Be32(w) + Be32(h) + Be32(x) + Be32(y) + '\0' + '\x02' + '\x03' + '\xFF' + coded};
}

}  // namespace zendry::test
