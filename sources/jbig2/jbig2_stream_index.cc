// JBIG2 segment headers without decoding. What is hard: a header's size
// depends on its own fields (the referred-to segment count has a short and
// a long form, the size of each number depends on the segment's own
// number), random-access files keep every header before any data, and a
// generic region may leave its length open and end at a marker (7.2.7),
// found the way libjbig2dec finds it so that both see the same segments.
// Damage stops the walk; the page it falls in is refused, since decoding
// what precedes the damage would give a page that silently lacks regions.
#include "sources/jbig2/jbig2_stream_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zendry {

namespace {

constexpr uint8_t kSymbolDictionary = 0;
constexpr uint8_t kPatternDictionary = 16;
constexpr uint8_t kPageInformation = 48;
constexpr uint8_t kEndOfPage = 49;
constexpr uint8_t kEndOfFile = 51;
constexpr uint8_t kProfiles = 52;
constexpr uint8_t kTables = 53;
constexpr uint8_t kExtension = 62;
constexpr uint8_t kImmediateGenericRegion = 38;
constexpr uint32_t kUnknownLength = 0xFFFFFFFF;
constexpr size_t kFileHeader = 9;  // magic and flags, then the page count unless unknown
constexpr double kMinDpi = 10.0;
constexpr double kMaxDpi = 100000.0;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

enum class Parse { kOk, kShort, kInvalid };

// T.88 7.2.2 to 7.2.6: number, flags, referred-to segments, page
// association, data length. Offsets in *s are relative to p.
Parse ParseHeader(const uint8_t* p, size_t n, Jbig2SegmentSpan* s, uint32_t* length) {
  if (n < 6) return Parse::kShort;
  s->number = Be32(p);
  const uint8_t flags = p[4];
  s->type = flags & 0x3F;
  uint64_t pos = 5;
  uint64_t count = p[pos] >> 5;
  if (count == 7) {
    if (n < pos + 4) return Parse::kShort;
    count = Be32(p + pos) & 0x1FFFFFFF;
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
  s->page = long_page ? Be32(p + pos) : p[pos];
  pos += long_page ? 4 : 1;
  *length = Be32(p + pos);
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

std::string SegmentName(uint32_t number) {
  return "segment " + std::to_string(number);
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

Jbig2PageTracker::Role Jbig2PageTracker::Take(const Jbig2SegmentSpan& s) {
  if (IsShared(s)) return kShared;
  if (s.type == kPageInformation) {
    open_ = true;
    after_end_ = false;
    return kPage;
  }
  if (s.type == kEndOfPage) {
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
  if (parsed == Parse::kInvalid) return Stop(SegmentName(s.number) + " has an invalid header");
  s.header = at_.header;
  s.refs += at_.header;
  if (s.type == kEndOfFile) {
    done_ = true;
    return false;
  }
  if (random_) {
    if (length == kUnknownLength) {
      return Stop(SegmentName(s.number) + " has no length in a random-access file");
    }
    if (length > size_ - std::min(at_.data, size_)) {
      return Stop("the data ends inside " + SegmentName(s.number));
    }
    s.data = at_.data;
    at_.data += length;
  } else {
    s.data = at_.header + s.header_size;
    if (length == kUnknownLength) {
      length = static_cast<uint32_t>(std::min<size_t>(
          OpenLength(bytes_ + s.data, size_ - s.data, s.type), kUnknownLength - 1));
    }
    if (length > size_ - s.data) return Stop("the data ends inside " + SegmentName(s.number));
  }
  s.data_size = length;
  at_.header = random_ ? at_.header + s.header_size : s.data + length;
  *out = s;
  return true;
}

namespace {

bool ValidDpi(double v) {
  return std::isfinite(v) && v >= kMinDpi && v <= kMaxDpi;
}

// T.88 7.4.8: width, height, resolutions in pixels per metre, flags,
// striping. The trouble, if any, goes to page->refused.
void ReadPageInformation(const uint8_t* p, size_t n, Jbig2PageEntry* page) {
  constexpr size_t kSize = 19;
  constexpr uint8_t kColourExtension = 0x80;
  if (n >= 8) {
    page->width = Be32(p);
    page->height = Be32(p + 4);
  }
  if (n < kSize) {
    page->refused = "the page information is too short";
    return;
  }
  // Unknown is 0; one known value stands for both axes.
  double x = Be32(p + 8) * 0.0254, y = Be32(p + 12) * 0.0254;
  if (!ValidDpi(x)) x = y;
  if (!ValidDpi(y)) y = x;
  if (ValidDpi(x) && ValidDpi(y)) {
    page->dpi_x = x;
    page->dpi_y = y;
  }
  if (p[16] & kColourExtension)
    page->refused = "the page uses colour segments, which are not supported";
}

// A text region (T.88 7.4.4.1) says how many symbol instances it places;
// libjbig2dec decodes that many whatever the region's size, which a
// crafted count turns into minutes of work for a few hundred bytes. No
// encoder places more symbols than the region has pixels (plus slack for
// empty ones).
bool PlausibleTextRegion(const uint8_t* p, size_t n, std::string* reason) {
  constexpr size_t kRegionInfo = 17;
  if (n < kRegionInfo + 2) return true;  // libjbig2dec refuses it itself
  const uint64_t area = uint64_t{Be32(p)} * Be32(p + 4);
  const unsigned flags = (p[kRegionInfo] << 8) | p[kRegionInfo + 1];
  size_t at = kRegionInfo + 2;
  if (flags & 1) at += 2;                         // SBHUFF: Huffman table selection
  if ((flags & 2) && !(flags & 0x8000)) at += 4;  // SBREFINE, SBRTEMPLATE 0: AT pixels
  if (n < at + 4) return true;
  const uint32_t instances = Be32(p + at);
  if (instances <= area + 65536) return true;
  *reason = "a text region places " + std::to_string(instances) + " symbols in " +
            std::to_string(area) + " pixels";
  return false;
}

bool IsTextRegion(uint8_t type) {
  return type == 4 || type == 6 || type == 7;
}

// Every segment number of the stream and of its globals, sorted.
std::vector<uint32_t> SegmentNumbers(const uint8_t* bytes, size_t size, bool embedded,
                                     const uint8_t* globals, size_t globals_size) {
  std::vector<uint32_t> numbers;
  Jbig2SegmentSpan s;
  for (Jbig2SegmentWalk walk(globals, globals_size, true); walk.Next(&s);) {
    numbers.push_back(s.number);
  }
  for (Jbig2SegmentWalk walk(bytes, size, embedded); walk.Next(&s);) numbers.push_back(s.number);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// The first segment `s` refers to that is nowhere to be found; a decoder
// would go on without it and give a page that lacks what it holds.
bool MissingReference(const uint8_t* bytes, const Jbig2SegmentSpan& s,
                      const std::vector<uint32_t>& known, uint32_t* missing) {
  const uint8_t* p = bytes + s.refs;
  for (uint32_t i = 0; i < s.ref_count; ++i, p += s.ref_size) {
    uint32_t number = p[0];
    for (int k = 1; k < s.ref_size; ++k) number = (number << 8) | p[k];
    if (!std::binary_search(known.begin(), known.end(), number)) {
      *missing = number;
      return true;
    }
  }
  return false;
}

}  // namespace

Jbig2StreamIndex IndexJbig2Stream(const uint8_t* bytes, size_t size, bool embedded,
                                  const uint8_t* globals, size_t globals_size) {
  Jbig2StreamIndex index;
  const std::vector<uint32_t> known = SegmentNumbers(bytes, size, embedded, globals, globals_size);
  std::vector<Jbig2PageEntry>& pages = index.pages;
  Jbig2SegmentWalk walk(bytes, size, embedded);
  // Where the next page's segments begin: after the last page's end and
  // the regions that trail it.
  Jbig2WalkPosition next_start = walk.Position();
  Jbig2PageTracker tracker;
  Jbig2PageEntry upcoming;            // trouble in segments before the next page's information
  Jbig2PageEntry* owner = &upcoming;  // the page the current segment is for
  auto trouble = [&](std::string why, bool lacks = false) {
    if (!owner->refused.empty()) return;
    owner->refused = std::move(why);
    owner->lacks_segments = lacks;
  };
  bool open = false;  // the last page's segments are being read
  Jbig2SegmentSpan s;
  for (;;) {
    const Jbig2WalkPosition here = walk.Position();
    if (!walk.Next(&s)) break;
    const Jbig2PageTracker::Role role = tracker.Take(s);
    if (role == Jbig2PageTracker::kShared) {
      index.has_shared_segments = true;
      continue;
    }
    if (role == Jbig2PageTracker::kLeftOut) continue;
    if (s.type == kPageInformation) {
      Jbig2PageEntry page;
      page.start = open ? here : next_start;
      ReadPageInformation(bytes + s.data, s.data_size, &page);
      if (page.refused.empty()) {
        page.refused = std::move(upcoming.refused);
        page.lacks_segments = upcoming.lacks_segments;
      }
      upcoming = Jbig2PageEntry();
      pages.push_back(std::move(page));
      open = true;
    }
    owner = open || role == Jbig2PageTracker::kTrailing ? &pages.back() : &upcoming;
    uint32_t missing = 0;
    if (MissingReference(bytes, s, known, &missing)) {
      trouble(SegmentName(s.number) + " refers to " + SegmentName(missing) +
                  ", which is not in the data",
              true);
    }
    std::string implausible;
    if (IsTextRegion(s.type) && !PlausibleTextRegion(bytes + s.data, s.data_size, &implausible)) {
      trouble(implausible);
    }
    if (s.type == kEndOfPage || role == Jbig2PageTracker::kTrailing) {
      open = false;
      next_start = walk.Position();
    }
  }
  owner = open ? &pages.back() : &upcoming;
  if (!walk.Damage().empty() && open) trouble(walk.Damage());
  if (pages.empty()) {
    index.refused = !upcoming.refused.empty() ? upcoming.refused
                    : !walk.Damage().empty()  ? walk.Damage()
                                              : "the JBIG2 data holds no page";
  }
  return index;
}

}  // namespace zendry
