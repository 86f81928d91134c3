// Fixtures shared by the bitmap, component and G4 tests: page images made
// from pictures, and the corpus scans read with libtiff.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bilevel/bilevel_bitmap.h"
#include "common/page_image.h"
#include "tests/support/bilevel_tiff.h"

namespace zendry::testing {

// A picture in display order: one byte per pixel, 1 black.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
  uint8_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Rows of '#' (black) and anything else (white).
inline Picture PictureFromArt(const std::vector<std::string>& rows) {
  Picture p;
  p.height = static_cast<int32_t>(rows.size());
  p.width = static_cast<int32_t>(rows[0].size());
  for (const std::string& row : rows) {
    for (char c : row) p.pixels.push_back(c == '#');
  }
  return p;
}

// Stores the picture in a kind-3 page image with the given orientation; the
// black bytes take varied nonzero values and the stride has slack.
inline Ref<PageImage> ImageFromPicture(const Picture& p, int32_t flags) {
  Ref<PageImage> image = MakeRef<PageImage>();
  image->SetKind(kKindBilevel);
  image->SetWidth(p.width);
  image->SetHeight(p.height);
  image->SetStride(p.width + 3);
  image->SetFlags(flags);
  if (!image->Allocate()) return {};
  for (int32_t y = 0; y < p.height; ++y) {
    uint8_t* row = image->Row((flags & kBottomUp) ? p.height - 1 - y : y);
    for (int32_t x = 0; x < p.width; ++x) {
      const int32_t sx = (flags & kRightToLeft) ? p.width - 1 - x : x;
      row[sx] = p.At(x, y) ? static_cast<uint8_t>(1 + (x * 37 + y) % 255) : 0;
    }
    for (int32_t x = p.width; x < p.width + 3; ++x) row[x] = 0xFF;  // slack is not picture
  }
  return image;
}

inline Ref<BiLevelBitmap> BitmapFromPicture(const Picture& p) {
  Ref<BiLevelBitmap> b = BiLevelBitmap::CreateCleared(p.width, p.height);
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) b->SetPixel(x, y, p.At(x, y));
  }
  return b;
}

// True when every pad bit of every row is 0.
inline bool PadBitsClear(const BiLevelBitmap& b) {
  const int32_t used = b.Width() & 7;
  if (used == 0) return true;
  for (int32_t y = 0; y < b.Height(); ++y) {
    if (b.Row(y)[b.Stride() - 1] & (0xFF >> used)) return false;
  }
  return true;
}

// Reads the first page of a 1-bit TIFF into a picture (1 black, whatever
// the photometric interpretation). Empty on failure.
inline Picture ReadBilevelTiff(const std::string& path) {
  Picture p;
  const Ref<PageImage> image = test::ReadBilevelTiff(path);
  if (!image) return p;
  p.width = image->Width();
  p.height = image->Height();
  p.pixels.reserve(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
  for (int32_t y = 0; y < p.height; ++y) {
    p.pixels.insert(p.pixels.end(), image->Row(y), image->Row(y) + p.width);
  }
  return p;
}

inline std::string CorpusPath(const std::string& name) {
  return std::string(ZENDRY_CORPUS_DIR) + "/" + name;
}

// The bi-level scans of the corpus the tests read.
inline const std::vector<std::string>& BilevelScans() {
  static const std::vector<std::string> scans = {
      "scans/leptonica/feyn.tif",       "scans/leptonica/pageseg1.tif",
      "scans/leptonica/scots-frag.tif", "scans/leptonica/shearer.148.tif",
      "scans/leptonica/witten.tif",     "scans/leptonica/table.15.tif",
      "scans/leptonica/minisblack.tif", "scans/leptonica/invertedtext.tif",
  };
  return scans;
}

}  // namespace zendry::testing
