// Tier-2: the packet of one resolution of one component (T.800 B.9, B.10),
// with its bit-stuffed header, tag trees, pass counts and lengths, then the
// code-blocks' bytes. One layer and one precinct, so every code-block is
// either included here with all its passes or never.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/jpx/detail/jpx_image.h"
#include "common/byte_stream.h"

namespace zendry::jpx {

// Header bits, most significant first; after a byte 0xFF the next byte
// carries 7 bits under a 0 (T.800 B.10.1).
class PacketBitWriter {
 public:
  explicit PacketBitWriter(ByteStream* out) : out_(out) {}
  void PutBit(uint32_t bit) {
    byte_ = (byte_ << 1) | (bit & 1);
    if (--free_ == 0) {
      out_->PutByte(static_cast<uint8_t>(byte_));
      free_ = byte_ == 0xFF ? 7 : 8;
      byte_ = 0;
    }
  }
  // The low `count` bits of `value`, most significant first.
  void PutBits(uint32_t value, int count) {
    while (count-- > 0) PutBit(value >> count);
  }
  // Writes a partial byte, or a 0 byte after a final 0xFF, so that the
  // header never ends in 0xFF.
  void Finish() {
    if (free_ != 8) out_->PutByte(static_cast<uint8_t>(byte_ << free_));
    byte_ = 0;
    free_ = 8;
  }

 private:
  ByteStream* out_;
  uint32_t byte_ = 0;
  int free_ = 8;
};

// A tag tree over a grid of leaves (T.800 B.10.2). Each level halves the
// grid, rounding up, down to one root; a node's value is the least of its
// children's. Throws only std::bad_alloc.
class TagTree {
 public:
  TagTree(int32_t columns, int32_t rows);
  // Sets every leaf, row by row, and the nodes above them.
  void SetLeaves(const std::vector<int32_t>& values);
  // Writes what a decoder needs to learn whether leaf `leaf` is below
  // `threshold`, or its value when it is; nothing for what it knows.
  void Encode(PacketBitWriter* out, int32_t leaf, int32_t threshold);

  static constexpr int32_t kNoThreshold = INT32_MAX;

 private:
  struct Node {
    int32_t parent = -1;
    int32_t value = INT32_MAX;
    int32_t low = 0;
    bool known = false;
  };
  std::vector<Node> nodes_;  // leaves first, then each level up, root last
  int32_t leaves_ = 0;
};

// Where the coded bytes of code-blocks are: the output of coder i.
struct CodedData {
  const ByteStream* const* coders;
};

// Appends the packet of `res` to `out`. Resolution 0 carries the LL band,
// the others HL, LH and HH, each band's blocks in row order.
void WritePacket(const JpxResolution& res, CodedData data, ByteStream* out);

}  // namespace zendry::jpx
