// Each word gets its box's height as its font size and the baseline where
// the font's descent puts the glyph bottoms on the box's lower edge; a
// horizontal scaling makes its advances span the box. Extractors then
// report each word at its box, and the space glyph after it separates it
// from the next; the jump back at the start of the next line ends the line
// for them. Every word moves by Td from where the stream really put the one
// before, so rounding never adds up; Tz and Tf are written only when they
// change. Text space runs in half points, so every position and size is a
// whole number that places its word within a quarter of a point.
#include "pdf/pdf_text_layer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "pdf/pdf_text_font.h"

namespace zendry {
namespace {

// Code points of UTF-16 text; a lone surrogate becomes U+FFFD. Control
// characters are left out: they show nothing, and extractors break the
// word at them (OCR layers carry DEL where a word was hyphenated).
void AppendCodePoints(const std::u16string& text, std::vector<char32_t>* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      out->push_back(0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out->push_back(0xFFFD);
    } else if (c >= 0x20 && (c < 0x7F || c > 0x9F)) {
      out->push_back(c);
    }
  }
}

// A quarter of a point: words land well inside the point extraction
// allows, and numbers keep no more digits than that needs.
constexpr double kTolerance = 0.25;

// The fewest decimals (up to eight) that keep `value` within `tolerance`.
int DecimalsFor(double value, double tolerance) {
  double scale = 1;
  for (int d = 0; d < 8; ++d, scale *= 10) {
    if (std::fabs(std::round(value * scale) / scale - value) <= tolerance) return d;
  }
  return 8;
}

double Rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// PDF's shortest spelling: no trailing zeros, no leading zero before the point.
void AppendNumber(double value, int decimals, std::string* out) {
  char text[48];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) {
    out->append("0");
    return;
  }
  std::string_view v(text, static_cast<size_t>(result.ptr - text));
  if (v.find('.') != std::string_view::npos) {
    while (v.back() == '0') v.remove_suffix(1);
    if (v.back() == '.') v.remove_suffix(1);
  }
  if (v == "-0" || v.empty()) v = "0";
  if (v.starts_with("0.")) v.remove_prefix(1);
  if (v.starts_with("-0.")) {
    out->push_back('-');
    v.remove_prefix(2);
  }
  out->append(v);
}

// The extent [*lo, *hi) ordered and moved onto [0, size), at least `least`
// long where the page has room: rounded to whole steps, a word still lies
// mostly on the page, where extractors look for it.
void OntoPage(double size, double least, double* lo, double* hi) {
  double a = std::min(*lo, *hi), b = std::max(*lo, *hi);
  a = std::clamp(a, 0.0, size);
  b = std::clamp(b, 0.0, size);
  least = std::min(least, size);
  if (b - a < least) {
    a = std::max(0.0, std::min(a, size - least));
    b = a + least;
  }
  *lo = a;
  *hi = b;
}

// A glyph's two-byte code inside a literal string: raw bytes deflate
// better than hex, and only the delimiters and line ends need escapes.
void AppendCode(uint16_t cid, std::string* out) {
  for (const int byte : {cid >> 8, cid & 0xFF}) {
    switch (byte) {
      case '(': out->append("\\("); break;
      case ')': out->append("\\)"); break;
      case '\\': out->append("\\\\"); break;
      case '\r': out->append("\\r"); break;
      case '\n': out->append("\\n"); break;
      default: out->push_back(static_cast<char>(byte));
    }
  }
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
  // The page in pixels, where boxes are moved onto it.
  const double width = at.page_width / at.units_per_pixel_x;
  const double height = at.page_height / at.units_per_pixel_y;
  // Text space in steps of twice the tolerance: a number rounded to whole
  // steps keeps its word within the tolerance, so positions and sizes are
  // whole numbers, and small ones.
  const double unit = 2 * kTolerance;
  const double steps_x = at.units_per_pixel_x / unit, steps_y = at.units_per_pixel_y / unit;
  const double top = at.page_height / unit;
  constexpr double kHalfStep = 0.5;
  // What the stream has set: the size, the scaling, the line's origin.
  double size = 0, x = 0, y = 0;
  double tz = 100;
  for (const PageTextLine& line : text.lines) {
    for (const PageTextWord& word : line.words) {
      points.clear();
      AppendCodePoints(word.text, &points);
      if (points.empty()) continue;
      double x0 = word.box.x0, x1 = word.box.x1, y0 = word.box.y0, y1 = word.box.y1;
      OntoPage(width, std::max(1.0, 2 / steps_x), &x0, &x1);
      OntoPage(height, std::max(1.0, 2 / steps_y), &y0, &y1);
      const double left = x0 * steps_x, w = (x1 - x0) * steps_x;
      // Whole steps: words of nearly one height share one Tf.
      const double h = std::max(1.0, std::round((y1 - y0) * steps_y));
      const double baseline = top - y1 * steps_y + descent * h;
      const double scaling = 100 * w / (static_cast<double>(points.size()) * advance * h);
      // The scaling in force serves while it keeps the word's width. Never
      // rounded to nothing: a word of very many glyphs in a narrow box
      // keeps a scaling above zero.
      if (std::fabs(tz - scaling) * w > kHalfStep * scaling) {
        const int decimals = DecimalsFor(scaling, std::min(kHalfStep / w, 0.5) * scaling);
        AppendNumber(scaling, decimals, &out);
        out.append(" Tz ");
        tz = Rounded(scaling, decimals);
      }
      if (h != size) {
        out.push_back('/');
        out.append(font).push_back(' ');
        AppendNumber(h, 0, &out);
        out.append(" Tf ");
        size = h;
      }
      const double dx = std::round(left - x), dy = std::round(baseline - y);
      AppendNumber(dx, 0, &out);
      out.push_back(' ');
      AppendNumber(dy, 0, &out);
      out.append(" Td (");
      x += dx;
      y += dy;
      for (char32_t c : points) AppendCode(glyphs->Cid(c), &out);
      // After the last word of a line too: a line that continues on the same
      // baseline (a change of style, a second column) must not run into it.
      AppendCode(glyphs->Cid(U' '), &out);
      out.append(")Tj\n");
    }
  }
  if (out.empty()) return false;
  std::string begin = "q ";
  AppendNumber(unit, 2, &begin);
  begin.append(" 0 0 ");
  AppendNumber(unit, 2, &begin);
  begin.append(" 0 0 cm BT 3 Tr\n");
  content->append(begin).append(out).append("ET Q\n");
  return true;
}

}  // namespace zendry
