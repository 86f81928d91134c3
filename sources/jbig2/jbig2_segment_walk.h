// The segments of a JBIG2 stream read from their headers alone (T.88 7.2),
// in the order a decoder takes them, and which page each goes with. Both
// the stream's index and the page decoder walk the stream with this, so
// they see the same segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zendry {

// Segment types (T.88 7.3) that mark where pages begin and end.
constexpr uint8_t kJbig2PageInformation = 48;
constexpr uint8_t kJbig2EndOfPage = 49;

// One segment's header and data within the stream's bytes; every offset
// and size lies inside them.
struct Jbig2SegmentSpan {
  size_t header = 0;
  size_t header_size = 0;
  size_t data = 0;
  size_t data_size = 0;
  size_t refs = 0;  // offset of the referred-to segment numbers, inside the header
  uint32_t ref_count = 0;
  uint8_t ref_size = 1;
  uint32_t number = 0;
  uint32_t page = 0;  // page association; 0 for segments of no page
  uint8_t type = 0;
};

// A 32-bit field, stored as every JBIG2 number is: most significant byte first.
inline uint32_t Jbig2Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// "segment N", as reasons name segments.
std::string Jbig2SegmentName(uint32_t number);

// Which page each segment goes with, one segment after another, as the
// index and the decoder both see it.
class Jbig2PageTracker {
 public:
  enum Role {
    kShared,    // a dictionary, table or the like of no page: shared by all
    kPage,      // the open page's, or the next page's (its dictionaries, say)
    kTrailing,  // a region right after a page's end: still drawn onto that page
    kLeftOut,   // a region of no page, which a decoder would draw onto a page
                // already delivered, or onto none
  };
  Role Take(const Jbig2SegmentSpan& segment);

 private:
  bool open_ = false;       // between a page's information and its end
  bool after_end_ = false;  // nothing but regions since a page's end
};

// Where a walk stands: the next header, and in random-access files the
// next segment's data.
struct Jbig2WalkPosition {
  size_t header = 0;
  size_t data = 0;
};

// The segments in the order a decoder takes them: header and data alternate
// in sequential files and embedded streams, all headers come first in
// random-access files. A segment of unknown length (7.2.7) ends at its end
// marker, or with the data.
class Jbig2SegmentWalk {
 public:
  // From the first segment of `bytes`, a file with its header or a bare
  // (embedded) stream; the bytes must outlive the walk.
  Jbig2SegmentWalk(const uint8_t* bytes, size_t size, bool embedded);
  // From a position an earlier walk over the same bytes reported.
  Jbig2SegmentWalk(const uint8_t* bytes, size_t size, bool embedded, Jbig2WalkPosition at);

  // The next segment; false at the end (an end-of-file segment, or no byte
  // left between segments) or where the stream cannot be followed further,
  // with Damage() then saying why.
  bool Next(Jbig2SegmentSpan* out);
  Jbig2WalkPosition Position() const { return at_; }
  const std::string& Damage() const { return damage_; }

 private:
  bool Stop(std::string why);

  const uint8_t* bytes_;
  size_t size_;
  bool random_ = false;
  bool done_ = false;
  Jbig2WalkPosition at_;
  std::string damage_;
};

}  // namespace zendry
