// Reads TIFF documents through libtiff: every directory of the main chain is
// one page, decoded on demand. libtiff's messages never reach the terminal;
// the latest one becomes the reason a call failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sources/document_reader.h"

namespace zendry {

class TiffReader final : public DocumentReader {
 public:
  TiffReader();

  // Reads the directory structure only; a second Open replaces the first file.
  int32_t Open(const std::string& path) override;
  int32_t PageCount() override;
  // Sizes and resolutions of the picture as seen, after its Orientation tag.
  int32_t PageWidth(int32_t index) override;
  int32_t PageHeight(int32_t index) override;
  double ResolutionX(int32_t index) override;
  double ResolutionY(int32_t index) override;
  // Bi-level pages give kind 3, 8-bit grey kind 2, 8-bit RGB kind 1 and
  // every other layout kind 0; Orientation 2 to 4 become orientation flags,
  // 5 to 8 are transposed. Only scale 1 is offered.
  Ref<PageImage> GetPage(int32_t index, double scale) override;
  // Pages coded as JPEG (Compression 7) in one strip, one tile, or strips
  // whose frames join without changing a pixel, with Orientation 1 and a
  // colour model PDF readers can be told: grey, RGB, YCbCr or CMYK. The
  // stream is rebuilt whole (the shared tables, the strips, markers that say
  // how libtiff interprets the colours); nothing is decoded but its check.
  bool GetSourceJpeg(int32_t index, SourceJpeg* out) override;
  std::string LastError() const override;

  struct State;

 private:
  ~TiffReader() override;
  std::unique_ptr<State> state_;
};

}  // namespace zendry
