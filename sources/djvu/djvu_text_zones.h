// The hidden text of a DjVu page as its TXTa and TXTz chunks store it: the
// page's UTF-8 text and a tree of zones (page, column, region, paragraph,
// line, word, character), each a rectangle of the stored page and the range
// of the text it covers. Everything in the chunk is the file's to claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zendry {

enum TextZoneKind : uint8_t {
  kZonePage = 1,
  kZoneColumn,
  kZoneRegion,
  kZoneParagraph,
  kZoneLine,
  kZoneWord,
  kZoneCharacter,
};

inline constexpr uint32_t kNoZone = UINT32_MAX;

struct TextZone {
  TextZoneKind kind = kZonePage;
  // Stored page pixels from the bottom-left corner, x1 and y1 exclusive, as
  // the file gives them: nothing says they lie on the page or are ordered.
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Bytes of the layer's text, always within it.
  uint32_t text_begin = 0, text_end = 0;
  uint32_t parent = kNoZone;  // an earlier zone; kNoZone for the first
  uint32_t depth = 1;         // 1 for the first zone
};

struct TextLayer {
  std::string text;             // as stored: UTF-8 is not checked
  std::vector<TextZone> zones;  // in the file's order, each after its parent
  std::string fault;            // empty when the whole chunk was sound
};

// A TXTa chunk's body. Zones before a fault are kept; ranges outside the
// text are cut to it. Time and memory are linear in `size`.
TextLayer DecodeTextLayer(const uint8_t* data, size_t size);

// A TXTz chunk's body: BZZ, then as DecodeTextLayer. The decompressed text
// is bounded (far above any page's), and what decoded before a fault in the
// compressed data is read as far as it goes.
TextLayer DecodeCompressedTextLayer(const uint8_t* data, size_t size);

}  // namespace zendry
