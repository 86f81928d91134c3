// JBIG2 segment framing (T.88 7.2) and the fixed-form segments every page
// stream carries, written as a PDF JBIG2Decode stream embeds them: bare
// segments, no file header, no end-of-page or end-of-file segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/byte_stream.h"

namespace zendry {

// Segment numbers and types of the streams this encoder writes. Each page
// stream numbers its segments afresh and associates them with page 1.
enum Jbig2SegmentNumber : uint32_t {
  kSymbolDictionarySegment = 0,
  kPageInformationSegment = 1,
  kGenericRegionSegment = 2,
  kTextRegionSegment = 3,
};

enum Jbig2SegmentType : uint8_t {
  kSymbolDictionaryType = 0,
  kImmediateTextRegionType = 6,
  kImmediateLosslessGenericRegionType = 38,
  kImmediateLosslessRefinementRegionType = 43,
  kPageInformationType = 48,
};

// Bit 31 of a referred-to entry carries that segment's retain bit.
constexpr uint32_t kReferredRetainBit = 0x80000000u;

struct SegmentHeader {
  uint32_t number = 0;
  uint8_t type = 0;  // low 6 bits
  bool retain = false;
  uint32_t data_length = 0;
  uint32_t page = 1;
  std::vector<uint32_t> referred_to;  // low 31 bits number, bit 31 retain
};

// Writes the header of T.88 7.2. False, writing nothing, for more than four
// referred-to segments or a referred-to number that does not precede this
// one; false when the stream has failed.
bool WriteSegmentHeader(const SegmentHeader& header, ByteStream* stream);

// Sets the data length of the header that ends at `header_end` to the bytes
// written since. False when that passes the 32-bit field (0xFFFFFFFF means
// "unknown" to a decoder) or the stream has failed.
bool PatchSegmentDataLength(ByteStream* stream, size_t header_end);

// Segment 1, page information (T.88 7.4.8): the page size, no resolution,
// default pixel 0, combination operator OR, not striped.
bool WritePageInformation(ByteStream* stream, uint32_t width, uint32_t height);

// The region segment information field (T.88 7.4.1) of a region at (0, 0)
// with the external combination operator OR.
void WriteRegionSegmentInfo(ByteStream* stream, uint32_t width, uint32_t height);

}  // namespace zendry
