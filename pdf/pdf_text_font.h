// The font of the invisible text layer: a TrueType program with no
// outlines, written by us byte by byte, and the ToUnicode map that gives
// each of its glyphs back as text. Every glyph is empty and equally wide,
// so the font needs no system font and carries any script: extraction
// reads the ToUnicode map, never the glyphs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zendry {

// Units per em of the font; every glyph advances by kTextGlyphAdvance, its
// ascent and descent are kTextFontAscent and kTextFontDescent (a descent
// below the baseline is negative).
inline constexpr int32_t kTextFontUnits = 1000;
inline constexpr int32_t kTextGlyphAdvance = 500;
inline constexpr int32_t kTextFontAscent = 800;
inline constexpr int32_t kTextFontDescent = -200;
// Glyph 0 is .notdef; the most glyphs a TrueType font holds.
inline constexpr int32_t kMaxTextGlyphs = 65535;

// The sfnt bytes of a font with `glyphs` empty glyphs (1..kMaxTextGlyphs).
std::vector<uint8_t> MakeGlyphlessFontProgram(int32_t glyphs);

// A ToUnicode CMap: glyph (CID) i + 1 gives code point code_points[i].
// Code points that are not Unicode scalar values give U+FFFD.
std::string MakeToUnicodeCMap(const std::vector<char32_t>& code_points);

}  // namespace zendry
