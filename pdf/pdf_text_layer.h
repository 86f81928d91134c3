// The invisible text over a page's images: one text object per page in
// rendering mode 3, each word set at its box in the glyph-less font, its
// width matched by horizontal scaling, a space glyph after each word,
// lines in their reading order. Text space runs in half points, so its
// numbers are whole and short.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/page_text.h"

namespace zendry {

// The characters of a document's text layer, one glyph (CID) each, in the
// order first met; shared by every page, written once with the font.
class TextGlyphs {
 public:
  // The CID of `c`, given one on first use; 0 (.notdef, no text) once the
  // font holds kMaxTextGlyphs glyphs.
  uint16_t Cid(char32_t c);
  // Code point of CID i + 1.
  const std::vector<char32_t>& CodePoints() const { return code_points_; }
  bool Empty() const { return code_points_.empty(); }
  void Clear();

 private:
  std::unordered_map<char32_t, uint16_t> cids_;
  std::vector<char32_t> code_points_;
};

// How page pixels map to the units of the page's content.
struct TextPlacement {
  double units_per_pixel_x = 1;
  double units_per_pixel_y = 1;
  double page_width = 0;   // in units
  double page_height = 0;  // in units; PDF's y runs upward from the bottom
};

// Appends the page's text object to `content`, with font resource `font`;
// false, appending nothing, when the page has no word. A box that leaves
// the page is moved onto it, so every word can be found and selected.
bool AppendTextLayer(const PageText& text, const TextPlacement& at, const std::string& font,
                     TextGlyphs* glyphs, std::string* content);

}  // namespace zendry
