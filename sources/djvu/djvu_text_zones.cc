// The DjVu text chunk's layout: a 24-bit text
// length, the text, a version byte (1), then the zones depth first, 17 bytes
// each: kind, x, y, width, height and the start of its text (16 bits each,
// offset by 0x8000), its text length and its number of children (24 bits).
// A zone's position and text start are relative: to its previous sibling
// (from that sibling's lower-left corner for pages, paragraphs and lines,
// from its lower-right corner otherwise) or else to its parent's upper-left
// corner. So every zone needs its predecessors as decoded, and a fault ends
// the tree there: the zones before it stand as they are.
//
// The tree is read with an explicit stack, since its depth and its child
// counts are the file's to claim; only the bytes present make zones, so a
// claimed count costs nothing until its zones are there.
#include "sources/djvu/djvu_text_zones.h"

#include <algorithm>

#include "sources/djvu/bzz_decoder.h"

namespace zendry {
namespace {

constexpr size_t kZoneBytes = 17;
// Far beyond the text of any page (a page of 100 000 words needs about
// 2 MB), and the bound on what a few compressed bytes may grow into.
constexpr size_t kMaxDecodedBytes = size_t{16} << 20;
// Coordinates accumulate along a chain of relative zones; kept within this
// they never overflow, and no real page comes near it.
constexpr int64_t kCoordinateLimit = int64_t{1} << 30;

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  uint32_t U8() { return *p_++; }
  uint32_t U16() {
    const uint32_t v = uint32_t{p_[0]} << 8 | p_[1];
    p_ += 2;
    return v;
  }
  uint32_t U24() {
    const uint32_t v = uint32_t{p_[0]} << 16 | uint32_t{p_[1]} << 8 | p_[2];
    p_ += 3;
    return v;
  }
  const uint8_t* Here() const { return p_; }
  void Skip(size_t n) { p_ += n; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

int32_t Coordinate(int64_t v) {
  return static_cast<int32_t>(std::clamp(v, -kCoordinateLimit, kCoordinateLimit));
}

class ZoneReader {
 public:
  ZoneReader(Bytes& in, TextLayer& layer) : in_(in), layer_(layer) {}

  void Read() {
    if (!ReadZone(kNoZone, kNoZone)) return;
    struct Open {
      uint32_t zone;
      uint32_t children_left;
      uint32_t previous;  // the last child read, kNoZone before the first
    };
    std::vector<Open> open{{0, children_[0], kNoZone}};
    while (!open.empty()) {
      Open& top = open.back();
      if (top.children_left == 0) {
        open.pop_back();
        continue;
      }
      --top.children_left;
      const uint32_t parent = top.zone;
      const uint32_t previous = top.previous;
      if (!ReadZone(parent, previous)) return;
      const uint32_t zone = static_cast<uint32_t>(layer_.zones.size() - 1);
      top.previous = zone;  // `top` is not used after the push below
      if (children_[zone] > 0) open.push_back({zone, children_[zone], kNoZone});
    }
  }

 private:
  bool ReadZone(uint32_t parent, uint32_t previous) {
    if (in_.Left() < kZoneBytes) {
      layer_.fault = "the zones end early";
      return false;
    }
    const uint32_t kind = in_.U8();
    if (kind < kZonePage || kind > kZoneCharacter) {
      layer_.fault = "a zone of unknown kind " + std::to_string(kind);
      return false;
    }
    int64_t x = int64_t{in_.U16()} - 0x8000;
    int64_t y = int64_t{in_.U16()} - 0x8000;
    const int64_t width = int64_t{in_.U16()} - 0x8000;
    const int64_t height = int64_t{in_.U16()} - 0x8000;
    int64_t start = int64_t{in_.U16()} - 0x8000;
    const uint32_t length = in_.U24();
    const uint32_t children = in_.U24();
    if (previous != kNoZone) {
      const TextZone& p = layer_.zones[previous];
      if (kind == kZonePage || kind == kZoneParagraph || kind == kZoneLine) {
        x += p.x0;
        y = p.y0 - (y + height);
      } else {
        x += p.x1;
        y += p.y0;
      }
      start += starts_[previous] + lengths_[previous];
    } else if (parent != kNoZone) {
      const TextZone& p = layer_.zones[parent];
      x += p.x0;
      y = p.y1 - (y + height);
      start += starts_[parent];
    }
    TextZone zone;
    zone.kind = static_cast<TextZoneKind>(kind);
    zone.x0 = Coordinate(x);
    zone.y0 = Coordinate(y);
    zone.x1 = Coordinate(x + width);
    zone.y1 = Coordinate(y + height);
    const int64_t text_size = static_cast<int64_t>(layer_.text.size());
    zone.text_begin = static_cast<uint32_t>(std::clamp<int64_t>(start, 0, text_size));
    zone.text_end =
        static_cast<uint32_t>(std::clamp<int64_t>(start + length, zone.text_begin, text_size));
    zone.parent = parent;
    zone.depth = parent == kNoZone ? 1 : layer_.zones[parent].depth + 1;
    layer_.zones.push_back(zone);
    // Relative starts chain through the stored values, sound or not; kept
    // within ±2^40 they cannot overflow.
    starts_.push_back(std::clamp<int64_t>(start, -(int64_t{1} << 40), int64_t{1} << 40));
    lengths_.push_back(length);
    children_.push_back(children);
    return true;
  }

  Bytes& in_;
  TextLayer& layer_;
  std::vector<int64_t> starts_;
  std::vector<uint32_t> lengths_;
  std::vector<uint32_t> children_;
};

}  // namespace

TextLayer DecodeTextLayer(const uint8_t* data, size_t size) {
  TextLayer layer;
  Bytes in(data, size);
  if (in.Left() < 3) {
    layer.fault = size == 0 ? "" : "the text length is cut short";
    return layer;
  }
  const size_t length = in.U24();
  const size_t present = std::min(length, in.Left());
  layer.text.assign(reinterpret_cast<const char*>(in.Here()), present);
  in.Skip(present);
  if (present < length) {
    layer.fault = "the text ends early";
    return layer;
  }
  if (in.Left() == 0) return layer;  // text without zones
  const uint32_t version = in.U8();
  if (version != 1) {
    layer.fault = "text zones of version " + std::to_string(version);
    return layer;
  }
  layer.zones.reserve(in.Left() / kZoneBytes);
  ZoneReader(in, layer).Read();
  return layer;
}

TextLayer DecodeCompressedTextLayer(const uint8_t* data, size_t size) {
  std::string plain, why;
  BzzDecode(data, size, kMaxDecodedBytes, &plain, &why);
  TextLayer layer = DecodeTextLayer(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  // A fault in the compressed data shows as one in the layer, unless all
  // the layer needed came before it.
  if (!why.empty() && (!layer.fault.empty() || plain.empty())) layer.fault = why;
  return layer;
}

}  // namespace zendry
