// Tier-1 passes (T.800 D.3, D.4). All neighbourhood state is in one flag
// word per coefficient, so every context is one table lookup. The words
// of a stripe column (4 rows) are adjacent, so one 64-bit load tells
// whether a pass has anything to do in the column, and run mode (D.4.3) is
// one test; that skipping is most of the speed. Neighbour offsets depend
// on the row within the stripe, so the per-row steps are templates.
#include "codecs/jpx/detail/jpx_block_coder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace zendry::jpx {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the column masks below read four flag words as one little-endian word");

// Flag word bits. Bits 0-7: the NE, SE, SW, NW, N, E, S, W neighbour is
// significant; 8-11: the N, E, S, W neighbour is negative.
constexpr uint16_t kNE = 1 << 0, kSE = 1 << 1, kSW = 1 << 2, kNW = 1 << 3;
constexpr uint16_t kN = 1 << 4, kE = 1 << 5, kS = 1 << 6, kW = 1 << 7;
constexpr uint16_t kNegN = 1 << 8, kNegE = 1 << 9, kNegS = 1 << 10, kNegW = 1 << 11;
constexpr uint16_t kSignificant = 1 << 12;
constexpr uint16_t kRefined = 1 << 13;
constexpr uint16_t kVisited = 1 << 14;   // coded in this plane's significance pass
constexpr uint16_t kNegative = 1 << 15;  // this coefficient's sign

constexpr uint64_t Lanes(uint16_t bits) {
  return 0x0001000100010001ull * bits;
}

// Context labels (T.800 Table D.1 to D.7 order).
constexpr int kSignBase = 9, kRefineBase = 14, kRunContext = 17, kUniformContext = 18;

// Zero coding, T.800 Table D.1: table 0 for LL and LH, 1 for HL (horizontal
// and vertical swapped), 2 for HH.
constexpr int ZeroContext(int table, int flags) {
  int h = ((flags & kE) != 0) + ((flags & kW) != 0);
  int v = ((flags & kN) != 0) + ((flags & kS) != 0);
  const int d =
      ((flags & kNE) != 0) + ((flags & kSE) != 0) + ((flags & kSW) != 0) + ((flags & kNW) != 0);
  if (table == 1) std::swap(h, v);
  if (table == 2) {
    const int hv = h + v;
    if (d >= 3) return 8;
    if (d == 2) return hv >= 1 ? 7 : 6;
    if (d == 1) return hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
    return hv >= 2 ? 2 : hv;
  }
  if (h == 2) return 8;
  if (h == 1) return v >= 1 ? 7 : (d >= 1 ? 6 : 5);
  if (v == 2) return 4;
  if (v == 1) return 3;
  return d >= 2 ? 2 : d;
}

constexpr std::array<std::array<uint8_t, 256>, 3> MakeZeroTables() {
  std::array<std::array<uint8_t, 256>, 3> t{};
  for (int table = 0; table < 3; ++table) {
    for (int f = 0; f < 256; ++f) t[table][f] = static_cast<uint8_t>(ZeroContext(table, f));
  }
  return t;
}
constexpr auto kZeroTables = MakeZeroTables();

// Sign coding, T.800 Tables D.2 and D.3, indexed by flag bits 4-11: the
// context label, with the bit to XOR into the sign in bit 7.
constexpr std::array<uint8_t, 256> MakeSignTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const int f = i << 4;
    auto contribution = [f](uint16_t sig_a, uint16_t neg_a, uint16_t sig_b, uint16_t neg_b) {
      int c = 0;
      if (f & sig_a) c += (f & neg_a) ? -1 : 1;
      if (f & sig_b) c += (f & neg_b) ? -1 : 1;
      return c < -1 ? -1 : (c > 1 ? 1 : c);
    };
    const int h = contribution(kE, kNegE, kW, kNegW);
    const int v = contribution(kN, kNegN, kS, kNegS);
    int label, flip = 0;
    if (h == 0) {
      label = kSignBase + (v != 0);
      flip = v < 0;
    } else {
      label = kSignBase + 3 + h * v;  // h = 1: 13, 12, 11 for v = 1, 0, -1
      flip = h < 0;
    }
    t[i] = static_cast<uint8_t>(label | (flip << 7));
  }
  return t;
}
constexpr auto kSignTable = MakeSignTable();

#define ZENDRY_INLINE inline __attribute__((always_inline))

// The state of one pass over a block. It lives in the pass function's
// frame and every step inlines, so the MQ registers stay in machine
// registers for the whole pass.
struct Pass {
  uint16_t* flags;  // word of row 0 of the current column
  const uint16_t* magnitudes;
  int32_t pitch;  // words from one stripe to the next
  const uint8_t* zero_table;
  ContextState* cx;
  int plane;
  detail::MqRegisters mq;

  template <int kRow>
  ZENDRY_INLINE int32_t North() const {
    return kRow > 0 ? -1 : 3 - pitch;
  }
  template <int kRow>
  ZENDRY_INLINE int32_t South() const {
    return kRow < 3 ? 1 : pitch - 3;
  }

  template <int kRow>
  ZENDRY_INLINE void MakeSignificant(uint16_t* f, bool negative) {
    f[0] |= kSignificant;
    uint16_t* n = f + North<kRow>();
    uint16_t* s = f + South<kRow>();
    // Each neighbour records this coefficient in the direction it lies in
    // as seen from there; the four direct ones also record its sign.
    n[0] |= negative ? kS | kNegS : kS;
    s[0] |= negative ? kN | kNegN : kN;
    f[-4] |= negative ? kE | kNegE : kE;
    f[4] |= negative ? kW | kNegW : kW;
    n[-4] |= kSE;
    n[4] |= kSW;
    s[-4] |= kNE;
    s[4] |= kNW;
  }

  template <int kRow>
  ZENDRY_INLINE void CodeSign(uint16_t* f) {
    const uint16_t word = f[0];
    const uint8_t entry = kSignTable[(word >> 4) & 0xFF];
    const bool negative = (word & kNegative) != 0;
    mq.Encode(&cx[entry & 0x1F], static_cast<uint32_t>(negative) ^ (entry >> 7));
    MakeSignificant<kRow>(f, negative);
  }

  template <int kRow>
  ZENDRY_INLINE void Significance() {
    uint16_t* f = flags + kRow;
    const uint16_t word = *f;
    if ((word & kSignificant) || !(word & 0xFF)) return;
    const uint32_t bit = (magnitudes[kRow] >> plane) & 1;
    mq.Encode(&cx[zero_table[word & 0xFF]], bit);
    if (bit) CodeSign<kRow>(f);
    *f |= kVisited;
  }

  template <int kRow>
  ZENDRY_INLINE void Refinement() {
    uint16_t* f = flags + kRow;
    const uint16_t word = *f;
    if ((word & (kSignificant | kVisited)) != kSignificant) return;
    const int label = (word & kRefined) ? kRefineBase + 2 : kRefineBase + ((word & 0xFF) != 0);
    mq.Encode(&cx[label], (magnitudes[kRow] >> plane) & 1);
    *f = word | kRefined;
  }

  template <int kRow>
  ZENDRY_INLINE void Cleanup() {
    uint16_t* f = flags + kRow;
    const uint16_t word = *f;
    if (!(word & (kSignificant | kVisited))) {
      const uint32_t bit = (magnitudes[kRow] >> plane) & 1;
      mq.Encode(&cx[zero_table[word & 0xFF]], bit);
      if (bit) CodeSign<kRow>(f);
    }
    *f &= static_cast<uint16_t>(~kVisited);
  }

  // Rows [from, rows) of the column, through one step template.
  template <template <int> class Step>
  ZENDRY_INLINE void Rows(int from, int rows) {
    switch (from) {
      case 0:
        Step<0>::Run(*this);
        if (rows == 1) return;
        [[fallthrough]];
      case 1:
        Step<1>::Run(*this);
        if (rows == 2) return;
        [[fallthrough]];
      case 2:
        Step<2>::Run(*this);
        if (rows == 3) return;
        [[fallthrough]];
      case 3: Step<3>::Run(*this); break;
      default: break;
    }
  }
};

template <int kRow>
struct SignificanceStep {
  static ZENDRY_INLINE void Run(Pass& p) { p.Significance<kRow>(); }
};
template <int kRow>
struct RefinementStep {
  static ZENDRY_INLINE void Run(Pass& p) { p.Refinement<kRow>(); }
};
template <int kRow>
struct CleanupStep {
  static ZENDRY_INLINE void Run(Pass& p) { p.Cleanup<kRow>(); }
};

// Per lane of four flag words, bit 15 set where `bits` has any bit set
// (bits must stay below 0x8000 in each lane).
constexpr uint64_t AnyInLane(uint64_t words, uint64_t bits) {
  return ((words & bits) + Lanes(0x7FFF)) & Lanes(0x8000);
}

inline uint64_t Column(const uint16_t* f) {
  uint64_t v;
  std::memcpy(&v, f, sizeof v);
  return v;
}

}  // namespace

bool BlockCoder::Code(const ComponentPlane& plane, const JpxSubband& band, JpxCodeBlock* block,
                      ByteStream* out) {
  block->pass_count = 0;
  block->offset = out->Length();
  block->length = 0;
  // Most detail blocks of a quantised smooth image are all zero: telling
  // so costs a read of the block, where loading it clears the flags too.
  if (AllZero(plane, *block)) {
    block->largest_magnitude = 0;
    block->bitplanes = 0;
    return true;
  }
  Load(plane, block);
  const int n = block->bitplanes;
  const int k = std::min(n, band.limit);
  if (k <= 0) return true;

  if (!mq_) {
    mq_ = MakeRef<MqEncoder>();
    if (!mq_) return false;
  }
  if (!mq_->Start(out, /*end_marker=*/false)) return false;
  // T.800 Table D.7: all contexts at state 0 except the run-length (3),
  // the uniform (46) and the first zero-coding context (4); MPS 0.
  std::memset(contexts_, 0, sizeof contexts_);
  contexts_[kRunContext] = 3 << 1;
  contexts_[kUniformContext] = 46 << 1;
  contexts_[0] = 4 << 1;
  zero_table_ = kZeroTables[band.orientation == kHH ? 2 : (band.orientation == kHL ? 1 : 0)].data();

  detail::MqRegisters mq = mq_->SaveRegisters();
  CleanupPass(n - 1, mq);
  for (int p = n - 2; p >= n - k; --p) {
    SignificancePass(p, mq);
    RefinementPass(p, mq);
    CleanupPass(p, mq);
  }
  mq_->RestoreRegisters(mq);
  if (!mq_->Flush()) return false;
  block->pass_count = static_cast<uint32_t>(3 * k - 2);
  block->length = out->Length() - block->offset;
  return true;
}

// Copies the block into stripe order with signs in the flag words, and
// finds the largest magnitude.
bool BlockCoder::AllZero(const ComponentPlane& plane, const JpxCodeBlock& block) {
  const int32_t width = block.x1 - block.x0;
  for (int32_t y = block.y0; y < block.y1; ++y) {
    const int16_t* row = plane.Row(y) + block.x0;
    int16_t any = 0;
    for (int32_t x = 0; x < width; ++x) any |= row[x];
    if (any) return false;
  }
  return true;
}

void BlockCoder::Load(const ComponentPlane& plane, JpxCodeBlock* block) {
  width_ = block->x1 - block->x0;
  height_ = block->y1 - block->y0;
  stripes_ = (height_ + 3) / 4;
  const int32_t pitch = (width_ + 2) * 4;
  std::memset(flags_, 0, sizeof(uint16_t) * static_cast<size_t>(stripes_ + 2) * pitch);
  if (height_ % 4) {
    // Rows past the block's end are never coded; their magnitudes read 0.
    std::memset(magnitudes_ + static_cast<size_t>(stripes_ - 1) * width_ * 4, 0,
                sizeof(uint16_t) * width_ * 4);
  }
  uint32_t largest = 0;
  for (int32_t y = 0; y < height_; ++y) {
    const int16_t* src = plane.Row(block->y0 + y) + block->x0;
    uint16_t* m = magnitudes_ + static_cast<size_t>(y / 4) * width_ * 4 + (y % 4);
    uint16_t* f = flags_ + static_cast<size_t>(y / 4 + 1) * pitch + 4 + (y % 4);
    for (int32_t x = 0; x < width_; ++x) {
      const int32_t v = src[x];
      const uint32_t mag = static_cast<uint32_t>(v < 0 ? -v : v);
      m[4 * x] = static_cast<uint16_t>(mag);
      f[4 * x] = v < 0 ? kNegative : 0;
      largest = std::max(largest, mag);
    }
  }
  block->largest_magnitude = static_cast<uint16_t>(largest);
  block->bitplanes = static_cast<uint8_t>(std::bit_width(largest));
}

void BlockCoder::SignificancePass(int plane, detail::MqRegisters& mq) {
  const int32_t pitch = (width_ + 2) * 4;
  Pass pass{nullptr, nullptr, pitch, zero_table_, contexts_, plane, mq};
  for (int32_t s = 0; s < stripes_; ++s) {
    const int rows = std::min(4, height_ - 4 * s);
    pass.flags = flags_ + static_cast<size_t>(s + 1) * pitch + 4;
    pass.magnitudes = magnitudes_ + static_cast<size_t>(s) * width_ * 4;
    for (int32_t x = 0; x < width_; ++x, pass.flags += 4, pass.magnitudes += 4) {
      // Only a coefficient not yet significant with a significant
      // neighbour is coded; in a column without one nothing changes.
      const uint64_t col = Column(pass.flags);
      if ((AnyInLane(col, Lanes(0xFF)) & ~(col << 3)) == 0) continue;
      pass.Rows<SignificanceStep>(0, rows);
    }
  }
  mq = pass.mq;
}

void BlockCoder::RefinementPass(int plane, detail::MqRegisters& mq) {
  const int32_t pitch = (width_ + 2) * 4;
  Pass pass{nullptr, nullptr, pitch, zero_table_, contexts_, plane, mq};
  for (int32_t s = 0; s < stripes_; ++s) {
    const int rows = std::min(4, height_ - 4 * s);
    pass.flags = flags_ + static_cast<size_t>(s + 1) * pitch + 4;
    pass.magnitudes = magnitudes_ + static_cast<size_t>(s) * width_ * 4;
    for (int32_t x = 0; x < width_; ++x, pass.flags += 4, pass.magnitudes += 4) {
      if ((Column(pass.flags) & Lanes(kSignificant)) == 0) continue;
      pass.Rows<RefinementStep>(0, rows);
    }
  }
  mq = pass.mq;
}

void BlockCoder::CleanupPass(int plane, detail::MqRegisters& mq) {
  const int32_t pitch = (width_ + 2) * 4;
  Pass pass{nullptr, nullptr, pitch, zero_table_, contexts_, plane, mq};
  constexpr uint64_t kRunBlockers = Lanes(0xFF | kSignificant | kVisited);
  for (int32_t s = 0; s < stripes_; ++s) {
    const int rows = std::min(4, height_ - 4 * s);
    pass.flags = flags_ + static_cast<size_t>(s + 1) * pitch + 4;
    pass.magnitudes = magnitudes_ + static_cast<size_t>(s) * width_ * 4;
    for (int32_t x = 0; x < width_; ++x, pass.flags += 4, pass.magnitudes += 4) {
      const uint64_t col = Column(pass.flags);
      int from = 0;
      if (rows == 4 && (col & kRunBlockers) == 0) {
        // Run mode: one decision for four zeros, else the first one's row.
        const uint64_t bits = (Column(pass.magnitudes) >> plane) & Lanes(1);
        if (!bits) {
          pass.mq.Encode(&contexts_[kRunContext], 0);
          continue;
        }
        pass.mq.Encode(&contexts_[kRunContext], 1);
        const int row = std::countr_zero(bits) / 16;
        pass.mq.Encode(&contexts_[kUniformContext], row >> 1);
        pass.mq.Encode(&contexts_[kUniformContext], row & 1);
        switch (row) {
          case 0: pass.CodeSign<0>(pass.flags); break;
          case 1: pass.CodeSign<1>(pass.flags + 1); break;
          case 2: pass.CodeSign<2>(pass.flags + 2); break;
          default: pass.CodeSign<3>(pass.flags + 3); break;
        }
        from = row + 1;
        if (from == 4) continue;
      }
      pass.Rows<CleanupStep>(from, rows);
    }
  }
  mq = pass.mq;
}

}  // namespace zendry::jpx
