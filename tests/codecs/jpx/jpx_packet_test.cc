// Packet headers bit by bit, worked out by hand from T.800 B.10: tag
// trees, the empty packet, pass counts, lengths with their Lblock
// widening, and the bit stuffing after 0xFF.
#include "codecs/jpx/detail/jpx_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace zendry::jpx {
namespace {

std::vector<uint8_t> Bytes(const ByteStream& s) {
  return {s.Data(), s.Data() + s.Length()};
}

// Block records for a packet: {bit-planes, passes, length}; bytes i + 1.
struct BlockSpec {
  int bitplanes;
  uint32_t passes;
  uint32_t length;
};

class PacketTest : public testing::Test {
 protected:
  void AddBand(JpxResolution* res, Orientation o, int max_bitplanes, int across, int down,
               const std::vector<BlockSpec>& blocks) {
    JpxSubband& band = res->subbands[res->subband_count++];
    band.orientation = o;
    band.max_bitplanes = max_bitplanes;
    band.blocks_across = across;
    band.blocks_down = down;
    for (const BlockSpec& b : blocks) {
      JpxCodeBlock block;
      block.bitplanes = static_cast<uint8_t>(b.bitplanes);
      block.pass_count = b.passes;
      block.offset = data_->Length();
      block.length = b.length;
      for (uint32_t i = 0; i < b.length; ++i) data_->PutByte(static_cast<uint8_t>(i + 1));
      band.blocks.push_back(block);
    }
  }
  std::vector<uint8_t> Write(const JpxResolution& res) {
    Ref<ByteStream> out = MakeRef<ByteStream>();
    const ByteStream* coders[] = {data_.get()};
    WritePacket(res, {coders}, out.get());
    return Bytes(*out);
  }
  Ref<ByteStream> data_ = MakeRef<ByteStream>();
};

TEST_F(PacketTest, HeadersWorkedByHand) {
  struct Case {
    const char* name;
    int max_bitplanes;
    std::vector<BlockSpec> blocks;
    std::vector<uint8_t> header;
  };
  const Case cases[] = {
      // 1, inclusion 1, zero planes 2 as 001, one pass 0, length 5 as 0 101.
      {"one pass, short length", 9, {{7, 1, 5}}, {0xC9, 0x40}},
      // 1 1 1 (no zero plane), 31 passes 1111 11001: the first byte is FF,
      // so the next carries 7 bits: 1001, then 0 and 100 in 7 bits.
      {"stuffing after FF", 9, {{9, 31, 100}}, {0xFF, 0x4B, 0x20}},
      // 1 1 001, 31 passes, length 255 needs 8 bits of 7: 1 0 11111111.
      // The header's last byte is FF, so a 0 byte follows.
      {"ends in FF", 9, {{7, 31, 255}}, {0xCF, 0xE6, 0xFF, 0x00}},
      // Two passes 10, length in 4 bits: 1 1 1 10 0 0001.
      {"two passes", 9, {{9, 2, 1}}, {0xF0, 0x40}},
      // Five passes 11 10, length in 5 bits.
      {"five passes", 9, {{9, 5, 1}}, {0xFC, 0x08}},
      // 37 passes: nine 1s and 0 in 7 bits; the twelve 1s in front stuff
      // the second byte; the length takes 8 bits.
      {"37 passes", 9, {{9, 37, 1}}, {0xFF, 0x78, 0x00, 0x08}},
      {"no block included", 9, {{0, 0, 0}}, {0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpxResolution res;
    AddBand(&res, kLL, c.max_bitplanes, 1, 1, c.blocks);
    const std::vector<uint8_t> packet = Write(res);
    ASSERT_GE(packet.size(), c.header.size());
    EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + c.header.size()), c.header);
    // The body is the block's bytes, right after the header.
    EXPECT_EQ(packet.size(), c.header.size() + c.blocks[0].length);
  }
}

// A resolution of three bands with nothing included: the leading 1 and
// one 0 per band's inclusion root, however many blocks a band has.
TEST_F(PacketTest, EmptyResolutionIsOneByte) {
  JpxResolution res;
  AddBand(&res, kHL, 10, 3, 2, std::vector<BlockSpec>(6, {5, 0, 0}));
  AddBand(&res, kLH, 10, 3, 2, std::vector<BlockSpec>(6, {0, 0, 0}));
  AddBand(&res, kHH, 11, 3, 2, std::vector<BlockSpec>(6, {4, 0, 0}));
  EXPECT_EQ(Write(res), std::vector<uint8_t>{0x80});
}

// Leaves 1 3 2 / 2 2 1 coded in full, in row order: the root and the
// first level-1 node are learnt with the first leaf (0 1, 1, then the leaf
// 1), the second node with leaf 2.
TEST(TagTreeTest, FullValuesWorkedByHand) {
  TagTree tree(3, 2);
  tree.SetLeaves({1, 3, 2, 2, 2, 1});
  Ref<ByteStream> out = MakeRef<ByteStream>();
  PacketBitWriter w(out.get());
  for (int leaf = 0; leaf < 6; ++leaf) tree.Encode(&w, leaf, TagTree::kNoThreshold);
  w.Finish();
  // 0111 001 101 01 01 1
  EXPECT_EQ(Bytes(*out), (std::vector<uint8_t>{0x73, 0x56}));
}

// Inclusion against threshold 1: an included leaf under an unknown node,
// an excluded one beside it, then one whose parent is already below the
// threshold and so says nothing.
TEST(TagTreeTest, ThresholdStopsAtTheFirstNodeAboveIt) {
  const int32_t kOut = INT32_MAX;
  TagTree tree(4, 1);
  tree.SetLeaves({kOut, 0, kOut, kOut});
  Ref<ByteStream> out = MakeRef<ByteStream>();
  PacketBitWriter w(out.get());
  // leaf 0: root 1, node (0) 1, leaf 0; leaf 1: leaf 1; leaf 2: node (1) 0;
  // leaf 3: nothing. 1 1 0 1 0
  for (int leaf = 0; leaf < 4; ++leaf) tree.Encode(&w, leaf, 1);
  w.Finish();
  EXPECT_EQ(Bytes(*out), std::vector<uint8_t>{0xD0});
}

}  // namespace
}  // namespace zendry::jpx
