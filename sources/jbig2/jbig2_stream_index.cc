// A JBIG2 stream's pages from its segment headers. Damage stops the walk;
// the page it falls in is refused, since decoding what precedes the damage
// would give a page that silently lacks regions.
#include "sources/jbig2/jbig2_stream_index.h"

#include <algorithm>
#include <cmath>

namespace zendry {

namespace {

constexpr double kMinDpi = 10.0;
constexpr double kMaxDpi = 100000.0;

bool ValidDpi(double v) {
  return std::isfinite(v) && v >= kMinDpi && v <= kMaxDpi;
}

// T.88 7.4.8: width, height, resolutions in pixels per metre, flags,
// striping. The trouble, if any, goes to page->refused.
void ReadPageInformation(const uint8_t* p, size_t n, Jbig2PageEntry* page) {
  constexpr size_t kSize = 19;
  constexpr uint8_t kColourExtension = 0x80;
  if (n >= 8) {
    page->width = Jbig2Be32(p);
    page->height = Jbig2Be32(p + 4);
  }
  if (n < kSize) {
    page->refused = "the page information is too short";
    return;
  }
  // Unknown is 0; one known value stands for both axes.
  double x = Jbig2Be32(p + 8) * 0.0254, y = Jbig2Be32(p + 12) * 0.0254;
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
  const uint64_t area = uint64_t{Jbig2Be32(p)} * Jbig2Be32(p + 4);
  const unsigned flags = (p[kRegionInfo] << 8) | p[kRegionInfo + 1];
  size_t at = kRegionInfo + 2;
  if (flags & 1) at += 2;                         // SBHUFF: Huffman table selection
  if ((flags & 2) && !(flags & 0x8000)) at += 4;  // SBREFINE, SBRTEMPLATE 0: AT pixels
  if (n < at + 4) return true;
  const uint32_t instances = Jbig2Be32(p + at);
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
    if (s.type == kJbig2PageInformation) {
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
    // A region can trail an end of page that no page information opened.
    owner =
        (open || role == Jbig2PageTracker::kTrailing) && !pages.empty() ? &pages.back() : &upcoming;
    uint32_t missing = 0;
    if (MissingReference(bytes, s, known, &missing)) {
      trouble(Jbig2SegmentName(s.number) + " refers to " + Jbig2SegmentName(missing) +
                  ", which is not in the data",
              true);
    }
    std::string implausible;
    if (IsTextRegion(s.type) && !PlausibleTextRegion(bytes + s.data, s.data_size, &implausible)) {
      trouble(implausible);
    }
    if (s.type == kJbig2EndOfPage || role == Jbig2PageTracker::kTrailing) {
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
