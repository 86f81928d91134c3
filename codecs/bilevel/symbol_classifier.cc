// Candidates carry a `below` count per row so that Match can stop as soon as
// the rows left cannot reach the threshold: a mismatch is usually settled in
// the first few rows, a match as soon as enough pixels have met. Both exits
// give exactly the answer of counting the whole overlap.
#include "codecs/bilevel/symbol_classifier.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "codecs/bilevel/detail/row_bits.h"
#include "common/fail.h"

namespace zendry {
namespace {

using detail::Popcount64;
using detail::RowBits64;
using detail::RowWord;

struct ByteTables {
  uint8_t bits[256];
  uint8_t position_sum[256];  // sum of set bits' positions, 0 = most significant
};

constexpr ByteTables MakeByteTables() {
  ByteTables t{};
  for (int v = 0; v < 256; ++v) {
    int n = 0, s = 0;
    for (int b = 0; b < 8; ++b) {
      if (v & (0x80 >> b)) {
        ++n;
        s += b;
      }
    }
    t.bits[v] = static_cast<uint8_t>(n);
    t.position_sum[v] = static_cast<uint8_t>(s);
  }
  return t;
}

constexpr ByteTables kTables = MakeByteTables();

struct Placement {
  int32_t dx = 0, dy = 0;  // the representative's top-left in the candidate's frame
  int64_t differing = 0;
};

// The 25 size offsets, exact size first, then by growing distance.
constexpr int8_t kSizeOffsets[25][2] = {
    {0, 0},  {0, 1},  {-1, 0},  {0, -1},  {1, 0},   {-1, 1}, {1, 1},  {-1, -1}, {1, -1},
    {0, -2}, {2, 0},  {0, 2},   {-2, 0},  {-1, -2}, {1, -2}, {2, -1}, {2, 1},   {1, 2},
    {-1, 2}, {-2, 1}, {-2, -1}, {-2, -2}, {2, -2},  {2, 2},  {-2, 2},
};

double Clamp01(double v) {
  if (std::isnan(v) || v >= 1.0) return 1.0;
  if (v <= 0.0) return 0.0;
  return v;
}

uint64_t SizeKey(int32_t w, int32_t h) {
  return (uint64_t{static_cast<uint32_t>(w)} << 32) | static_cast<uint32_t>(h);
}

// Black pixels of row a (bytes k_lo .. k_hi) that meet black pixels of row
// b placed dx pixels right of it.
inline int64_t RowOverlap(const uint8_t* ra, int32_t a_stride, const uint8_t* a_end,
                          const uint8_t* rb, int32_t b_stride, const uint8_t* b_end, int32_t k_lo,
                          int32_t k_hi, int32_t dx) {
  int64_t n = 0;
  for (int32_t k = k_lo; k <= k_hi; k += 8) {
    const uint64_t va = RowWord(ra, a_stride, a_end, k);
    if (va) n += Popcount64(va & RowBits64(rb, b_stride, b_end, 8 * k - dx));
  }
  return n;
}

inline const uint8_t* StorageEnd(const uint8_t* data, int32_t stride, int32_t height) {
  return data + static_cast<ptrdiff_t>(stride) * height;
}

// static_cast<int32_t>(std::round(x)) for the small differences of
// centroids, without the library call: halves go away from zero, and the
// fraction x minus its truncation is exact.
inline int32_t RoundToInt(double x) {
  int64_t i = static_cast<int64_t>(x);
  const double fraction = x - static_cast<double>(i);
  if (fraction >= 0.5) {
    ++i;
  } else if (fraction <= -0.5) {
    --i;
  }
  return static_cast<int32_t>(i);
}

// Makes room for one more element, growing geometrically, so that the
// push_back that follows cannot throw.
template <class T>
void ReserveOneMore(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(v.capacity() < 8 ? 8 : v.capacity() * 2);
}

uint64_t BitmapHash(const BiLevelBitmap& b) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(static_cast<uint32_t>(b.Width()));
  mix(static_cast<uint32_t>(b.Height()));
  const size_t bytes = static_cast<size_t>(b.Stride()) * static_cast<size_t>(b.Height());
  for (size_t i = 0; i < bytes; ++i) mix(b.Data()[i]);
  return h;
}

// Black-white transitions along the rows and down the columns, white
// outside: what a generic region pays for, so the cost of a new symbol.
int64_t CountEdges(const BiLevelBitmap& b) {
  int64_t n = 0;
  const int32_t stride = b.Stride();
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Row(y);
    const uint8_t* up = y > 0 ? b.Row(y - 1) : nullptr;
    uint32_t carry = 0;  // the pixel left of this byte
    for (int32_t k = 0; k < stride; ++k) {
      const uint32_t v = row[k];
      n += kTables.bits[(v ^ ((v >> 1) | (carry << 7))) & 0xFF];
      if (up) n += kTables.bits[v ^ up[k]];
      carry = v & 1;
    }
    n += carry;
  }
  const uint8_t* last = b.Row(b.Height() - 1);
  for (int32_t k = 0; k < stride; ++k) n += kTables.bits[last[k]];
  for (int32_t k = 0; k < stride; ++k) n += kTables.bits[b.Row(0)[k]];
  return n;
}

}  // namespace

Ref<SymbolCandidate> SymbolCandidate::Make(const ConnectedComponent& component) {
  if (!component.bitmap || !component.bitmap->HasStorage()) return nullptr;
  Ref<SymbolCandidate> c = Ref<SymbolCandidate>::Adopt(new (std::nothrow) SymbolCandidate);
  if (!c) return nullptr;
  c->bitmap = component.bitmap;
  c->x0 = component.x0;
  c->y0 = component.y0;
  c->x1 = component.x1;
  c->y1 = component.y1;
  c->padded = Pad(*c->bitmap, kMargin, kMargin, kMargin, kMargin);
  if (!c->padded) return nullptr;
  const BiLevelBitmap& p = *c->padded;
  const int32_t rows = p.Height();
  c->below.assign(static_cast<size_t>(rows), 0);
  int64_t count = 0, sum_x = 0, sum_y = 0;
  const int32_t stride = p.Stride();
  for (int32_t y = rows - 1 - kMargin; y >= kMargin; --y) {
    c->below[static_cast<size_t>(y)] = static_cast<int32_t>(count);
    const uint8_t* row = p.Row(y);
    int64_t row_count = 0;
    for (int32_t k = 0; k < stride; ++k) {
      const uint8_t v = row[k];
      if (!v) continue;
      row_count += kTables.bits[v];
      sum_x += int64_t{kTables.bits[v]} * 8 * k + kTables.position_sum[v];
    }
    count += row_count;
    sum_y += row_count * y;
  }
  for (int32_t y = 0; y < kMargin && y < rows; ++y) {
    c->below[static_cast<size_t>(y)] = static_cast<int32_t>(count);
  }
  if (count == 0) return nullptr;
  c->count = static_cast<int32_t>(count);
  c->cx = static_cast<double>(sum_x) / static_cast<double>(count);
  c->cy = static_cast<double>(sum_y) / static_cast<double>(count);
  // Neither needs a class, so both are paid where candidates are made (on
  // the page threads), not in the classification that runs in page order.
  c->hash = BitmapHash(*c->bitmap);
  c->edges = CountEdges(*c->bitmap);
  return c;
}

double ClassMatchThreshold(double match_threshold, double match_weight, int32_t pixels, int32_t w,
                           int32_t h) {
  if (match_weight <= 0) return match_threshold;
  return match_threshold + (1.0 - match_threshold) * match_weight * static_cast<double>(pixels) /
                               (static_cast<double>(w) * static_cast<double>(h));
}

namespace {

// What Match reads of one side.
struct MatchView {
  const uint8_t* data;
  int32_t stride, width, height;
  double cx, cy;
  int32_t count;
  const int32_t* below;  // per row: black pixels strictly below it
};

MatchView ViewOf(const SymbolCandidate& c) {
  const BiLevelBitmap& p = *c.padded;
  return {p.Data(), p.Stride(), p.Width(), p.Height(), c.cx, c.cy, c.count, c.below.data()};
}

bool MatchViews(const MatchView& a, const MatchView& b, double threshold) {
  const int32_t dx = RoundToInt(a.cx - b.cx);
  const int32_t dy = RoundToInt(a.cy - b.cy);
  const double need =
      std::ceil(std::sqrt(static_cast<double>(a.count) * static_cast<double>(b.count) * threshold));
  const int64_t t = static_cast<int64_t>(need);

  const int32_t y_lo = std::max(dy, 0);
  const int32_t y_hi = std::min(b.height + dy, a.height);
  const int32_t x_lo = std::max(dx, 0);
  const int32_t x_hi = std::min(b.width + dx, a.width);
  if (y_lo >= y_hi || x_lo >= x_hi) return false;

  // A's pixels outside the column overlap meet B's white surroundings, so
  // whole A bytes can be counted; B reads as white beyond its own edges.
  const int32_t k_lo = x_lo >> 3;
  const int32_t k_hi = (x_hi - 1) >> 3;
  // What can still meet below a row is bounded by both sides' pixels left
  // inside the overlap.
  const int32_t below_end = a.below[y_hi - 1];
  const int32_t b_below_end = b.below[y_hi - 1 - dy];
  const uint8_t* a_end = StorageEnd(a.data, a.stride, a.height);
  const uint8_t* b_end = StorageEnd(b.data, b.stride, b.height);
  int64_t count = 0;
  for (int32_t y = y_lo; y < y_hi; ++y) {
    const uint8_t* ra = a.data + static_cast<ptrdiff_t>(y) * a.stride;
    const uint8_t* rb = b.data + static_cast<ptrdiff_t>(y - dy) * b.stride;
    count += RowOverlap(ra, a.stride, a_end, rb, b.stride, b_end, k_lo, k_hi, dx);
    if (count >= t) return true;
    const int32_t left = std::min(a.below[y] - below_end, b.below[y - dy] - b_below_end);
    if (count + left < t) return false;
  }
  return false;
}

}  // namespace

namespace {

// CountDifferingPixels that may stop early once the rows left cannot bring
// the count below `bound`, with a value at least `bound`; `a_below` and
// `b_below` give per row the black pixels strictly below it (null: count
// everything).
int64_t CountDiffering(const BiLevelBitmap& a, int32_t a_count, const int32_t* a_below,
                       const BiLevelBitmap& b, int32_t b_count, const int32_t* b_below, int32_t dx,
                       int32_t dy, int64_t bound) {
  int64_t overlap = 0;
  const int64_t total = int64_t{a_count} + b_count;
  const int32_t y_lo = std::max(dy, 0);
  const int32_t y_hi = std::min(b.Height() + dy, a.Height());
  const uint8_t* a_end = StorageEnd(a.Data(), a.Stride(), a.Height());
  const uint8_t* b_end = StorageEnd(b.Data(), b.Stride(), b.Height());
  for (int32_t y = y_lo; y < y_hi; ++y) {
    overlap += RowOverlap(a.Row(y), a.Stride(), a_end, b.Row(y - dy), b.Stride(), b_end, 0,
                          a.Stride() - 1, dx);
    if (a_below) {
      const int64_t lowest = total - 2 * (overlap + std::min(a_below[y], b_below[y - dy]));
      if (lowest >= bound) return lowest;
    }
  }
  return total - 2 * overlap;
}

}  // namespace

int64_t CountDifferingPixels(const BiLevelBitmap& a, int32_t a_count, const BiLevelBitmap& b,
                             int32_t b_count, int32_t dx, int32_t dy) {
  return CountDiffering(a, a_count, nullptr, b, b_count, nullptr, dx, dy, INT64_MAX);
}

bool Match(const SymbolCandidate& a, const SymbolCandidate& b, double threshold) {
  return MatchViews(ViewOf(a), ViewOf(b), threshold);
}

namespace {

// The representative's top-left in the candidate's frame where the two
// differ least: the centroid alignment first, then its eight neighbours.
// A placement that cannot come below `bound` (the best of the classes
// tried before) is not counted to the end: it could not be chosen, and the
// value returned for it is then at least `bound` too.
Placement BestPlacement(const SymbolCandidate& c, const SymbolCandidate& rep, int64_t bound) {
  const int32_t cx = RoundToInt(c.cx - rep.cx);
  const int32_t cy = RoundToInt(c.cy - rep.cy);
  const int32_t* c_below = c.below.data() + SymbolCandidate::kMargin;
  const int32_t* rep_below = rep.below.data() + SymbolCandidate::kMargin;
  auto count = [&](int32_t dx, int32_t dy, int64_t limit) {
    return CountDiffering(*c.bitmap, c.count, c_below, *rep.bitmap, rep.count, rep_below, dx, dy,
                          limit);
  };
  Placement best{cx, cy, count(cx, cy, bound)};
  for (int32_t oy = -1; oy <= 1 && best.differing; ++oy) {
    for (int32_t ox = -1; ox <= 1; ++ox) {
      if (!ox && !oy) continue;
      const int64_t d = count(cx + ox, cy + oy, std::min(best.differing, bound));
      if (d < best.differing) best = {cx + ox, cy + oy, d};
    }
  }
  return best;
}

}  // namespace

SymbolClassifier::SymbolClassifier(double match_threshold, double match_weight)
    : match_threshold_(Clamp01(match_threshold)), match_weight_(Clamp01(match_weight)) {}

bool SymbolClassifier::ClassSize(int32_t index, int32_t* width, int32_t* height) const {
  const SymbolCandidate* c = Representative(index);
  if (!c) return false;
  *width = c->Width();
  *height = c->Height();
  return true;
}

Ref<BiLevelBitmap> SymbolClassifier::ClassBitmap(int32_t index) const {
  const SymbolCandidate* c = Representative(index);
  return c ? c->bitmap : nullptr;
}

const SymbolCandidate* SymbolClassifier::Representative(int32_t index) const {
  if (index < 0 || index >= ClassCount()) return nullptr;
  return classes_[static_cast<size_t>(index)].get();
}

void SymbolClassifier::Reset() {
  classes_.clear();
  by_size_.clear();
  exact_.clear();
  tentative_.clear();
  unshared_ = 0;
}

bool SymbolClassifier::Refinement(int32_t index, int32_t* parent, int32_t* dx, int32_t* dy) const {
  if (index < 0 || static_cast<size_t>(index) >= tentative_.size()) return false;
  const Tentative& t = tentative_[static_cast<size_t>(index)];
  if (t.parent < 0 || t.promoted) return false;
  *parent = t.parent;
  *dx = t.dx;
  *dy = t.dy;
  return true;
}

int32_t SymbolClassifier::FindSame(uint64_t hash, const BiLevelBitmap& bitmap) const {
  const size_t bytes = static_cast<size_t>(bitmap.Stride()) * static_cast<size_t>(bitmap.Height());
  auto range = exact_.equal_range(hash);
  for (auto it = range.first; it != range.second; ++it) {
    const BiLevelBitmap& b = *classes_[static_cast<size_t>(it->second)]->bitmap;
    if (b.Width() == bitmap.Width() && b.Height() == bitmap.Height() &&
        std::memcmp(b.Data(), bitmap.Data(), bytes) == 0) {
      return it->second;
    }
  }
  return -1;
}

void SymbolClassifier::AddTentativeClass(Ref<SymbolCandidate> c, int32_t parent, int32_t dx,
                                         int32_t dy, uint64_t hash) {
  // Room for every push first: a failure leaves no class half added.
  ReserveOneMore(tentative_);
  ReserveOneMore(classes_);
  exact_.emplace(hash, ClassCount());
  tentative_.push_back(Tentative{parent, dx, dy, false});
  ++unshared_;
  classes_.push_back(std::move(c));
}

bool SymbolClassifier::Classify(const std::vector<Ref<ConnectedComponent>>& components,
                                std::vector<SymbolInstance>* instances, std::string* error) {
  try {
    for (const Ref<ConnectedComponent>& component : components) {
      if (!component) continue;
      ReserveOneMore(*instances);
      // A candidate that cannot be prepared gets no instance: its pixels
      // stay in the page and so reach the residual.
      if (Ref<SymbolCandidate> c = SymbolCandidate::Make(*component)) {
        ClassifyOne(std::move(c), instances);
      }
    }
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory for the symbol classes");
  }
  return true;
}

bool SymbolClassifier::ClassifyCandidates(std::vector<Ref<SymbolCandidate>> candidates,
                                          std::vector<SymbolInstance>* instances,
                                          std::string* error) {
  try {
    if (spent_) ReserveOneMore(*spent_);
    for (Ref<SymbolCandidate>& c : candidates) {
      if (!c) continue;
      ReserveOneMore(*instances);
      // With a spent list each candidate stays in the list, which goes there whole.
      ClassifyOne(spent_ ? Ref<SymbolCandidate>(c) : std::move(c), instances);
    }
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory for the symbol classes");
  }
  if (spent_) spent_->push_back(std::move(candidates));
  return true;
}

// Every allocation comes before the first change of state (room in the
// lists, the hash entry; the caller reserved the instance), so an
// allocation failure leaves the classes as they were before this candidate.
void SymbolClassifier::ClassifyOne(Ref<SymbolCandidate> c, std::vector<SymbolInstance>* instances) {
  const int32_t w = c->Width(), h = c->Height();
  // Exact: a shape seen before, founding or tentative, is that class as it is.
  uint64_t hash = 0;
  if (Exact()) {
    hash = c->hash;
    const int32_t same = FindSame(hash, *c->bitmap);
    if (same >= 0) {
      Tentative& t = tentative_[static_cast<size_t>(same)];
      if (t.parent >= 0 && !t.promoted) --unshared_;
      t.promoted = true;
      SymbolInstance instance;
      instance.class_index = same;
      instance.bitmap = c->bitmap;
      instance.x = instance.x0 = c->x0;
      instance.y = instance.y0 = c->y0;
      instances->push_back(std::move(instance));
      return;
    }
  }
  int32_t found = -1;
  Placement best;
  for (const auto& offset : kSizeOffsets) {
    const int32_t cw = w + offset[0], ch = h + offset[1];
    if (cw < 1 || ch < 1) continue;
    auto list = by_size_.find(SizeKey(cw, ch));
    if (list == by_size_.end()) continue;
    // A match needs min(Na, Nb) >= ceil(sqrt(Na × Nb × threshold)), and
    // every threshold is at least the match threshold T: so Nb lies in [Na × T, Na / T].
    // Those classes are then tried in index order, as the search asks.
    const std::vector<ClassKey>& keys = list->second;
    auto it = keys.begin();
    int64_t hi = INT64_MAX;
    if (match_threshold_ > 0) {
      const auto lo = static_cast<int32_t>(std::floor(c->count * match_threshold_)) - 1;
      hi = static_cast<int64_t>(std::ceil(c->count / match_threshold_)) + 1;
      it = std::lower_bound(keys.begin(), keys.end(), lo,
                            [](const ClassKey& k, int32_t n) { return k.count < n; });
    }
    tried_.clear();
    for (; it != keys.end() && it->count <= hi; ++it) {
      const double need = std::ceil(std::sqrt(static_cast<double>(c->count) *
                                              static_cast<double>(it->count) * it->threshold));
      if (static_cast<double>(std::min(c->count, it->count)) >= need) tried_.push_back(*it);
    }
    std::sort(tried_.begin(), tried_.end(),
              [](const ClassKey& a, const ClassKey& b) { return a.index < b.index; });
    const MatchView view = ViewOf(*c);
    for (const ClassKey& key : tried_) {
      const MatchView rep{key.data, key.stride, key.width, key.height,
                          key.cx,   key.cy,     key.count, key.below};
      if (!MatchViews(view, rep, key.threshold)) continue;
      if (!Exact()) {
        found = key.index;
        break;
      }
      const Placement p = BestPlacement(*c, *classes_[static_cast<size_t>(key.index)],
                                        found < 0 ? INT64_MAX : best.differing);
      if (found < 0 || p.differing < best.differing) {
        found = key.index;
        best = p;
      }
    }
    if (found >= 0) break;
  }
  SymbolInstance instance;
  instance.bitmap = c->bitmap;
  instance.x0 = c->x0;
  instance.y0 = c->y0;
  if (found >= 0 && Exact()) {
    // Refining costs about the differing pixels, a new symbol about its
    // edges; a refined shape is a tentative class, so that its later
    // copies need no refinement of their own.
    if (best.differing > refine_limit_ * c->edges) {
      found = -1;
    } else {
      instance.class_index = ClassCount();
      instance.x = c->x0;
      instance.y = c->y0;
      AddTentativeClass(std::move(c), found, best.dx, best.dy, hash);
      instances->push_back(std::move(instance));
      return;
    }
  }
  if (found >= 0) {
    const SymbolCandidate& rep = *classes_[static_cast<size_t>(found)];
    instance.class_index = found;
    instance.x = c->x0 + RoundToInt(c->cx - rep.cx);
    instance.y = c->y0 + RoundToInt(c->cy - rep.cy);
  } else {
    instance.class_index = ClassCount();
    instance.x = c->x0;
    instance.y = c->y0;
    std::vector<ClassKey>& keys = by_size_[SizeKey(w, h)];
    ReserveOneMore(keys);
    ReserveOneMore(classes_);
    if (Exact()) ReserveOneMore(tentative_);
    const BiLevelBitmap& p = *c->padded;
    const ClassKey key{instance.class_index,
                       c->count,
                       ClassMatchThreshold(match_threshold_, match_weight_, c->count, w, h),
                       c->cx,
                       c->cy,
                       p.Data(),
                       p.Stride(),
                       p.Width(),
                       p.Height(),
                       c->below.data()};
    // The hash entry is the last allocation; nothing below throws.
    if (Exact()) exact_.emplace(hash, instance.class_index);
    // Indices only grow, so the new class goes after every equal count.
    keys.insert(std::upper_bound(keys.begin(), keys.end(), key.count,
                                 [](int32_t n, const ClassKey& k) { return n < k.count; }),
                key);
    if (Exact()) tentative_.push_back(Tentative{});
    classes_.push_back(std::move(c));
  }
  instances->push_back(std::move(instance));
}

}  // namespace zendry
