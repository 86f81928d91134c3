// Filling the masked pixels of a background. The cells follow the 8 × 8
// block grid of the image the JPEG encoder will see, so a block that holds
// some unmasked pixels gets its holes at its own mean: the block's energy
// stays in its DC term, and nothing light remains for the JPEG to ring into
// a dark photo. Blocks that are masked throughout (large solid areas) take
// the mean of their filled neighbours in breadth-first order, a smooth
// continuation of what surrounds them.
//
// Only cells that hold masked pixels are visited beyond one scan of the
// mask, eight bytes at a time: a text page with a background pays little.
#include "app/background_fill.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace zendry {
namespace {

constexpr int kCell = 8;

struct Cell {
  uint32_t sum[3];
  uint16_t known;  // unmasked pixels summed; the mean is sum / known
  uint32_t depth;  // for cells masked throughout: steps from the nearest cell with a mean
  uint8_t masked;  // holds masked pixels
  uint8_t state;   // kOpen, kQueued or kDone
};

enum : uint8_t { kOpen = 0, kQueued = 1, kDone = 2 };

bool AnySet(const uint8_t* m, int32_t n) {
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    uint64_t word;
    std::memcpy(&word, m + x, 8);
    if (word) return true;
  }
  for (; x < n; ++x) {
    if (m[x]) return true;
  }
  return false;
}

class Filler {
 public:
  Filler(PageImage* bg, const uint8_t* mask, int32_t mask_stride, int bpp)
      : bg_(bg), mask_(mask), mask_stride_(mask_stride), bpp_(bpp), channels_(bpp == 1 ? 1 : 3) {
    cols_ = (bg->Width() + kCell - 1) / kCell;
    rows_ = (bg->Height() + kCell - 1) / kCell;
  }

  bool Run() {
    const size_t count = static_cast<size_t>(cols_) * static_cast<size_t>(rows_);
    cells_.reset(new (std::nothrow) Cell[count]());
    queue_.reset(new (std::nothrow) int32_t[count]);
    if (!cells_ || !queue_) return false;
    if (!MarkMaskedCells()) return true;
    SumMaskedCells();
    Propagate();
    Paint();
    return true;
  }

 private:
  int32_t CellWidth(int32_t cx) const { return std::min(kCell, bg_->Width() - cx * kCell); }
  int32_t CellHeight(int32_t cy) const { return std::min(kCell, bg_->Height() - cy * kCell); }
  const uint8_t* MaskRow(int32_t y) const {
    return mask_ + static_cast<ptrdiff_t>(y) * mask_stride_;
  }

  // False when nothing is masked at all.
  bool MarkMaskedCells() {
    bool any = false;
    for (int32_t y = 0; y < bg_->Height(); ++y) {
      const uint8_t* m = MaskRow(y);
      Cell* row = &cells_[static_cast<size_t>(y / kCell) * cols_];
      for (int32_t cx = 0; cx < cols_; ++cx) {
        if (!row[cx].masked && AnySet(m + cx * kCell, CellWidth(cx))) {
          row[cx].masked = 1;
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
    for (int32_t y = cy * kCell, end = y + CellHeight(cy); y < end; ++y) {
      const uint8_t* m = MaskRow(y) + x0;
      const uint8_t* p = bg_->Row(y) + static_cast<ptrdiff_t>(x0) * bpp_;
      for (int32_t x = 0; x < w; ++x, p += bpp_) {
        if (m[x]) continue;
        for (int c = 0; c < channels_; ++c) cell->sum[c] += p[c];
        ++cell->known;
      }
    }
  }

  void SumMaskedCells() {
    for (int32_t cy = 0; cy < rows_; ++cy) {
      for (int32_t cx = 0; cx < cols_; ++cx) {
        Cell& cell = At(cx, cy);
        if (cell.masked) Sum(cx, cy, &cell);
      }
    }
  }

  Cell& At(int32_t cx, int32_t cy) { return cells_[static_cast<size_t>(cy) * cols_ + cx]; }

  // A neighbour that can lend its mean to a cell `depth` steps out: one with
  // pixels of its own (summed now if it had no masked pixel), or one filled
  // from nearer cells. Cells of the same depth do not lend to each other, so
  // the fill does not depend on the order of the scan.
  bool Lends(int32_t cx, int32_t cy, uint32_t depth) {
    if (cx < 0 || cy < 0 || cx >= cols_ || cy >= rows_) return false;
    Cell& cell = At(cx, cy);
    if (!cell.masked && cell.known == 0) Sum(cx, cy, &cell);
    return cell.known != 0 || (cell.state == kDone && cell.depth < depth);
  }

  // Cells masked throughout, nearest first: each takes the mean of the
  // means of its nearer neighbours.
  void Propagate() {
    size_t head = 0, tail = 0;
    for (int32_t cy = 0; cy < rows_; ++cy) {
      for (int32_t cx = 0; cx < cols_; ++cx) {
        Cell& cell = At(cx, cy);
        if (!cell.masked || cell.known != 0) continue;
        if (Lends(cx - 1, cy, 1) || Lends(cx + 1, cy, 1) || Lends(cx, cy - 1, 1) ||
            Lends(cx, cy + 1, 1)) {
          cell.state = kQueued;
          cell.depth = 1;
          queue_[tail++] = cy * cols_ + cx;
        }
      }
    }
    static constexpr int kDx[4] = {-1, 1, 0, 0};
    static constexpr int kDy[4] = {0, 0, -1, 1};
    while (head < tail) {
      const int32_t index = queue_[head++];
      const int32_t cx = index % cols_, cy = index / cols_;
      const uint32_t depth = At(cx, cy).depth;
      uint32_t sum[3] = {0, 0, 0};
      uint32_t lenders = 0;
      for (int d = 0; d < 4; ++d) {
        const int32_t nx = cx + kDx[d], ny = cy + kDy[d];
        if (!Lends(nx, ny, depth)) continue;
        const Cell& n = At(nx, ny);
        for (int c = 0; c < channels_; ++c) sum[c] += Mean(n, c);
        ++lenders;
      }
      Cell& cell = At(cx, cy);
      if (lenders == 0) continue;  // cannot happen: a nearer cell queued this one
      for (int c = 0; c < channels_; ++c) cell.sum[c] = (sum[c] + lenders / 2) / lenders;
      cell.state = kDone;
      const uint32_t next = depth + 1;
      for (int d = 0; d < 4; ++d) {
        const int32_t nx = cx + kDx[d], ny = cy + kDy[d];
        if (nx < 0 || ny < 0 || nx >= cols_ || ny >= rows_) continue;
        Cell& n = At(nx, ny);
        if (n.masked && n.known == 0 && n.state == kOpen) {
          n.state = kQueued;
          n.depth = next;
          queue_[tail++] = ny * cols_ + nx;
        }
      }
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
        if (!cell.masked || (cell.known == 0 && cell.state != kDone)) continue;
        uint8_t colour[3] = {255, 255, 255};
        for (int c = 0; c < channels_; ++c) colour[c] = Mean(cell, c);
        const int32_t x0 = cx * kCell;
        const int32_t w = CellWidth(cx);
        for (int32_t y = cy * kCell, end = y + CellHeight(cy); y < end; ++y) {
          const uint8_t* m = MaskRow(y) + x0;
          uint8_t* p = bg_->Row(y) + static_cast<ptrdiff_t>(x0) * bpp_;
          for (int32_t x = 0; x < w; ++x, p += bpp_) {
            if (m[x]) std::memcpy(p, colour, static_cast<size_t>(channels_));
          }
        }
      }
    }
  }

  PageImage* bg_;
  const uint8_t* mask_;
  int32_t mask_stride_;
  int bpp_;
  int channels_;
  int32_t cols_ = 0, rows_ = 0;
  std::unique_ptr<Cell[]> cells_;
  std::unique_ptr<int32_t[]> queue_;
};

}  // namespace

bool FillUnderMask(PageImage* background, const PageImage& mask, const PixelBox& box) {
  const int32_t kind = background->Kind();
  const int bpp = BytesPerPixel(kind);
  if ((kind != kKindBgrx && kind != kKindBgr && kind != kKindGrey) || !background->Pixels() ||
      mask.Kind() != kKindBilevel || !mask.Pixels() || mask.Flags() != background->Flags()) {
    return false;
  }
  const int32_t w = background->Width(), h = background->Height();
  const int32_t mw = mask.Width(), mh = mask.Height();
  if (w <= 0 || h <= 0 || box.x1 - box.x0 != w || box.y1 - box.y0 != h || box.x0 < 0 ||
      box.y0 < 0 || box.x1 > mw || box.y1 > mh || mask.Stride() < mw ||
      int64_t{background->Stride()} < int64_t{w} * bpp) {
    return false;
  }
  // The box is in picture order; the pixels of both images in storage order.
  const int32_t sx = (mask.Flags() & kRightToLeft) ? mw - box.x1 : box.x0;
  const int32_t sy = (mask.Flags() & kBottomUp) ? mh - box.y1 : box.y0;
  const uint8_t* origin = mask.Pixels() + static_cast<ptrdiff_t>(sy) * mask.Stride() + sx;
  return Filler(background, origin, mask.Stride(), bpp).Run();
}

}  // namespace zendry
