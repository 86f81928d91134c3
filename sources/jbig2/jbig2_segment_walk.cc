// JBIG2 segment headers without decoding. What is hard: a header's size
// depends on its own fields (the referred-to segment count has a short and
// a long form, the size of each number depends on the segment's own
// number), random-access files keep every header before any data, and a
// generic region may leave its length open and end at a marker (7.2.7),
// found the way libjbig2dec finds it so that both see the same segments.
// Damage stops the walk: nothing past it can be trusted.
#include "sources/jbig2/jbig2_segment_walk.h"

#include <algorithm>

namespace zendry {

namespace {

constexpr uint8_t kSymbolDictionary = 0;
constexpr uint8_t kPatternDictionary = 16;
constexpr uint8_t kEndOfFile = 51;
constexpr uint8_t kProfiles = 52;
constexpr uint8_t kTables = 53;
constexpr uint8_t kExtension = 62;
constexpr uint8_t kImmediateGenericRegion = 38;
constexpr uint32_t kUnknownLength = 0xFFFFFFFF;
constexpr size_t kFileHeader = 9;  // magic and flags, then the page count unless unknown

enum class Parse { kOk, kShort, kInvalid };

// T.88 7.2.2 to 7.2.6: number, flags, referred-to segments, page
// association, data length. Offsets in *s are relative to p.
Parse ParseHeader(const uint8_t* p, size_t n, Jbig2SegmentSpan* s, uint32_t* length) {
  if (n < 6) return Parse::kShort;
  s->number = Jbig2Be32(p);
  const uint8_t flags = p[4];
  s->type = flags & 0x3F;
  uint64_t pos = 5;
  uint64_t count = p[pos] >> 5;
  if (count == 7) {
    if (n < pos + 4) return Parse::kShort;
    count = Jbig2Be32(p + pos) & 0x1FFFFFFF;
    pos += 4 + (count + 8) / 8;  // the retention bits, one per segment and one for this
  } else if (count > 4) {
    return Parse::kInvalid;
  } else {
    pos += 1;
  }
  s->ref_size = s->number <= 256 ? 1 : s->number <= 65536 ? 2 : 4;
  s->ref_count = static_cast<uint32_t>(count);
  s->refs = static_cast<size_t>(std::min<uint64_t>(pos, n));
  pos += count * s->ref_size;
  const bool long_page = (flags & 0x40) != 0;
  if (pos + (long_page ? 4 : 1) + 4 > n) return Parse::kShort;
  s->page = long_page ? Jbig2Be32(p + pos) : p[pos];
  pos += long_page ? 4 : 1;
  *length = Jbig2Be32(p + pos);
  s->header_size = static_cast<size_t>(pos + 4);
  return Parse::kOk;
}

// 7.2.7, as libjbig2dec reads it: an immediate generic region of unknown
// length ends 4 bytes (the row count) after the first end marker at or past
// byte 18 of its data; without one, or for any other segment, the segment
// takes the rest of the data.
size_t OpenLength(const uint8_t* p, size_t n, uint8_t type) {
  constexpr size_t kMarkerSearchStart = 18;
  if (type != kImmediateGenericRegion || n < kMarkerSearchStart) return n;
  const bool mmr = (p[17] & 1) != 0;
  const uint8_t first = mmr ? 0x00 : 0xFF, second = mmr ? 0x00 : 0xAC;
  for (size_t i = kMarkerSearchStart; i + 2 <= n; ++i) {
    if (p[i] == first && p[i + 1] == second) return i + 2 + 4 <= n ? i + 2 + 4 : n;
  }
  return n;
}

// T.88 7.3: text, halftone, generic and refinement regions, intermediate
// and immediate.
bool IsRegion(uint8_t type) {
  constexpr uint64_t kRegions = (uint64_t{1} << 4) | (uint64_t{1} << 6) | (uint64_t{1} << 7) |
                                (uint64_t{1} << 20) | (uint64_t{1} << 22) | (uint64_t{1} << 23) |
                                (uint64_t{1} << 36) | (uint64_t{1} << 38) | (uint64_t{1} << 39) |
                                (uint64_t{1} << 40) | (uint64_t{1} << 42) | (uint64_t{1} << 43);
  return type < 64 && ((kRegions >> type) & 1) != 0;
}

bool IsShared(const Jbig2SegmentSpan& s) {
  if (s.page != 0) return false;
  return s.type == kSymbolDictionary || s.type == kPatternDictionary || s.type == kProfiles ||
         s.type == kTables || s.type == kExtension;
}

}  // namespace

std::string Jbig2SegmentName(uint32_t number) {
  return "segment " + std::to_string(number);
}

Jbig2PageTracker::Role Jbig2PageTracker::Take(const Jbig2SegmentSpan& s) {
  if (IsShared(s)) return kShared;
  if (s.type == kJbig2PageInformation) {
    open_ = true;
    after_end_ = false;
    return kPage;
  }
  if (s.type == kJbig2EndOfPage) {
    open_ = false;
    after_end_ = true;
    return kPage;
  }
  if (IsRegion(s.type) && !open_) return after_end_ ? kTrailing : kLeftOut;
  if (!open_) after_end_ = false;
  return kPage;
}

Jbig2SegmentWalk::Jbig2SegmentWalk(const uint8_t* bytes, size_t size, bool embedded)
    : bytes_(bytes), size_(size) {
  if (embedded) return;
  if (size < kFileHeader) {
    Stop("the file ends inside its header");
    return;
  }
  const uint8_t flags = bytes[8];
  random_ = (flags & 1) == 0;
  at_.header = kFileHeader + ((flags & 2) ? 0 : 4);
  if (at_.header > size) {
    Stop("the file ends inside its header");
    return;
  }
  if (!random_) return;
  // The data begins after the end-of-file segment's header.
  size_t pos = at_.header;
  for (;;) {
    Jbig2SegmentSpan s;
    uint32_t length = 0;
    if (pos >= size || ParseHeader(bytes + pos, size - pos, &s, &length) != Parse::kOk) {
      Stop("the random-access file's segment headers have no end");
      return;
    }
    pos += s.header_size;
    if (s.type == kEndOfFile) break;
  }
  at_.data = pos;
}

Jbig2SegmentWalk::Jbig2SegmentWalk(const uint8_t* bytes, size_t size, bool embedded,
                                   Jbig2WalkPosition at)
    : bytes_(bytes), size_(size), at_(at) {
  random_ = !embedded && size >= kFileHeader && (bytes[8] & 1) == 0;
}

bool Jbig2SegmentWalk::Stop(std::string why) {
  done_ = true;
  damage_ = std::move(why);
  return false;
}

bool Jbig2SegmentWalk::Next(Jbig2SegmentSpan* out) {
  if (done_) return false;
  if (at_.header >= size_) {
    done_ = true;
    return false;
  }
  Jbig2SegmentSpan s;
  uint32_t length = 0;
  const Parse parsed = ParseHeader(bytes_ + at_.header, size_ - at_.header, &s, &length);
  if (parsed == Parse::kShort) return Stop("the data ends inside a segment header");
  if (parsed == Parse::kInvalid) return Stop(Jbig2SegmentName(s.number) + " has an invalid header");
  s.header = at_.header;
  s.refs += at_.header;
  if (s.type == kEndOfFile) {
    done_ = true;
    return false;
  }
  if (random_) {
    if (length == kUnknownLength) {
      return Stop(Jbig2SegmentName(s.number) + " has no length in a random-access file");
    }
    if (length > size_ - std::min(at_.data, size_)) {
      return Stop("the data ends inside " + Jbig2SegmentName(s.number));
    }
    s.data = at_.data;
    at_.data += length;
  } else {
    s.data = at_.header + s.header_size;
    if (length == kUnknownLength) {
      length = static_cast<uint32_t>(std::min<size_t>(
          OpenLength(bytes_ + s.data, size_ - s.data, s.type), kUnknownLength - 1));
    }
    if (length > size_ - s.data) return Stop("the data ends inside " + Jbig2SegmentName(s.number));
  }
  s.data_size = length;
  at_.header = random_ ? at_.header + s.header_size : s.data + length;
  *out = s;
  return true;
}

}  // namespace zendry
