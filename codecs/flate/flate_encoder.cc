// Deflate in three stages: LZ77 over hash chains (a bounded search, lazy
// matching at the better level) fills a buffer of symbols and counts them;
// each full buffer becomes one block, coded with its own length-limited
// Huffman codes, the fixed codes or stored, whichever is shortest in exact
// bits; the zlib wrapper adds its header and the Adler-32 of the input.
// Chains hold positions within a segment of at most 1 GiB, so they fit in
// 32 bits; matches do not cross segments.
#include "codecs/flate/flate_encoder.h"

#include <algorithm>
#include <cstring>

#include "codecs/flate/detail/flate_huffman.h"

namespace zendry {
namespace {

constexpr int kWindow = 32768;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kHashBits = 15;
constexpr size_t kSegment = size_t{1} << 30;
// Symbols a block holds; the slack takes a lazy run that cannot stop midway.
constexpr int kBlockSymbols = 1 << 15;
constexpr int kSlack = kMaxMatch + 2;
constexpr int kLitLenCodes = 286;
constexpr int kDistCodes = 30;
constexpr int kEndOfBlock = 256;

// RFC 1951 3.2.5: base lengths and distances of each code, and extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// RFC 1951 3.2.7: the order code length code lengths are sent in.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Tables {
  uint8_t length_code[kMaxMatch + 1];  // length → code − 257
  uint8_t dist_code_low[512];          // distance − 1 < 256 → code; else via (d − 1) >> 7
  uint8_t fixed_lit[288];
  uint8_t fixed_dist[kDistCodes];
  Tables() {
    for (int c = 0; c < 29; ++c) {
      const int end = c == 28 ? kMaxMatch + 1 : kLengthBase[c + 1];
      for (int len = kLengthBase[c]; len < end; ++len) length_code[len] = static_cast<uint8_t>(c);
    }
    length_code[kMaxMatch] = 28;
    for (int c = 0; c < kDistCodes; ++c) {
      const int end = c == 29 ? kWindow + 1 : kDistBase[c + 1];
      for (int d = kDistBase[c]; d < end; ++d) {
        const int i = d - 1 < 256 ? d - 1 : 256 + ((d - 1) >> 7);
        dist_code_low[i] = static_cast<uint8_t>(c);
      }
    }
    for (int s = 0; s < 288; ++s) fixed_lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    std::memset(fixed_dist, 5, sizeof fixed_dist);
  }
  int DistCode(uint32_t d) const {
    return d - 1 < 256 ? dist_code_low[d - 1] : dist_code_low[256 + ((d - 1) >> 7)];
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

// A literal (dist 0, value the byte) or a match (value length − 3).
struct Symbol {
  uint16_t value;
  uint16_t dist;
};

// LSB-first bits into room reserved beforehand.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  void Put(uint32_t value, int n) {
    acc_ |= uint64_t{value} << bits_;
    bits_ += n;
    if (bits_ >= 32) {
      for (int i = 0; i < 4; ++i) *out_++ = static_cast<uint8_t>(acc_ >> (8 * i));
      acc_ >>= 32;
      bits_ -= 32;
    }
  }
  // Pads to a byte boundary and writes out every pending bit.
  void Align() {
    while (bits_ > 0) {
      *out_++ = static_cast<uint8_t>(acc_);
      acc_ >>= 8;
      bits_ = bits_ > 8 ? bits_ - 8 : 0;
    }
    acc_ = 0;
  }
  void Bytes(const uint8_t* data, size_t n) {
    std::memcpy(out_, data, n);
    out_ += n;
  }
  int PendingBits() const { return bits_; }
  uint8_t* Position() const { return out_; }

 private:
  uint8_t* out_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

uint32_t Adler32(const uint8_t* data, size_t n) {
  uint32_t a = 1, b = 0;
  while (n > 0) {
    const size_t run = std::min<size_t>(n, 5552);  // the most before b can overflow
    for (size_t i = 0; i < run; ++i) {
      a += data[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    data += run;
    n -= run;
  }
  return (b << 16) | a;
}

struct Match {
  int32_t length = 0;
  int32_t dist = 0;
};

struct Params {
  int max_chain;
  int nice_length;
  int lazy_limit;  // 0: greedy
};

}  // namespace

struct FlateEncoder::State {
  std::vector<int32_t> head = std::vector<int32_t>(size_t{1} << kHashBits);
  std::vector<int32_t> prev = std::vector<int32_t>(kWindow);
  std::vector<Symbol> symbols = std::vector<Symbol>(kBlockSymbols + kSlack);
  uint32_t lit_freq[kLitLenCodes];
  uint32_t dist_freq[kDistCodes];
  int count = 0;

  // The segment being matched.
  const uint8_t* base = nullptr;
  int32_t size = 0;

  void ResetSegment(const uint8_t* data, size_t n) {
    base = data;
    size = static_cast<int32_t>(n);
    std::fill(head.begin(), head.end(), -1);
  }
  void ResetBlock() {
    std::memset(lit_freq, 0, sizeof lit_freq);
    std::memset(dist_freq, 0, sizeof dist_freq);
    count = 0;
  }

  uint32_t Hash(int32_t pos) const {
    const uint8_t* p = base + pos;
    const uint32_t v = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    return (v * 0x9E3779B1u) >> (32 - kHashBits);
  }
  void Insert(int32_t pos) {
    if (pos + kMinMatch > size) return;
    const uint32_t h = Hash(pos);
    prev[pos & (kWindow - 1)] = head[h];
    head[h] = pos;
  }
  Match Find(int32_t pos, const Params& params) const {
    Match best;
    if (pos + kMinMatch > size) return best;
    const int32_t max = std::min(kMaxMatch, size - pos);
    const int32_t limit = pos - kWindow;
    const uint8_t* a = base + pos;
    int32_t best_len = kMinMatch - 1;
    int32_t cand = head[Hash(pos)];
    for (int chain = params.max_chain; cand >= 0 && cand >= limit && chain > 0; --chain) {
      const uint8_t* b = base + cand;
      if (b[best_len] == a[best_len] && b[0] == a[0] && b[1] == a[1]) {
        int32_t len = 2;
        while (len + 8 <= max) {
          uint64_t x, y;
          std::memcpy(&x, a + len, 8);
          std::memcpy(&y, b + len, 8);
          if (x != y) break;
          len += 8;
        }
        while (len < max && a[len] == b[len]) ++len;
        if (len > best_len) {
          best_len = len;
          best.length = len;
          best.dist = pos - cand;
          if (len >= params.nice_length || len == max) break;
        }
      }
      const int32_t next = prev[cand & (kWindow - 1)];
      if (next >= cand) break;  // a slot a newer position took over
      cand = next;
    }
    return best;
  }

  void Literal(int32_t pos) {
    const uint8_t c = base[pos];
    symbols[count++] = {c, 0};
    ++lit_freq[c];
  }
  void Copy(const Match& m) {
    const Tables& t = GetTables();
    symbols[count++] = {static_cast<uint16_t>(m.length - kMinMatch), static_cast<uint16_t>(m.dist)};
    ++lit_freq[257 + t.length_code[m.length]];
    ++dist_freq[t.DistCode(static_cast<uint32_t>(m.dist))];
  }

  // Fills the block's symbols from `pos` on; the position after the last.
  int32_t Tokenize(int32_t pos, const Params& params) {
    Match cur;
    bool carried = false;  // `cur` was found at pos, and pos is in the chains
    while (pos < size) {
      if (!carried) {
        if (count >= kBlockSymbols) break;
        cur = Find(pos, params);
        Insert(pos);
      }
      carried = false;
      if (cur.length < kMinMatch) {
        Literal(pos++);
        continue;
      }
      if (params.lazy_limit > 0 && cur.length < params.lazy_limit && pos + 1 < size) {
        const Match next = Find(pos + 1, params);
        Insert(pos + 1);
        if (next.length > cur.length) {
          Literal(pos++);
          cur = next;
          carried = true;
          continue;
        }
        Copy(cur);
        for (int32_t p = pos + 2; p < pos + cur.length; ++p) Insert(p);
      } else {
        Copy(cur);
        for (int32_t p = pos + 1; p < pos + cur.length; ++p) Insert(p);
      }
      pos += cur.length;
    }
    return pos;
  }

  // One block of the symbols counted, over raw bytes [raw, raw + n).
  void PutBlock(BitWriter* w, const uint8_t* raw, size_t n, bool final);
};

namespace {

struct BlockCodes {
  uint8_t lit_len[kLitLenCodes];
  uint8_t dist_len[kDistCodes];
};

// Bits of the block's symbols under the code lengths, extra bits included.
uint64_t DataBits(const uint32_t* lit_freq, const uint32_t* dist_freq, const uint8_t* lit_len,
                  const uint8_t* dist_len) {
  uint64_t bits = 0;
  for (int s = 0; s < kLitLenCodes; ++s) {
    bits += uint64_t{lit_freq[s]} * (lit_len[s] + (s > 256 ? kLengthExtra[s - 257] : 0));
  }
  for (int d = 0; d < kDistCodes; ++d)
    bits += uint64_t{dist_freq[d]} * (dist_len[d] + kDistExtra[d]);
  return bits;
}

// The run-length coded code lengths of RFC 1951 3.2.7.
struct LengthRuns {
  uint8_t symbol[kLitLenCodes + kDistCodes];
  uint8_t extra[kLitLenCodes + kDistCodes];
  int count = 0;
  uint32_t freq[19] = {};
  void Add(int s, int e) {
    symbol[count] = static_cast<uint8_t>(s);
    extra[count++] = static_cast<uint8_t>(e);
    ++freq[s];
  }
};

void RunLengths(const uint8_t* lengths, int n, LengthRuns* runs) {
  for (int i = 0; i < n;) {
    const uint8_t v = lengths[i];
    int run = 1;
    while (i + run < n && lengths[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        const int r = std::min(run, 138);
        runs->Add(18, r - 11);
        run -= r;
      }
      if (run >= 3) {
        runs->Add(17, run - 3);
        run = 0;
      }
    } else {
      runs->Add(v, 0);
      --run;
      while (run >= 3) {
        const int r = std::min(run, 6);
        runs->Add(16, r - 3);
        run -= r;
      }
    }
    for (; run > 0; --run) runs->Add(v, 0);
  }
}

void PutSymbols(BitWriter* w, const Symbol* symbols, int count, const uint8_t* lit_len,
                const uint16_t* lit_code, const uint8_t* dist_len, const uint16_t* dist_code) {
  const Tables& t = GetTables();
  for (int i = 0; i < count; ++i) {
    const Symbol s = symbols[i];
    if (s.dist == 0) {
      w->Put(lit_code[s.value], lit_len[s.value]);
      continue;
    }
    const int length = s.value + kMinMatch;
    const int lc = t.length_code[length];
    w->Put(lit_code[257 + lc], lit_len[257 + lc]);
    if (kLengthExtra[lc]) w->Put(length - kLengthBase[lc], kLengthExtra[lc]);
    const int dc = t.DistCode(s.dist);
    w->Put(dist_code[dc], dist_len[dc]);
    if (kDistExtra[dc]) w->Put(s.dist - kDistBase[dc], kDistExtra[dc]);
  }
  w->Put(lit_code[kEndOfBlock], lit_len[kEndOfBlock]);
}

void PutStored(BitWriter* w, const uint8_t* raw, size_t n, bool final) {
  do {
    const size_t piece = std::min<size_t>(n, 65535);
    n -= piece;
    w->Put(final && n == 0 ? 1 : 0, 3);
    w->Align();
    w->Put(static_cast<uint32_t>(piece), 16);
    w->Put(static_cast<uint32_t>(piece ^ 0xFFFF), 16);
    w->Bytes(raw, piece);
    raw += piece;
  } while (n > 0);
}

}  // namespace

void FlateEncoder::State::PutBlock(BitWriter* w, const uint8_t* raw, size_t n, bool final) {
  State* s = this;
  const Tables& t = GetTables();
  s->lit_freq[kEndOfBlock] = 1;
  BlockCodes dyn;
  flate::BuildCodeLengths(s->lit_freq, kLitLenCodes, 15, dyn.lit_len);
  flate::BuildCodeLengths(s->dist_freq, kDistCodes, 15, dyn.dist_len);
  int hlit = kLitLenCodes, hdist = kDistCodes;
  while (hlit > 257 && dyn.lit_len[hlit - 1] == 0) --hlit;
  while (hdist > 1 && dyn.dist_len[hdist - 1] == 0) --hdist;
  uint8_t all[kLitLenCodes + kDistCodes];
  std::memcpy(all, dyn.lit_len, hlit);
  std::memcpy(all + hlit, dyn.dist_len, hdist);
  LengthRuns runs;
  RunLengths(all, hlit + hdist, &runs);
  uint8_t cl_len[19];
  flate::BuildCodeLengths(runs.freq, 19, 7, cl_len);
  int hclen = 19;
  while (hclen > 4 && cl_len[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

  uint64_t dynamic_bits = 3 + 5 + 5 + 4 + 3 * hclen;
  for (int c = 0; c < 19; ++c) dynamic_bits += uint64_t{runs.freq[c]} * cl_len[c];
  dynamic_bits += 2 * runs.freq[16] + 3 * runs.freq[17] + 7 * runs.freq[18];
  dynamic_bits += DataBits(s->lit_freq, s->dist_freq, dyn.lit_len, dyn.dist_len);
  const uint64_t fixed_bits = 3 + DataBits(s->lit_freq, s->dist_freq, t.fixed_lit, t.fixed_dist);
  // Each stored piece: its header, the pad to a byte (5 bits after the
  // first, which starts aligned), LEN and NLEN.
  const uint64_t pieces = n == 0 ? 1 : (n + 65534) / 65535;
  const uint64_t stored_bits = pieces * (3 + 32) + ((8 - (w->PendingBits() + 3) % 8) % 8) +
                               (pieces - 1) * 5 + 8 * uint64_t{n};

  if (stored_bits < dynamic_bits && stored_bits < fixed_bits) {
    PutStored(w, raw, n, final);
    return;
  }
  uint16_t lit_code[288], dist_code[kDistCodes];
  if (fixed_bits <= dynamic_bits) {
    w->Put(final ? 3 : 2, 3);  // BFINAL, BTYPE 01
    flate::CanonicalCodes(t.fixed_lit, 288, lit_code);
    flate::CanonicalCodes(t.fixed_dist, kDistCodes, dist_code);
    PutSymbols(w, s->symbols.data(), s->count, t.fixed_lit, lit_code, t.fixed_dist, dist_code);
    return;
  }
  w->Put(final ? 5 : 4, 3);  // BFINAL, BTYPE 10
  w->Put(hlit - 257, 5);
  w->Put(hdist - 1, 5);
  w->Put(hclen - 4, 4);
  for (int i = 0; i < hclen; ++i) w->Put(cl_len[kCodeLengthOrder[i]], 3);
  uint16_t cl_code[19];
  flate::CanonicalCodes(cl_len, 19, cl_code);
  static constexpr uint8_t kRunExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 2, 3, 7};
  for (int i = 0; i < runs.count; ++i) {
    const int c = runs.symbol[i];
    w->Put(cl_code[c], cl_len[c]);
    if (kRunExtraBits[c]) w->Put(runs.extra[i], kRunExtraBits[c]);
  }
  flate::CanonicalCodes(dyn.lit_len, kLitLenCodes, lit_code);
  flate::CanonicalCodes(dyn.dist_len, kDistCodes, dist_code);
  PutSymbols(w, s->symbols.data(), s->count, dyn.lit_len, lit_code, dyn.dist_len, dist_code);
}

FlateEncoder::FlateEncoder() : state_(std::make_unique<State>()) {}
FlateEncoder::~FlateEncoder() = default;

size_t FlateBound(size_t n) {
  return n + n / 4096 + 64;
}

void FlateEncoder::Encode(const uint8_t* data, size_t n, FlateLevel level,
                          std::vector<uint8_t>* out) {
  // About zlib's levels 1 and 6; the better one searches as far behind a
  // good match too, which costs a third more time and saves 1% of a text layer.
  static constexpr Params kFast{8, 32, 0};
  static constexpr Params kBest{128, 128, 32};
  const Params& params = level == FlateLevel::kFast ? kFast : kBest;
  const size_t start = out->size();
  out->resize(start + FlateBound(n));
  uint8_t* const begin = out->data() + start;
  // CMF: deflate, 32 KiB window; FLG: the level, FCHECK making it a multiple of 31.
  begin[0] = 0x78;
  begin[1] = level == FlateLevel::kFast ? 0x01 : 0x9C;
  BitWriter w(begin + 2);
  State* s = state_.get();
  size_t done = 0;
  do {
    const size_t segment = std::min(n - done, kSegment);
    s->ResetSegment(data + done, segment);
    int32_t pos = 0;
    do {
      s->ResetBlock();
      const int32_t block_start = pos;
      pos = s->Tokenize(pos, params);
      const bool final = done + static_cast<size_t>(pos) == n;
      s->PutBlock(&w, data + done + block_start, static_cast<size_t>(pos - block_start), final);
    } while (pos < static_cast<int32_t>(segment));
    done += segment;
  } while (done < n);
  w.Align();
  uint8_t* end = w.Position();
  const uint32_t adler = Adler32(data, n);
  for (int i = 3; i >= 0; --i) *end++ = static_cast<uint8_t>(adler >> (8 * i));
  out->resize(static_cast<size_t>(end - out->data()));
}

}  // namespace zendry
