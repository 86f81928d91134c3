// Filling the masked pixels of a background. The cells follow the 8 × 8
// block grid of the image the JPEG encoder will see, so a block that holds
// some unmasked pixels gets its holes at its own mean: the block's energy
// stays in its DC term, and nothing light remains for the JPEG to ring into
// a dark photo. Blocks that are masked throughout (large solid areas) take
// the mean of their filled neighbours in breadth-first order, a smooth
// continuation of what surrounds them.
//
// Only cells that hold masked pixels are visited beyond one scan of the
// mask, a cell row of eight pixels at a time: a text page with a
// background pays little.
#include "app/background_fill.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zendry {
namespace {

constexpr int kCell = 8;

// Eight bytes a cell, an eighth of a byte a pixel: the table stays small
// beside the page it fills. A cell's sums hold at most 64 × 255.
struct Cell {
  uint16_t sum[3];
  uint8_t known;  // unmasked pixels summed; the mean is sum / known
  uint8_t flags;  // kMasked, and the state of a cell masked throughout
};

enum : uint8_t {
  kMasked = 1,   // holds masked pixels
  kQueued = 2,   // masked throughout, waiting for its mean
  kFilling = 4,  // given its mean in the step under way: lends only from the next step on
  kFilled = 8,   // given its mean in an earlier step
};

// Eight mask pixels from bit `bit` of a row on, the first in bit 7; the
// mask's spare byte at the end of each row keeps the second byte inside it.
inline uint32_t EightBits(const uint8_t* row, int64_t bit) {
  const uint8_t* p = row + (bit >> 3);
  const uint32_t two = uint32_t{p[0]} << 8 | p[1];
  return (two >> (8 - (bit & 7))) & 0xFFu;
}

// The bits of the first n (1 to 8) pixels.
inline uint32_t FirstBits(int32_t n) {
  return (0xFF00u >> n) & 0xFFu;
}

struct FreeMemory {
  void operator()(void* p) const { std::free(p); }
};

class Filler {
 public:
  // The mask's pixel (x0, y0) lies under the background's first pixel.
  Filler(PageImage* bg, const PackedMask& mask, int32_t x0, int32_t y0, int bpp)
      : bg_(bg), mask_(mask), x0_(x0), y0_(y0), bpp_(bpp), channels_(bpp == 1 ? 1 : 3) {
    cols_ = (bg->Width() + kCell - 1) / kCell;
    rows_ = (bg->Height() + kCell - 1) / kCell;
  }

  bool Run() {
    const size_t count = static_cast<size_t>(cols_) * static_cast<size_t>(rows_);
    // calloc: cells far from any ink are never touched.
    cells_.reset(static_cast<Cell*>(std::calloc(count, sizeof(Cell))));
    if (!cells_) return false;
    if (!MarkMaskedCells()) return true;
    const size_t solid = SumMaskedCells();
    if (solid > 0) {
      queue_.reset(static_cast<int32_t*>(std::malloc(solid * sizeof(int32_t))));
      if (!queue_) return false;
      Propagate();
    }
    Paint();
    return true;
  }

 private:
  int32_t CellWidth(int32_t cx) const { return std::min(kCell, bg_->Width() - cx * kCell); }
  int32_t CellHeight(int32_t cy) const { return std::min(kCell, bg_->Height() - cy * kCell); }
  // The mask pixels under the background's cell column cx in row y.
  uint32_t CellBits(int32_t cx, int32_t y) const {
    return EightBits(mask_.Row(y0_ + y), int64_t{x0_} + cx * kCell) & FirstBits(CellWidth(cx));
  }

  // False when nothing is masked at all.
  bool MarkMaskedCells() {
    bool any = false;
    for (int32_t y = 0; y < bg_->Height(); ++y) {
      Cell* row = &cells_.get()[static_cast<size_t>(y / kCell) * cols_];
      for (int32_t cx = 0; cx < cols_; ++cx) {
        if (!(row[cx].flags & kMasked) && CellBits(cx, y) != 0) {
          row[cx].flags |= kMasked;
          any = true;
        }
      }
    }
    return any;
  }

  // Sums the unmasked pixels of cell (cx, cy).
  void Sum(int32_t cx, int32_t cy, Cell* cell) {
    const int32_t x0 = cx * kCell;
    const int32_t w = CellWidth(cx);
    uint32_t sum[3] = {0, 0, 0};
    uint32_t known = 0;
    for (int32_t y = cy * kCell, end = y + CellHeight(cy); y < end; ++y) {
      const uint32_t m = CellBits(cx, y);
      const uint8_t* p = bg_->Row(y) + static_cast<ptrdiff_t>(x0) * bpp_;
      for (int32_t x = 0; x < w; ++x, p += bpp_) {
        if (m & (0x80u >> x)) continue;
        for (int c = 0; c < channels_; ++c) sum[c] += p[c];
        ++known;
      }
    }
    for (int c = 0; c < 3; ++c) cell->sum[c] = static_cast<uint16_t>(sum[c]);
    cell->known = static_cast<uint8_t>(known);
  }

  // The cells masked throughout, counted.
  size_t SumMaskedCells() {
    size_t solid = 0;
    for (int32_t cy = 0; cy < rows_; ++cy) {
      for (int32_t cx = 0; cx < cols_; ++cx) {
        Cell& cell = At(cx, cy);
        if (!(cell.flags & kMasked)) continue;
        Sum(cx, cy, &cell);
        solid += cell.known == 0;
      }
    }
    return solid;
  }

  Cell& At(int32_t cx, int32_t cy) { return cells_.get()[static_cast<size_t>(cy) * cols_ + cx]; }

  // A neighbour that can lend its mean: one with pixels of its own (summed
  // now if it had no masked pixel), or one filled in an earlier step. Cells
  // filled in the same step do not lend to each other, so the fill does not
  // depend on the order of the scan.
  bool Lends(int32_t cx, int32_t cy) {
    if (cx < 0 || cy < 0 || cx >= cols_ || cy >= rows_) return false;
    Cell& cell = At(cx, cy);
    if (!(cell.flags & kMasked) && cell.known == 0) Sum(cx, cy, &cell);
    return cell.known != 0 || (cell.flags & kFilled);
  }

  static bool Solid(const Cell& cell) { return (cell.flags & kMasked) && cell.known == 0; }

  // Cells masked throughout, nearest first, one step of distance at a time:
  // each takes the mean of the means of its nearer neighbours.
  void Propagate() {
    size_t head = 0, tail = 0;
    for (int32_t cy = 0; cy < rows_; ++cy) {
      for (int32_t cx = 0; cx < cols_; ++cx) {
        Cell& cell = At(cx, cy);
        if (!Solid(cell)) continue;
        if (Lends(cx - 1, cy) || Lends(cx + 1, cy) || Lends(cx, cy - 1) || Lends(cx, cy + 1)) {
          cell.flags |= kQueued;
          queue_.get()[tail++] = cy * cols_ + cx;
        }
      }
    }
    static constexpr int kDx[4] = {-1, 1, 0, 0};
    static constexpr int kDy[4] = {0, 0, -1, 1};
    while (head < tail) {
      const size_t step_end = tail;
      for (size_t i = head; i < step_end; ++i) {
        const int32_t index = queue_.get()[i];
        const int32_t cx = index % cols_, cy = index / cols_;
        uint32_t sum[3] = {0, 0, 0};
        uint32_t lenders = 0;
        for (int d = 0; d < 4; ++d) {
          const int32_t nx = cx + kDx[d], ny = cy + kDy[d];
          if (!Lends(nx, ny)) continue;
          const Cell& n = At(nx, ny);
          for (int c = 0; c < channels_; ++c) sum[c] += Mean(n, c);
          ++lenders;
        }
        Cell& cell = At(cx, cy);
        if (lenders == 0) continue;  // cannot happen: a nearer cell queued this one
        for (int c = 0; c < channels_; ++c) {
          cell.sum[c] = static_cast<uint16_t>((sum[c] + lenders / 2) / lenders);
        }
        cell.flags |= kFilling;
        for (int d = 0; d < 4; ++d) {
          const int32_t nx = cx + kDx[d], ny = cy + kDy[d];
          if (nx < 0 || ny < 0 || nx >= cols_ || ny >= rows_) continue;
          Cell& n = At(nx, ny);
          if (Solid(n) && !(n.flags & kQueued)) {
            n.flags |= kQueued;
            queue_.get()[tail++] = ny * cols_ + nx;
          }
        }
      }
      // The step is done: its cells lend from the next one on.
      for (size_t i = head; i < step_end; ++i) {
        Cell& cell = cells_.get()[queue_.get()[i]];
        if (cell.flags & kFilling) cell.flags = static_cast<uint8_t>(cell.flags | kFilled);
      }
      head = step_end;
    }
  }

  // A filled cell's colour; a cell filled by propagation holds it in sum.
  static uint8_t Mean(const Cell& cell, int c) {
    if (cell.known == 0) return static_cast<uint8_t>(cell.sum[c]);
    return static_cast<uint8_t>((cell.sum[c] + cell.known / 2u) / cell.known);
  }

  void Paint() {
    for (int32_t cy = 0; cy < rows_; ++cy) {
      for (int32_t cx = 0; cx < cols_; ++cx) {
        const Cell& cell = At(cx, cy);
        // A cell no filled cell reaches (the whole image masked) stays white.
        if (!(cell.flags & kMasked) || (cell.known == 0 && !(cell.flags & kFilled))) continue;
        uint8_t colour[3] = {255, 255, 255};
        for (int c = 0; c < channels_; ++c) colour[c] = Mean(cell, c);
        const int32_t x0 = cx * kCell;
        const int32_t w = CellWidth(cx);
        for (int32_t y = cy * kCell, end = y + CellHeight(cy); y < end; ++y) {
          const uint32_t m = CellBits(cx, y);
          uint8_t* p = bg_->Row(y) + static_cast<ptrdiff_t>(x0) * bpp_;
          for (int32_t x = 0; x < w; ++x, p += bpp_) {
            if (m & (0x80u >> x)) std::memcpy(p, colour, static_cast<size_t>(channels_));
          }
        }
      }
    }
  }

  PageImage* bg_;
  const PackedMask& mask_;
  int32_t x0_, y0_;
  int bpp_;
  int channels_;
  int32_t cols_ = 0, rows_ = 0;
  std::unique_ptr<Cell, FreeMemory> cells_;
  std::unique_ptr<int32_t, FreeMemory> queue_;
};

}  // namespace

bool FillUnderMask(PageImage* background, const PackedMask& mask, const PixelBox& box) {
  const PageKind kind = background->Kind();
  const int bpp = BytesPerPixel(kind);
  if ((kind != kKindBgrx && kind != kKindBgr && kind != kKindGrey) || !background->Pixels() ||
      mask.Empty() || mask.Flags() != background->Flags()) {
    return false;
  }
  const int32_t w = background->Width(), h = background->Height();
  const int32_t mw = mask.Width(), mh = mask.Height();
  if (w <= 0 || h <= 0 || box.x1 - box.x0 != w || box.y1 - box.y0 != h || box.x0 < 0 ||
      box.y0 < 0 || box.x1 > mw || box.y1 > mh ||
      int64_t{background->Stride()} < int64_t{w} * bpp) {
    return false;
  }
  // The box is in picture order; the pixels of both images in storage order.
  const int32_t sx = (mask.Flags() & kRightToLeft) ? mw - box.x1 : box.x0;
  const int32_t sy = (mask.Flags() & kBottomUp) ? mh - box.y1 : box.y0;
  return Filler(background, mask, sx, sy, bpp).Run();
}

}  // namespace zendry
