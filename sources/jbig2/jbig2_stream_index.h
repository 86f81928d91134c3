// A JBIG2 stream read from its segment headers alone (T.88 7.2, Annex D):
// its pages with their sizes and resolutions, where the segments of each
// begin, and which pages are not worth decoding, so that a reader knows a
// document without decoding it and decodes each page once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zendry {

// A page height the page information leaves open (T.88 7.4.8.2): the page
// is striped and only decoding tells how tall it ends.
constexpr uint32_t kJbig2OpenHeight = 0xFFFFFFFF;

// One segment's header and data within the stream's bytes.
struct Jbig2SegmentSpan {
  size_t header = 0;
  size_t header_size = 0;
  size_t data = 0;
  size_t data_size = 0;
  size_t refs = 0;  // offset of the referred-to segment numbers
  uint32_t ref_count = 0;
  uint8_t ref_size = 1;
  uint32_t number = 0;
  uint32_t page = 0;  // page association; 0 for segments of no page
  uint8_t type = 0;
};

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
