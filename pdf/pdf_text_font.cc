// The smallest TrueType program PDF readers accept for a CIDFontType2: the
// tables FreeType, poppler, MuPDF and pdf.js look for (head, hhea, maxp,
// OS/2, hmtx, cmap, loca, glyf, name, post), every glyph the same outline
// that encloses nothing. One horizontal metric serves every glyph (hmtx's
// last advance repeats); the glyphs repeat 32 bytes each, which the stream's
// Flate takes to almost nothing. Checksums and the head's adjustment follow
// the OpenType rules so validators agree.
#include "pdf/pdf_text_font.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zendry {
namespace {

constexpr char kFamily[] = "ZendryText";

class Bytes {
 public:
  void U8(uint32_t v) { data.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void I16(int32_t v) { U16(static_cast<uint16_t>(static_cast<int16_t>(v))); }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
  void Tag(const char* t) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(t[i]));
  }
  void Zeros(size_t n) { data.insert(data.end(), n, 0); }
  std::vector<uint8_t> data;
};

uint32_t Checksum(const std::vector<uint8_t>& d) {
  uint32_t sum = 0;
  for (size_t i = 0; i < d.size(); i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < d.size() ? d[i + k] : 0);
    sum += word;
  }
  return sum;
}

std::vector<uint8_t> Head() {
  Bytes b;
  b.U32(0x00010000);  // version
  b.U32(0x00010000);  // fontRevision
  b.U32(0);           // checkSumAdjustment, set once the file is complete
  b.U32(0x5F0F3CF5);  // magic
  b.U16(0x000B);      // flags: baseline and left sidebearing at 0, integer scaling
  b.U16(kTextFontUnits);
  b.Zeros(16);  // created, modified
  b.I16(0);
  b.I16(kTextFontDescent);
  b.I16(kTextGlyphAdvance);
  b.I16(kTextFontAscent);
  b.U16(0);  // macStyle
  b.U16(3);  // lowestRecPPEM
  b.I16(2);  // fontDirectionHint
  b.I16(1);  // indexToLocFormat: long, room for every glyph's outline
  b.I16(0);  // glyphDataFormat
  return b.data;
}

std::vector<uint8_t> Hhea() {
  Bytes b;
  b.U32(0x00010000);
  b.I16(kTextFontAscent);
  b.I16(kTextFontDescent);
  b.I16(0);  // lineGap
  b.U16(kTextGlyphAdvance);
  b.I16(0);  // minLeftSideBearing
  b.I16(0);  // minRightSideBearing
  b.I16(kTextGlyphAdvance);
  b.I16(1);  // caretSlopeRise
  b.I16(0);
  b.I16(0);
  b.Zeros(8);
  b.I16(0);  // metricDataFormat
  b.U16(1);  // numberOfHMetrics
  return b.data;
}

std::vector<uint8_t> Maxp(int32_t glyphs) {
  Bytes b;
  b.U32(0x00010000);
  b.U16(static_cast<uint32_t>(glyphs));
  b.U16(2);  // maxPoints
  b.U16(1);  // maxContours
  b.U16(0);
  b.U16(0);
  b.U16(2);  // maxZones
  b.Zeros(16);
  return b.data;
}

std::vector<uint8_t> Os2() {
  Bytes b;
  b.U16(3);  // version
  b.I16(kTextGlyphAdvance);
  b.U16(400);  // weight
  b.U16(5);    // width: medium
  b.U16(0);    // fsType: installable, embedding unrestricted
  for (int i = 0; i < 10; ++i) b.I16(i % 2 == 0 ? 500 : 0);  // sub- and superscript metrics
  b.I16(50);                                                 // strikeout size
  b.I16(250);                                                // strikeout position
  b.I16(0);                                                  // family class
  b.Zeros(10);                                               // panose
  b.Zeros(16);                                               // unicode ranges
  b.Tag("ZNDR");
  b.U16(0x0040);  // fsSelection: regular
  b.U16(0x0020);  // first char
  b.U16(0xFFFF);  // last char
  b.I16(kTextFontAscent);
  b.I16(kTextFontDescent);
  b.I16(0);
  b.U16(kTextFontAscent);
  b.U16(-kTextFontDescent);
  b.Zeros(8);                  // code page ranges
  b.I16(kTextFontAscent / 2);  // x height
  b.I16(kTextFontAscent);      // cap height
  b.U16(0);
  b.U16(0x0020);
  b.U16(0);
  return b.data;
}

// One format 4 subtable (Windows, Unicode BMP) with only the closing segment:
// no character maps to a glyph, since the PDF addresses glyphs directly.
std::vector<uint8_t> Cmap() {
  Bytes b;
  b.U16(0);
  b.U16(1);
  b.U16(3);
  b.U16(1);
  b.U32(12);
  b.U16(4);
  b.U16(24);  // length
  b.U16(0);   // language
  b.U16(2);   // segCountX2
  b.U16(2);   // searchRange
  b.U16(0);   // entrySelector
  b.U16(0);   // rangeShift
  b.U16(0xFFFF);
  b.U16(0);  // reservedPad
  b.U16(0xFFFF);
  b.I16(1);
  b.U16(0);
  return b.data;
}

std::vector<uint8_t> Name() {
  const std::string family = kFamily;
  const std::array<std::pair<int, std::string>, 4> records = {
      {{1, family}, {2, "Regular"}, {4, family}, {6, family}}};
  Bytes strings;
  Bytes b;
  b.U16(0);
  b.U16(static_cast<uint32_t>(records.size()));
  b.U16(static_cast<uint32_t>(6 + 12 * records.size()));
  for (const auto& [id, text] : records) {
    b.U16(3);
    b.U16(1);
    b.U16(0x0409);
    b.U16(static_cast<uint32_t>(id));
    b.U16(static_cast<uint32_t>(text.size() * 2));
    b.U16(static_cast<uint32_t>(strings.data.size()));
    for (char c : text) strings.U16(static_cast<uint8_t>(c));
  }
  b.data.insert(b.data.end(), strings.data.begin(), strings.data.end());
  return b.data;
}

std::vector<uint8_t> Post() {
  Bytes b;
  b.U32(0x00030000);  // no glyph names
  b.U32(0);           // italic angle
  b.I16(-100);        // underline position
  b.I16(50);
  b.Zeros(20);
  return b.data;
}

}  // namespace

std::vector<uint8_t> MakeGlyphlessFontProgram(int32_t glyphs) {
  glyphs = std::clamp(glyphs, 1, kMaxTextGlyphs);
  Bytes hmtx;
  hmtx.U16(kTextGlyphAdvance);
  hmtx.I16(0);
  hmtx.Zeros(2 * static_cast<size_t>(glyphs - 1));  // left side bearings
  // Every glyph is one contour of two points, a line from the bottom-left
  // to the top-right of the glyph's box: it encloses nothing, so the glyph
  // paints nothing even where it were drawn, but it has the box. MuPDF
  // bounds text by its glyphs' boxes, and drops text whose bounds have no
  // area, such as one line of empty glyphs.
  Bytes glyph;
  glyph.I16(1);  // numberOfContours
  glyph.I16(0);
  glyph.I16(kTextFontDescent);
  glyph.I16(kTextGlyphAdvance);
  glyph.I16(kTextFontAscent);
  glyph.U16(1);    // endPtsOfContours: two points
  glyph.U16(0);    // instructionLength
  glyph.U8(0x01);  // on curve, both coordinates as 16-bit deltas
  glyph.U8(0x01);
  glyph.I16(0);
  glyph.I16(kTextGlyphAdvance);
  glyph.I16(kTextFontDescent);
  glyph.I16(kTextFontAscent - kTextFontDescent);
  Bytes glyf, loca;
  glyf.data.reserve(glyph.data.size() * static_cast<size_t>(glyphs));
  for (int32_t g = 0; g < glyphs; ++g) {
    loca.U32(static_cast<uint32_t>(glyf.data.size()));
    glyf.data.insert(glyf.data.end(), glyph.data.begin(), glyph.data.end());
  }
  loca.U32(static_cast<uint32_t>(glyf.data.size()));

  // Tags in ascending order, as the table directory requires.
  const std::pair<const char*, std::vector<uint8_t>> tables[] = {
      {"OS/2", Os2()},  {"cmap", Cmap()},    {"glyf", glyf.data}, {"head", Head()},
      {"hhea", Hhea()}, {"hmtx", hmtx.data}, {"loca", loca.data}, {"maxp", Maxp(glyphs)},
      {"name", Name()}, {"post", Post()},
  };
  const uint32_t count = std::size(tables);
  Bytes out;
  out.U32(0x00010000);
  out.U16(count);
  out.U16(128);  // searchRange: 8 × 16
  out.U16(3);
  out.U16(count * 16 - 128);
  uint32_t offset = 12 + 16 * count;
  size_t head_offset = 0;
  for (const auto& [tag, data] : tables) {
    out.Tag(tag);
    out.U32(Checksum(data));
    out.U32(offset);
    out.U32(static_cast<uint32_t>(data.size()));
    if (std::string(tag) == "head") head_offset = offset;
    offset += static_cast<uint32_t>((data.size() + 3) & ~size_t{3});
  }
  for (const auto& [tag, data] : tables) {
    out.data.insert(out.data.end(), data.begin(), data.end());
    out.Zeros((4 - data.size() % 4) % 4);
  }
  const uint32_t adjust = 0xB1B0AFBA - Checksum(out.data);
  for (int i = 0; i < 4; ++i)
    out.data[head_offset + 8 + i] = static_cast<uint8_t>(adjust >> (24 - 8 * i));
  return out.data;
}

std::string MakeToUnicodeCMap(const std::vector<char32_t>& code_points) {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  char line[48];
  // At most 100 entries a block, as CMap syntax allows.
  for (size_t start = 0; start < code_points.size(); start += 100) {
    const size_t end = std::min(code_points.size(), start + 100);
    std::snprintf(line, sizeof line, "%zu beginbfchar\n", end - start);
    cmap += line;
    for (size_t i = start; i < end; ++i) {
      char32_t c = code_points[i];
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
      const unsigned cid = static_cast<unsigned>(i + 1);
      if (c >= 0x10000) {
        const char32_t v = c - 0x10000;
        std::snprintf(line, sizeof line, "<%04X> <%04X%04X>\n", cid,
                      static_cast<unsigned>(0xD800 + (v >> 10)),
                      static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
      } else {
        std::snprintf(line, sizeof line, "<%04X> <%04X>\n", cid, static_cast<unsigned>(c));
      }
      cmap += line;
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return cmap;
}

}  // namespace zendry
