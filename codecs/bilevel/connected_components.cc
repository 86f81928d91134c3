// Component extraction by scan-line flood fill. The fill keeps an explicit
// stack of row segments instead of recursing, so a page-sized shape (a
// frame, a table grid) costs heap memory in proportion to its runs, never
// call stack. Examining one column beyond each end of a parent segment is
// what makes the fill 8-connected.
//
// The runs a fill clears are exactly the component's pixels, so they are
// kept and painted into its bitmap once its box is known: no page-sized
// copy has to follow the fill. A shape of more runs than are kept (a
// dithered photo that is one component) is filled again in a crop of the
// page, which holds nothing else connected to it.
#include "codecs/bilevel/connected_components.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/fail.h"

namespace zendry {

namespace {

// Runs kept of one fill: 768 KiB, enough for every shape of text.
constexpr size_t kMaxKeptRuns = size_t{1} << 16;

// A growable array of plain items kept between fills, so that a page's
// fills allocate only when a component needs more than any before it.
template <class T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { std::free(items_); }

  // False when memory for one more item cannot be had.
  bool Push(const T& item) {
    if (size_ == capacity_ && !Grow()) return false;
    items_[size_++] = item;
    return true;
  }
  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }
  T Pop() { return items_[--size_]; }
  void Clear() { size_ = 0; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + size_; }

 private:
  bool Grow() {
    const size_t capacity = capacity_ ? capacity_ * 2 : 1024;
    void* items = std::realloc(items_, capacity * sizeof(T));
    if (!items) return false;
    items_ = static_cast<T*>(items);
    capacity_ = capacity;
    return true;
  }
  T* items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct Segment {
  int32_t xl, xr, y, dy;
};

// Pixels l .. r of row y.
struct Run {
  int32_t y, l, r;
};

// What one page's fills reuse. `runs` holds the last fill's runs unless
// `runs_dropped`.
struct FillScratch {
  Scratch<Segment> stack;
  Scratch<Run> runs;
  bool runs_dropped = false;
};

// Sets (or clears) pixels l .. r of a packed row of `stride` bytes. A run
// within eight bytes of the row, as nearly every run of text is, changes
// one word.
template <bool set>
inline void ChangeBits(uint8_t* row, int32_t stride, int32_t l, int32_t r) {
  const int32_t lb = l >> 3, rb = r >> 3;
  if (rb - lb < 8 && lb + 8 <= stride) {
    const int32_t last = (rb - lb) * 8 + (r & 7);  // r's bit from the word's top
    uint64_t mask = (~uint64_t{0} >> (l & 7)) & (~uint64_t{0} << (63 - last));
    if constexpr (std::endian::native == std::endian::little) mask = __builtin_bswap64(mask);
    uint64_t word;
    std::memcpy(&word, row + lb, 8);
    word = set ? word | mask : word & ~mask;
    std::memcpy(row + lb, &word, 8);
    return;
  }
  const auto left = static_cast<uint8_t>(0xFF >> (l & 7));
  const auto right = static_cast<uint8_t>(0xFF << (7 - (r & 7)));
  auto change = [](uint8_t* b, uint8_t m) { *b = set ? *b | m : *b & static_cast<uint8_t>(~m); };
  if (lb == rb) {
    change(row + lb, static_cast<uint8_t>(left & right));
    return;
  }
  change(row + lb, left);
  if (rb > lb + 1) std::memset(row + lb + 1, set ? 0xFF : 0, static_cast<size_t>(rb - lb - 1));
  change(row + rb, right);
}

// Row scans 57 to 64 pixels at a time. Bits past the width are pad bits (0,
// white) and bytes past the row read as white, so no scan needs the width
// except to clamp its answer.
class RowScanner {
 public:
  RowScanner(uint8_t* row, int32_t stride) : row_(row), stride_(stride) {}

  bool Black(int32_t x) const { return (row_[x >> 3] >> (7 - (x & 7))) & 1; }

  // The first white pixel at or after x (possibly in the padding).
  int32_t EndOfBlack(int32_t x) const {
    for (;;) {
      const int32_t offset = x & 7;
      const uint64_t white = ~(Load(x >> 3) << offset);
      const int32_t n = std::countl_zero(white);
      if (n < 64 - offset) return x + n;
      x += 64 - offset;
    }
  }

  // The first black pixel in [x, limit), or limit.
  int32_t NextBlack(int32_t x, int32_t limit) const {
    if (x >= limit) return x;
    while (x < limit) {
      const int32_t offset = x & 7;
      const uint64_t bits = Load(x >> 3) << offset;
      if (bits) {
        const int32_t found = x + std::countl_zero(bits);
        return found < limit ? found : limit;
      }
      x += 64 - offset;
    }
    return limit;
  }

  // The leftmost l such that pixels l .. x - 1 are all black (x when x - 1
  // is white or x is 0).
  int32_t StartOfBlack(int32_t x) const {
    while (x > 0) {
      const int32_t e = x - 1;
      // 64 bits ending with pixel e, shifted so that pixel e is bit 0.
      const int32_t first_byte = (e >> 3) - 7;
      const int32_t valid = 57 + (e & 7);
      const uint64_t bits = Load(first_byte) >> (7 - (e & 7));
      const int32_t n = std::countr_one(bits);
      if (n < valid) return x - n;
      x -= valid;
    }
    return 0;
  }

  // Clears pixels l .. r.
  void Clear(int32_t l, int32_t r) { ChangeBits<false>(row_, stride_, l, r); }

 private:
  // Big-endian 64 bits from byte index `byte`; bytes outside the row are 0.
  uint64_t Load(int32_t byte) const {
    uint64_t v = 0;
    if (byte >= 0 && byte + 8 <= stride_) {
      std::memcpy(&v, row_ + byte, 8);
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
      return v;
    }
    for (int32_t i = 0; i < 8; ++i) {
      const int32_t b = byte + i;
      v = (v << 8) | (b >= 0 && b < stride_ ? row_[b] : 0u);
    }
    return v;
  }

  uint8_t* row_;
  int32_t stride_;
};

// Clears in `fill` every pixel 8-connected to the black seed (sx, sy) and
// stores their inclusive bounding box in *box, and with `keep_runs` the
// runs cleared in scratch.runs. False only when the segment stack runs out
// of memory (the fill is then incomplete).
bool FillComponent(BiLevelBitmap& fill, int32_t sx, int32_t sy, bool keep_runs,
                   FillScratch& scratch, BitmapBox* box) {
  Scratch<Segment>& stack = scratch.stack;
  Scratch<Run>& runs = scratch.runs;
  runs.Clear();
  bool dropped = !keep_runs;
  const int32_t w = fill.Width();
  const int32_t h = fill.Height();
  uint8_t* const data = fill.Data();
  const int32_t stride = fill.Stride();
  bool ok = true;
  // A run not kept (too many, or no memory for it) only makes the caller
  // fill again: it never stops this fill.
  auto keep = [&](int32_t l, int32_t r, int32_t y) {
    if (dropped) return;
    if (runs.Size() == kMaxKeptRuns || !runs.Push({y, l, r})) dropped = true;
  };
  auto push = [&](int32_t xl, int32_t xr, int32_t y, int32_t dy) {
    const int32_t r = y + dy;
    if (r < 0 || r > h - 1 || xl > xr) return;
    if (!stack.Push({xl, xr, y, dy})) ok = false;
  };
  int32_t bx0 = sx, by0 = sy, bx1 = sx, by1 = sy;
  stack.Clear();
  push(sx, sx, sy, 1);
  push(sx, sx, sy + 1, -1);
  while (!stack.Empty() && ok) {
    const Segment seg = stack.Pop();
    const int32_t xl = seg.xl, xr = seg.xr, dy = seg.dy;
    const int32_t r = seg.y + dy;
    RowScanner row(data + static_cast<ptrdiff_t>(r) * stride, stride);
    int32_t x;
    int32_t l;
    if (xl - 1 >= 0 && row.Black(xl - 1)) {
      // The run reaches left past the parent: clear it, and look back at
      // the parent's row below it.
      l = row.StartOfBlack(xl);
      row.Clear(l, xl - 1);
      keep(l, xl - 1, r);
      push(l, xl - 1, r, -dy);
      x = xl;
    } else {
      x = row.NextBlack(xl, std::min(xr + 1, w));
      l = x;
    }
    for (;;) {
      const int32_t end = x < w ? std::min(row.EndOfBlack(x), w) : x;
      if (end > x) {
        row.Clear(x, end - 1);
        keep(x, end - 1, r);
      }
      x = end;
      if (l <= x - 1) {
        if (l < bx0) bx0 = l;
        if (x - 1 > bx1) bx1 = x - 1;
        if (r < by0) by0 = r;
        if (r > by1) by1 = r;
      }
      push(l, x - 1, r, dy);
      if (x - 1 >= xr + 1) push(xr + 1, x - 1, r, -dy);
      ++x;
      x = row.NextBlack(x, std::min(xr + 2, w));
      l = x;
      if (x > xr + 1 || x >= w) break;
    }
  }
  box->x0 = bx0;
  box->y0 = by0;
  box->x1 = bx1;
  box->y1 = by1;
  scratch.runs_dropped = dropped;
  return ok;
}

// The component of seed (sx, sy) (page coordinates) alone, in a bitmap of
// its box; none when memory runs out.
Ref<BiLevelBitmap> ComponentBitmap(const BiLevelBitmap& page, const BitmapBox& box, int32_t sx,
                                   int32_t sy, FillScratch& scratch) {
  const int32_t bw = box.x1 - box.x0 + 1;
  const int32_t bh = box.y1 - box.y0 + 1;
  if (!scratch.runs_dropped) {
    Ref<BiLevelBitmap> c = BiLevelBitmap::CreateCleared(bw, bh);
    if (!c) return {};
    for (const Run& run : scratch.runs) {
      ChangeBits<true>(c->Row(run.y - box.y0), c->Stride(), run.l - box.x0, run.r - box.x0);
    }
    return c;
  }
  // The crop holds the whole component and, of the other shapes, none that
  // connects to it inside the box; what a fill of it clears is the
  // component.
  Ref<BiLevelBitmap> c = Crop(page, box);
  if (!c) return {};
  Ref<BiLevelBitmap> rest = Copy(*c);
  if (!rest) return {};
  BitmapBox again;
  if (!FillComponent(*rest, sx - box.x0, sy - box.y0, false, scratch, &again)) return {};
  Blit(*c, *rest, 0, 0, bw, bh, 0, 0, CombineOp::kXor);
  return c;
}

}  // namespace

bool ExtractComponents(const BiLevelBitmap& page, int32_t largest_width, int32_t largest_height,
                       std::vector<Ref<ConnectedComponent>>* components, std::string* error) {
  if (!page.HasStorage()) return Fail(error, "the page bitmap has no storage");
  if (IsBlank(page)) return true;
  Ref<BiLevelBitmap> fill = Copy(page);
  if (!fill) return Fail(error, "out of memory for the component fill");
  FillScratch scratch;
  int32_t x = 0, y = 0;
  while (FindNextBlack(*fill, &x, &y)) {
    BitmapBox box;
    if (!FillComponent(*fill, x, y, true, scratch, &box)) {
      return Fail(error, "out of memory for the component fill");
    }
    if (box.x0 < 0 || box.y0 < 0 || box.x1 < 0 || box.y1 < 0) continue;
    const int32_t bw = box.x1 - box.x0 + 1;
    const int32_t bh = box.y1 - box.y0 + 1;
    if (bw < 2 || bh < 2 || bw > largest_width || bh > largest_height) continue;
    Ref<BiLevelBitmap> c = ComponentBitmap(page, box, x, y, scratch);
    if (!c) return Fail(error, "out of memory for a component");
    Ref<ConnectedComponent> component =
        MakeRef<ConnectedComponent>(std::move(c), box.x0, box.y0, box.x1, box.y1);
    if (!component) return Fail(error, "out of memory for a component");
    try {
      components->push_back(std::move(component));
    } catch (const std::bad_alloc&) {
      return Fail(error, "out of memory for the component list");
    }
  }
  return true;
}

}  // namespace zendry
