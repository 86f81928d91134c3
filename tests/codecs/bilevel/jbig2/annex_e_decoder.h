// A plain reference decoder for the tests: the MQ decoder of T.88 Annex E
// written from the interval arithmetic (non-inverted code register, as in
// T.800 C.3), with its own copy of Table E.1 in index/MPS/SWITCH form, and a
// generic region decoder that forms each context pixel by pixel from the
// template's pixel list (T.88 6.2.5.3, Figures 3 to 6). Nothing here shares
// code or tables with the encoder under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zendry::testing {

struct DecoderContext {
  uint8_t index = 0;
  uint8_t mps = 0;
};

class AnnexEDecoder {
 public:
  AnnexEDecoder(const uint8_t* data, size_t size) : data_(data), size_(size) {
    c_ = static_cast<uint32_t>(Byte(0)) << 16;
    ByteIn();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
  }

  int Decode(DecoderContext& cx) {
    const Entry& e = kTable[cx.index];
    const uint32_t q = e.qe;
    a_ -= q;
    int d;
    if ((c_ >> 16) < q) {
      // Lower sub-interval: the LPS unless the exchange gave it to the MPS.
      if (a_ < q) {
        d = cx.mps;
        cx.index = e.nmps;
      } else {
        d = 1 - cx.mps;
        if (e.switch_mps) cx.mps = static_cast<uint8_t>(1 - cx.mps);
        cx.index = e.nlps;
      }
      a_ = q;
    } else {
      c_ -= q << 16;
      if (a_ & 0x8000) return cx.mps;
      if (a_ < q) {
        d = 1 - cx.mps;
        if (e.switch_mps) cx.mps = static_cast<uint8_t>(1 - cx.mps);
        cx.index = e.nlps;
      } else {
        d = cx.mps;
        cx.index = e.nmps;
      }
    }
    do {
      if (ct_ == 0) ByteIn();
      a_ <<= 1;
      c_ <<= 1;
      --ct_;
    } while ((a_ & 0x8000) == 0);
    return d;
  }

 private:
  struct Entry {
    uint16_t qe;
    uint8_t nmps, nlps, switch_mps;
  };
  static constexpr Entry kTable[47] = {
      {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
      {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
      {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
      {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
      {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
      {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
      {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
      {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
      {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
      {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
      {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
      {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
  };

  // Past the end the data reads as 0xFF, which a decoder meets as a marker.
  uint32_t Byte(size_t i) const { return i < size_ ? data_[i] : 0xFF; }

  void ByteIn() {
    if (Byte(bp_) == 0xFF) {
      if (Byte(bp_ + 1) > 0x8F) {
        c_ += 0xFF00;
        ct_ = 8;
      } else {
        ++bp_;
        c_ += Byte(bp_) << 9;
        ct_ = 7;
      }
    } else {
      ++bp_;
      c_ += Byte(bp_) << 8;
      ct_ = 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t bp_ = 0;
  uint32_t a_ = 0;
  uint32_t c_ = 0;
  int ct_ = 0;
};

// Decodes a generic region (typical prediction off, nominal AT pixels) of
// width × height pixels; one byte per pixel, 1 black.
inline std::vector<uint8_t> DecodeGenericRegion(const uint8_t* data, size_t size, int width,
                                                int height, int template_id) {
  struct Offset {
    int dx, dy;
  };
  // Pixel lists in the order of T.88 Figures 3 to 6, AT pixels at their
  // nominal places.
  static const std::vector<Offset> kPixels[4] = {
      {{-1, 0},
       {-2, 0},
       {-3, 0},
       {-4, 0},
       {3, -1},
       {2, -1},
       {1, -1},
       {0, -1},
       {-1, -1},
       {-2, -1},
       {-3, -1},
       {2, -2},
       {1, -2},
       {0, -2},
       {-1, -2},
       {-2, -2}},
      {{-1, 0},
       {-2, 0},
       {-3, 0},
       {3, -1},
       {2, -1},
       {1, -1},
       {0, -1},
       {-1, -1},
       {-2, -1},
       {2, -2},
       {1, -2},
       {0, -2},
       {-1, -2}},
      {{-1, 0}, {-2, 0}, {2, -1}, {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {1, -2}, {0, -2}, {-1, -2}},
      {{-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {2, -1}, {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {-3, -1}},
  };
  const std::vector<Offset>& pixels = kPixels[template_id];
  std::vector<DecoderContext> contexts(size_t{1} << pixels.size());
  std::vector<uint8_t> out(static_cast<size_t>(width) * height);
  auto at = [&](int x, int y) -> uint32_t {
    if (x < 0 || y < 0 || x >= width) return 0;
    return out[static_cast<size_t>(y) * width + x];
  };
  AnnexEDecoder decoder(data, size);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t cx = 0;
      for (size_t i = 0; i < pixels.size(); ++i) cx |= at(x + pixels[i].dx, y + pixels[i].dy) << i;
      out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(decoder.Decode(contexts[cx]));
    }
  }
  return out;
}

}  // namespace zendry::testing
