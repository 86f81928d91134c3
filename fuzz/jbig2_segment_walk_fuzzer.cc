// Feeds one input to the JBIG2 segment walk, as an embedded stream and as a
// file, and to the stream index built on it. Every span the walk gives must
// lie inside the bytes, the walk must move forward, and a walk resumed at a
// position it reported must see the same segments from there: the page
// decoder resumes walks at the positions the index keeps.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sources/jbig2/jbig2_segment_walk.h"
#include "sources/jbig2/jbig2_stream_index.h"

namespace {

// Resumed walks compared per input; each costs a walk to the end.
constexpr size_t kMaxResumes = 8;

bool Inside(size_t at, size_t n, size_t size) {
  return at <= size && n <= size - at;
}

bool Same(const zendry::Jbig2SegmentSpan& a, const zendry::Jbig2SegmentSpan& b) {
  return a.header == b.header && a.header_size == b.header_size && a.data == b.data &&
         a.data_size == b.data_size && a.refs == b.refs && a.ref_count == b.ref_count &&
         a.ref_size == b.ref_size && a.number == b.number && a.page == b.page && a.type == b.type;
}

void Walk(const uint8_t* data, size_t size, bool embedded) {
  struct Step {
    zendry::Jbig2WalkPosition before;
    zendry::Jbig2SegmentSpan span;
  };
  std::vector<Step> steps;
  zendry::Jbig2SegmentWalk walk(data, size, embedded);
  zendry::Jbig2PageTracker tracker;
  for (;;) {
    Step step;
    step.before = walk.Position();
    if (!walk.Next(&step.span)) break;
    const zendry::Jbig2SegmentSpan& s = step.span;
    if (!Inside(s.header, s.header_size, size) || !Inside(s.data, s.data_size, size)) {
      __builtin_trap();
    }
    if (s.refs < s.header ||
        !Inside(s.refs, uint64_t{s.ref_count} * s.ref_size, s.header + s.header_size)) {
      __builtin_trap();
    }
    if (s.ref_size != 1 && s.ref_size != 2 && s.ref_size != 4) __builtin_trap();
    // Each header starts past the one before: the walk always ends.
    if (!steps.empty() && s.header <= steps.back().span.header) __builtin_trap();
    tracker.Take(s);
    steps.push_back(step);
  }
  if (steps.empty()) return;
  const size_t stride = steps.size() / kMaxResumes + 1;
  for (size_t k = 0; k < steps.size(); k += stride) {
    zendry::Jbig2SegmentWalk resumed(data, size, embedded, steps[k].before);
    zendry::Jbig2SegmentSpan s;
    for (size_t j = k; j < steps.size(); ++j) {
      if (!resumed.Next(&s) || !Same(s, steps[j].span)) __builtin_trap();
    }
    if (resumed.Next(&s)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool embedded : {true, false}) {
    Walk(data, size, embedded);
    const zendry::Jbig2StreamIndex index =
        zendry::IndexJbig2Stream(data, size, embedded, nullptr, 0);
    if (index.pages.empty() && index.refused.empty()) __builtin_trap();  // says why
    for (const zendry::Jbig2PageEntry& page : index.pages) {
      if (page.start.header > size || page.start.data > size) __builtin_trap();
    }
  }
  return 0;
}
