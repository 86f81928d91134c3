// Reads TIFF documents through libtiff: every directory of the main chain is
// one page, decoded on demand. Pages asked for in order cost one directory
// read each; only a jump walks the chain. libtiff's messages never reach the
// terminal; the latest one, in our words, becomes the reason a call failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sources/page_table_reader.h"

namespace zendry {

// Open reads the directory structure only. Sizes and resolutions are the
// picture's as seen, after its Orientation tag. Bi-level pages give kind 3;
// grey and RGB pages in strips kind 2 and 1 at any depth; what libtiff
// turns into RGBA (palette, CMYK, YCbCr, alpha, most tiles) kind 0.
// Orientation 2 to 4 become orientation flags, 5 to 8 are transposed.
class TiffReader final : public PageTableReader {
 public:
  // libtiff counts no more directories than this.
  static constexpr int32_t kMaxPages = 1 << 20;

  // Open takes in at most `max_pages` pages (kMaxPages at most).
  explicit TiffReader(int32_t max_pages = kMaxPages);

  // What the last Open could not take in, as one line: pages past the page
  // limit, or a directory chain that breaks off; empty when it read all.
  std::string OpenWarning() const override;
  // Pages coded as JPEG (Compression 7) in one strip, one tile, or strips
  // whose frames join without changing a pixel, with Orientation 1 and a
  // colour model PDF readers can be told: grey, RGB, YCbCr or CMYK. The
  // stream is rebuilt whole (the shared tables, the strips, markers that say
  // how libtiff interprets the colours); nothing is decoded but its check.
  bool GetSourceJpeg(int32_t index, SourceJpeg* out) override;

  struct State;

 private:
  ~TiffReader() override;
  bool OpenDocument(const std::string& path, std::vector<Entry>* pages) override;
  Ref<PageImage> DecodePage(int32_t index) override;

  size_t max_pages_;
  std::unique_ptr<State> state_;  // while a document is open
};

}  // namespace zendry
