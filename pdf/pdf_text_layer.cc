// Each word gets its own text matrix: its box's height as the font size,
// the baseline where the font's descent puts the glyph bottoms on the box's
// lower edge, and a horizontal scaling that makes its advances span the
// box. Extractors then report each word at its box, and the space glyph
// after it separates it from the next; the jump back at the start of the
// next line ends the line for them.
#include "pdf/pdf_text_layer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "pdf/pdf_text_font.h"

namespace zendry {
namespace {

// Code points of UTF-16 text; a lone surrogate becomes U+FFFD.
void AppendCodePoints(const std::u16string& text, std::vector<char32_t>* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      out->push_back(0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out->push_back(0xFFFD);
    } else {
      out->push_back(c);
    }
  }
}

// Thousandths of a unit place a word far within the point extraction needs,
// at two thirds of the bytes of the writer's usual millionths.
void AppendNumber(double value, std::string* out) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
  if (result.ec != std::errc()) {
    out->append("0");
    return;
  }
  std::string_view v(text, static_cast<size_t>(result.ptr - text));
  while (v.back() == '0') v.remove_suffix(1);
  if (v.back() == '.') v.remove_suffix(1);
  if (v == "-0") v = "0";
  out->append(v);
}

void AppendCid(uint16_t cid, std::string* out) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(cid));
  out->append(hex, 4);
}

}  // namespace

uint16_t TextGlyphs::Cid(char32_t c) {
  if (const auto found = cids_.find(c); found != cids_.end()) return found->second;
  if (code_points_.size() + 1 >= static_cast<size_t>(kMaxTextGlyphs)) return 0;
  code_points_.push_back(c);
  const auto cid = static_cast<uint16_t>(code_points_.size());
  cids_.emplace(c, cid);
  return cid;
}

void TextGlyphs::Clear() {
  cids_.clear();
  code_points_.clear();
}

bool AppendTextLayer(const PageText& text, const TextPlacement& at, const std::string& font,
                     TextGlyphs* glyphs, std::string* content) {
  std::string out;
  std::vector<char32_t> points;
  const double descent = -static_cast<double>(kTextFontDescent) / kTextFontUnits;
  const double advance = static_cast<double>(kTextGlyphAdvance) / kTextFontUnits;
  for (const PageTextLine& line : text.lines) {
    for (const PageTextWord& word : line.words) {
      points.clear();
      AppendCodePoints(word.text, &points);
      if (points.empty()) continue;
      const PageTextBox& b = word.box;
      // A box of no width or height still gets a pixel, so the scaling stays finite.
      const double width = std::max<int64_t>(int64_t{b.x1} - b.x0, 1) * at.units_per_pixel_x;
      const double size = std::max<int64_t>(int64_t{b.y1} - b.y0, 1) * at.units_per_pixel_y;
      const double left = b.x0 * at.units_per_pixel_x;
      const double bottom =
          at.page_height - static_cast<double>(b.y0) * at.units_per_pixel_y - size;
      const double scaling = 100 * width / (static_cast<double>(points.size()) * advance * size);
      AppendNumber(scaling, &out);
      out.append(" Tz ");
      AppendNumber(size, &out);
      out.append(" 0 0 ");
      AppendNumber(size, &out);
      out.append(" ");
      AppendNumber(left, &out);
      out.append(" ");
      AppendNumber(bottom + descent * size, &out);
      out.append(" Tm <");
      for (char32_t c : points) AppendCid(glyphs->Cid(c), &out);
      // After the last word of a line too: a line that continues on the same
      // baseline (a change of style, a second column) must not run into it.
      AppendCid(glyphs->Cid(U' '), &out);
      out.append("> Tj\r\n");
    }
  }
  if (out.empty()) return false;
  content->append("BT\r\n3 Tr\r\n/").append(font).append(" 1 Tf\r\n").append(out).append("ET\r\n");
  return true;
}

}  // namespace zendry
