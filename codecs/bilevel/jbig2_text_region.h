// Immediate text regions (T.88 6.4, 7.4.3) over a batch's symbol dictionary:
// each page's instances as strips of symbols, arithmetic-coded, REFCORNER
// top left; with refinement, an instance that differs from its symbol is
// coded as a correction of it (6.4.11), so the region is exact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bilevel/jbig2_symbol_dictionary.h"
#include "codecs/bilevel/page_symbols.h"
#include "common/byte_stream.h"

namespace zendry {

// One placed symbol: top-left (x, y), its size and its dictionary ID. A
// refined record's size is its target's, and the symbol's top-left lies at
// (ref_dx, ref_dy) inside the target (GRREFERENCEDX, GRREFERENCEDY).
struct TextRecord {
  int32_t x = 0, y = 0, w = 0, h = 0;
  int32_t id = 0;
  const BiLevelBitmap* target = nullptr;     // set when refined; the page's pixels
  const BiLevelBitmap* reference = nullptr;  // the symbol's bitmap when refined
  int32_t ref_dx = 0, ref_dy = 0;
};

// SBREFINE and SBRTEMPLATE: with `refine`, the instances of classes the
// classifier codes as refinements are refined with this template (0 or 1).
struct TextRegionOptions {
  bool refine = false;
  int refinement_template = 0;
};

struct TextLine {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // union of the records' boxes
  int32_t band_top = 0, band_bottom = 0;   // the first record's rows, fixed
  std::vector<TextRecord> records;         // increasing x
};

// The strips of one page and the parameters chosen from them.
struct TextRegionLayout {
  std::vector<TextRecord> records;  // decreasing h
  std::vector<TextLine> lines;      // increasing top
  int32_t pitch = 0;                // P
  int32_t spacing = 0;              // D
  int32_t log_strips = 1;           // LOGSBSTRIPS
  int32_t strips = 2;               // SBSTRIPS
  int32_t ds_offset = 0;            // SBDSOFFSET, in [-15, 15]
};

// Builds records, lines and parameters for the page's instances; false,
// with a reason in *error, when an instance's class is not in the dictionary.
bool LayoutTextRegion(const SymbolDictionary& dictionary, const PageSymbols& page,
                      TextRegionLayout* layout, std::string* error = nullptr,
                      const TextRegionOptions& options = {});

// The two text region flag bytes (T.88 7.4.3.1.1) for these parameters.
uint16_t TextRegionFlags(int32_t log_strips, int32_t ds_offset,
                         const TextRegionOptions& options = {});

// Appends segment 3, the page's text region referring to segment 0. False,
// with a reason in *error, when the page has no instance, an instance's
// class is unknown or the stream fails.
bool WriteTextRegion(ByteStream* stream, const SymbolDictionary& dictionary,
                     const PageSymbols& page, std::string* error = nullptr,
                     const TextRegionOptions& options = {});

}  // namespace zendry
