// Segment headers are written with the length a segment announces; coders
// that learn their length only at the end write 0 and patch it afterwards,
// since a JBIG2 stream in a PDF is written once, front to back.
#include "codecs/bilevel/jbig2_segments.h"

#include <cstdint>

namespace zendry {

bool WriteSegmentHeader(const SegmentHeader& header, ByteStream* stream) {
  if (!stream || stream->Failed()) return false;
  const size_t count = header.referred_to.size();
  // The short form of 7.2.4 holds up to four references; we never need more.
  if (count > 4) return false;
  for (uint32_t entry : header.referred_to) {
    if ((entry & ~kReferredRetainBit) >= header.number) return false;
  }
  const bool long_page = header.page > 255;
  stream->PutU32BE(header.number);
  stream->PutByte(static_cast<uint8_t>((header.type & 0x3F) | (long_page ? 0x40 : 0)));
  uint32_t flags = static_cast<uint32_t>(count) << 5;
  if (header.retain) flags |= 1;
  for (size_t i = 0; i < count; ++i) {
    if (header.referred_to[i] & kReferredRetainBit) flags |= 2u << i;
  }
  stream->PutByte(static_cast<uint8_t>(flags));
  // 7.2.5: the width of a referred-to number follows this segment's number.
  for (uint32_t entry : header.referred_to) {
    const uint32_t number = entry & ~kReferredRetainBit;
    if (header.number <= 256) {
      stream->PutByte(static_cast<uint8_t>(number));
    } else if (header.number <= 65536) {
      stream->PutU16BE(static_cast<uint16_t>(number));
    } else {
      stream->PutU32BE(number);
    }
  }
  if (long_page) {
    stream->PutU32BE(header.page);
  } else {
    stream->PutByte(static_cast<uint8_t>(header.page));
  }
  stream->PutU32BE(header.data_length);
  return !stream->Failed();
}

bool PatchSegmentDataLength(ByteStream* stream, size_t header_end) {
  if (!stream || stream->Failed() || header_end < 4 || header_end > stream->Length()) {
    return false;
  }
  const size_t length = stream->Length() - header_end;
  if (length >= 0xFFFFFFFFu) return false;
  uint8_t* field = stream->MutableData() + header_end - 4;
  field[0] = static_cast<uint8_t>(length >> 24);
  field[1] = static_cast<uint8_t>(length >> 16);
  field[2] = static_cast<uint8_t>(length >> 8);
  field[3] = static_cast<uint8_t>(length);
  return true;
}

bool WritePageInformation(ByteStream* stream, uint32_t width, uint32_t height) {
  SegmentHeader header;
  header.number = kPageInformationSegment;
  header.type = kPageInformationType;
  header.data_length = 19;
  if (!WriteSegmentHeader(header, stream)) return false;
  stream->PutU32BE(width);
  stream->PutU32BE(height);
  stream->PutU32BE(0);  // X resolution unknown
  stream->PutU32BE(0);  // Y resolution unknown
  stream->PutByte(0);   // flags: default pixel 0, operator OR
  stream->PutU16BE(0);  // not striped
  return !stream->Failed();
}

void WriteRegionSegmentInfo(ByteStream* stream, uint32_t width, uint32_t height) {
  stream->PutU32BE(width);
  stream->PutU32BE(height);
  stream->PutU32BE(0);
  stream->PutU32BE(0);
  stream->PutByte(0);
}

}  // namespace zendry
