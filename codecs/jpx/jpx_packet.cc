// Packet headers (T.800 B.10). The header always starts with the non-empty
// bit 1, even when no block is included; Lblock stays at its initial 3,
// since each block is included in exactly one packet.
#include "codecs/jpx/detail/jpx_packet.h"

#include <bit>

namespace zendry::jpx {

TagTree::TagTree(int32_t columns, int32_t rows) {
  if (columns <= 0 || rows <= 0) return;
  size_t count = 0;
  for (int32_t c = columns, r = rows;; c = (c + 1) / 2, r = (r + 1) / 2) {
    count += static_cast<size_t>(c) * r;
    if (c == 1 && r == 1) break;
  }
  nodes_.resize(count);
  leaves_ = columns * rows;
  size_t level = 0;  // first node of the current level
  for (int32_t c = columns, r = rows; c > 1 || r > 1; c = (c + 1) / 2, r = (r + 1) / 2) {
    const size_t next = level + static_cast<size_t>(c) * r;
    const int32_t pc = (c + 1) / 2;
    for (int32_t y = 0; y < r; ++y) {
      for (int32_t x = 0; x < c; ++x) {
        nodes_[level + static_cast<size_t>(y) * c + x].parent =
            static_cast<int32_t>(next + static_cast<size_t>(y / 2) * pc + x / 2);
      }
    }
    level = next;
  }
}

void TagTree::SetLeaves(const std::vector<int32_t>& values) {
  for (Node& n : nodes_) n = Node{n.parent};
  for (int32_t i = 0; i < leaves_; ++i) {
    // Walk up while the value lowers a node.
    const int32_t v = values[i];
    for (int32_t n = i; n >= 0 && nodes_[n].value > v; n = nodes_[n].parent) nodes_[n].value = v;
  }
}

void TagTree::Encode(PacketBitWriter* out, int32_t leaf, int32_t threshold) {
  int32_t path[32];
  int depth = 0;
  for (int32_t n = leaf; n >= 0; n = nodes_[n].parent) path[depth++] = n;
  int32_t low = 0;
  for (int i = depth - 1; i >= 0; --i) {
    Node& node = nodes_[path[i]];
    if (low < node.low) low = node.low;
    while (low < threshold && !node.known) {
      if (low >= node.value) {
        out->PutBit(1);
        node.known = true;
        break;
      }
      out->PutBit(0);
      ++low;
    }
    if (node.known) low = node.value;
    node.low = low;
    if (low < node.value) return;  // below the threshold; nothing more to say
  }
}

namespace {

// T.800 Table B.4.
void PutPassCount(PacketBitWriter* w, uint32_t passes) {
  if (passes == 1) {
    w->PutBit(0);
  } else if (passes == 2) {
    w->PutBits(0b10, 2);
  } else if (passes <= 5) {
    w->PutBits(0b11, 2);
    w->PutBits(passes - 3, 2);
  } else if (passes <= 36) {
    w->PutBits(0b1111, 4);
    w->PutBits(passes - 6, 5);
  } else {
    w->PutBits(0x1FF, 9);
    w->PutBits(passes - 37, 7);
  }
}

// T.800 B.10.7.1: Lblock 3 plus log2 of the passes, widened by a run of 1s
// (closed by a 0) when the length needs more bits.
void PutLength(PacketBitWriter* w, uint32_t length, uint32_t passes) {
  const int bits = 3 + (std::bit_width(passes) - 1);
  const int needed = std::bit_width(length);
  const int excess = needed > bits ? needed - bits : 0;
  for (int i = 0; i < excess; ++i) w->PutBit(1);
  w->PutBit(0);
  w->PutBits(length, bits + excess);
}

}  // namespace

void WritePacket(const JpxResolution& res, CodedData data, ByteStream* out) {
  PacketBitWriter w(out);
  w.PutBit(1);
  std::vector<int32_t> values;
  for (int s = 0; s < res.subband_count; ++s) {
    const JpxSubband& band = res.subbands[s];
    const size_t count = band.blocks.size();
    TagTree inclusion(band.blocks_across, band.blocks_down);
    TagTree zero_planes(band.blocks_across, band.blocks_down);
    values.resize(count);
    for (size_t i = 0; i < count; ++i) values[i] = band.blocks[i].pass_count ? 0 : INT32_MAX;
    inclusion.SetLeaves(values);
    for (size_t i = 0; i < count; ++i) values[i] = band.max_bitplanes - band.blocks[i].bitplanes;
    zero_planes.SetLeaves(values);
    for (size_t i = 0; i < count; ++i) {
      const JpxCodeBlock& b = band.blocks[i];
      const int32_t leaf = static_cast<int32_t>(i);
      inclusion.Encode(&w, leaf, 1);
      if (!b.pass_count) continue;
      zero_planes.Encode(&w, leaf, TagTree::kNoThreshold);
      PutPassCount(&w, b.pass_count);
      PutLength(&w, static_cast<uint32_t>(b.length), b.pass_count);
    }
  }
  w.Finish();
  for (int s = 0; s < res.subband_count; ++s) {
    for (const JpxCodeBlock& b : res.subbands[s].blocks) {
      if (b.pass_count && b.length)
        out->PutBytes(data.coders[b.coder]->Data() + b.offset, b.length);
    }
  }
}

}  // namespace zendry::jpx
