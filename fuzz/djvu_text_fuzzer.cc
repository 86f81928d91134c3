// Feeds one input to the DjVu hidden-text decoders: as a TXTa body and as a
// TXTz body (BZZ first), each mapped to words on a page turned a quarter.
// Zone ranges must lie within the text, and every word box on the page.
#include <cstddef>
#include <cstdint>

#include "sources/djvu/djvu_text.h"
#include "sources/djvu/djvu_text_zones.h"

namespace {

void Check(const zendry::TextLayer& layer) {
  for (const zendry::TextZone& zone : layer.zones) {
    if (zone.text_begin > zone.text_end || zone.text_end > layer.text.size()) __builtin_trap();
  }
  const zendry::PageText text = zendry::TextFromZones(layer, {640, 480, 1});
  for (const zendry::PageTextLine& line : text.lines) {
    for (const zendry::PageTextWord& word : line.words) {
      const zendry::PageTextBox& b = word.box;
      if (word.text.empty() || b.x0 < 0 || b.y0 < 0 || b.x1 > 480 || b.y1 > 640 || b.x0 >= b.x1 ||
          b.y0 >= b.y1) {
        __builtin_trap();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(zendry::DecodeTextLayer(data, size));
  Check(zendry::DecodeCompressedTextLayer(data, size));
  return 0;
}
