// Records the conversion hands to the PDF writer.
#pragma once

#include <cstdint>
#include <string>

namespace zendry {

// Object index meaning "no object".
constexpr int32_t kNoObject = -1;

// A rectangle in points, origin at the page's top-left corner, y downward.
struct PdfRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

// A rectangle in points with fractions, the same orientation. Pages and
// placements carry these: a page of pixels at any resolution has a size in
// points that whole numbers cannot hold, and rounding it would resample the
// page and put its layers out of register.
struct PdfBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  constexpr PdfBox() = default;
  constexpr PdfBox(double ax0, double ay0, double ax1, double ay1)
      : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}
  constexpr PdfBox(const PdfRect& r) : x0(r.x0), y0(r.y0), x1(r.x1), y1(r.y1) {}  // NOLINT
  bool Empty() const { return !(x1 > x0) || !(y1 > y0); }
};

// Unset when year, month or day is zero.
struct PdfDate {
  int32_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool IsSet() const { return year != 0 && month != 0 && day != 0; }
};

struct DocumentInfo {
  std::u16string author;
  PdfDate creation_date;
  PdfDate mod_date;
  std::u16string creator, producer, title, subject, keywords;
};

// Catalog options, in the order Open takes them.
struct DocumentOptions {
  int32_t page_layout = 1;
  int32_t page_mode = 0;
  int32_t viewer_flags = 0;  // low 16 bits read
  int32_t open_action_page = 0;
  int32_t open_action_mode = 0;
};

enum BilevelEncoderChoice : int32_t {
  kBilevelCcittG4 = 0,
  kBilevelJbig2Generic = 1,
  kBilevelJbig2Symbols = 2,
  kBilevelJbig2Exact = 3,
};

// The routes whose masks wait in a JBIG2 batch with a shared dictionary.
inline bool IsBatchedBilevel(int32_t choice) {
  return choice == kBilevelJbig2Symbols || choice == kBilevelJbig2Exact;
}

enum ColourEncoderChoice : int32_t {
  kColourJpeg = 0,
  kColourJpx = 1,
};

// How a colour or grey image is coded: by the colour encoder setting; or,
// for an image that is already smooth (a wavelet-decoded layer at its own
// resolution), as irreversible JPEG 2000 at the quality setting, which
// there costs a fraction of JPEG's bytes for the same error; or, for flat
// areas with sharp edges between them, where either may win, both ways,
// keeping the smaller.
enum class ColourRoute { kBySettings, kSmooth, kSmaller };

// The writer's own initial values, and the one place every setting's
// default is written; ConversionDefaults changes only those that differ.
struct EncodingSettings {
  int32_t BilevelEncoder = kBilevelCcittG4;
  double SymbolMatchThreshold = 0.95;
  double SymbolMatchWeight = 0.5;
  int32_t BatchMode = 1;
  int32_t BatchSymbolLimit = 600;
  // Threads that may code a JBIG2 batch at its flush; the bytes are the same for any count.
  int32_t BatchThreads = 1;
  int32_t ColourEncoder = kColourJpx;
  float ColourQuality = 0.35f;
};

// The values every conversion runs with: the writer's own, except that
// masks share symbols exactly and backgrounds are JPEG at a higher quality.
inline EncodingSettings ConversionDefaults() {
  EncodingSettings s;
  s.BilevelEncoder = kBilevelJbig2Exact;
  s.ColourEncoder = kColourJpeg;
  s.ColourQuality = 0.55f;
  return s;
}

}  // namespace zendry
