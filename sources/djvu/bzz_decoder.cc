// BZZ block decoding, as the DjVu format lays it out: a
// 24-bit block size (0 ends the stream), the speed of the frequency
// estimate, then one rank per symbol: rank 0 and 1 by contexts chosen from
// the previous rank, larger ranks as a class (2-3, 4-7, ... 128-255) and an
// offset coded bit by bit, and a last class for the end-of-block marker.
// The 260 contexts carry over from block to block. The inverse transform
// walks the block once from the marker with a count per byte value, so a
// hostile block can only fail its final check, never index outside.
#include "sources/djvu/bzz_decoder.h"

#include <algorithm>
#include <array>
#include <vector>

#include "sources/djvu/zp_decoder.h"

namespace zendry {
namespace {

// The largest block the format allows (4 MiB).
constexpr uint32_t kMaxBlock = 4096 * 1024;

uint32_t DecodeRawBits(ZpDecoder& zp, int bits) {
  uint32_t n = 1;
  while (n < (1u << bits)) n = (n << 1) | static_cast<uint32_t>(zp.DecodeRaw());
  return n - (1u << bits);
}

// `bits` bits MSB first, one context per node of their binary tree.
uint32_t DecodeTree(ZpDecoder& zp, uint8_t* contexts, int bits) {
  uint32_t n = 1;
  while (n < (1u << bits)) n = (n << 1) | static_cast<uint32_t>(zp.Decode(&contexts[n - 1]));
  return n - (1u << bits);
}

class BlockDecoder {
 public:
  explicit BlockDecoder(ZpDecoder& zp) : zp_(zp) { contexts_.fill(0); }

  // Appends one block to *out; false at the end of the stream (size 0) or
  // on a fault, which *why then names.
  bool Next(size_t room, std::string* out, std::string* why) {
    const uint32_t size = DecodeRawBits(zp_, 24);
    if (size == 0) return false;
    if (size > kMaxBlock) return Fail("a block of " + std::to_string(size) + " bytes", why);
    if (size - 1 > room) return Fail("more data than the chunk may hold", why);
    if (!Ranks(size, why)) return false;
    return Untransform(size, out, why);
  }

 private:
  static bool Fail(const std::string& what, std::string* why) {
    *why = "corrupt BZZ data: " + what;
    return false;
  }

  int Rank(int previous) {
    uint8_t* cx = contexts_.data();
    const int first = std::min(previous, 2);
    if (zp_.Decode(&cx[first])) return 0;
    if (zp_.Decode(&cx[3 + first])) return 1;
    // Classes of 2^k ranks from 2 upwards; the flag of class k sits at
    // 6 + 2^(k+1) - 4, its 2^k - 1 tree contexts after it.
    int base = 6;
    for (int bits = 1; bits <= 7; ++bits) {
      if (zp_.Decode(&cx[base])) {
        return (1 << bits) + static_cast<int>(DecodeTree(zp_, &cx[base + 1], bits));
      }
      base += 1 << bits;
    }
    return 256;  // end of block
  }

  bool Ranks(uint32_t size, std::string* why) {
    if (block_.size() < size) {
      block_.clear();
      block_.shrink_to_fit();
      block_.resize(size);
    }
    int speed = 0;
    if (zp_.DecodeRaw()) speed = zp_.DecodeRaw() ? 2 : 1;
    std::array<uint8_t, 256> mtf;
    for (int i = 0; i < 256; ++i) mtf[i] = static_cast<uint8_t>(i);
    // Frequencies of the first four list entries, scaled by a growing
    // increment so that old counts fade without touching them all.
    uint32_t freq[4] = {0, 0, 0, 0};
    uint32_t add = 4;
    int rank = 3;
    marker_ = size;
    for (uint32_t i = 0; i < size; ++i) {
      rank = Rank(rank);
      if (rank == 256) {
        if (marker_ != size) return Fail("two end-of-block markers", why);
        block_[i] = 0;
        marker_ = i;
        continue;
      }
      const uint8_t symbol = mtf[rank];
      block_[i] = symbol;
      add += add >> speed;
      if (add > 0x10000000) {
        add >>= 24;
        for (uint32_t& f : freq) f >>= 24;
      }
      uint32_t count = add;
      if (rank < 4) count += freq[rank];
      int k = rank;
      for (; k >= 4; --k) mtf[k] = mtf[k - 1];
      for (; k > 0 && count >= freq[k - 1]; --k) {
        mtf[k] = mtf[k - 1];
        freq[k] = freq[k - 1];
      }
      mtf[k] = symbol;
      freq[k] = count;
      if ((i & 0xFFF) == 0 && zp_.Overrun()) return Fail("the data ends inside a block", why);
    }
    if (zp_.Overrun()) return Fail("the data ends inside a block", why);
    if (marker_ == 0 || marker_ >= size) return Fail("no end-of-block marker", why);
    return true;
  }

  // The block's last column back to its text: each symbol's rank among its
  // equals, plus where its run of equals starts in the sorted first column
  // (after the marker, which sorts first), gives the next row to read.
  bool Untransform(uint32_t size, std::string* out, std::string* why) {
    if (next_.size() < size) {
      next_.clear();
      next_.shrink_to_fit();
      next_.resize(size);
    }
    uint32_t count[256] = {};
    for (uint32_t i = 0; i < size; ++i) {
      if (i == marker_) {
        next_[i] = 0;
        continue;
      }
      const uint8_t c = block_[i];
      next_[i] = count[c]++;
    }
    uint32_t start[256];
    uint32_t run = 1;
    for (int c = 0; c < 256; ++c) {
      start[c] = run;
      run += count[c];
    }
    const size_t at = out->size();
    out->resize(at + size - 1);
    char* text = out->data() + at;
    uint32_t row = 0;
    for (uint32_t left = size - 1; left > 0;) {
      const uint8_t c = block_[row];
      text[--left] = static_cast<char>(c);
      row = start[c] + next_[row];
    }
    if (row != marker_) {
      out->resize(at);
      return Fail("a block that does not invert", why);
    }
    return true;
  }

  ZpDecoder& zp_;
  std::array<uint8_t, 262> contexts_;
  std::vector<uint8_t> block_;
  std::vector<uint32_t> next_;
  uint32_t marker_ = 0;
};

}  // namespace

bool BzzDecode(const uint8_t* data, size_t size, size_t max_output, std::string* out,
               std::string* why) {
  out->clear();
  why->clear();
  ZpDecoder zp(data, size);
  BlockDecoder blocks(zp);
  while (blocks.Next(max_output - out->size(), out, why)) {
  }
  if (!why->empty()) return false;
  if (zp.Overrun()) {
    *why = "corrupt BZZ data: the data ends before its last block";
    return false;
  }
  return true;
}

}  // namespace zendry
