// Reads a plain image file (JPEG, PNG, GIF, BMP; WebP, AVIF, JPEG XL and
// TIFF too, though no extension leads here) as a one-page document. The format is told by the
// bytes; ICO, EMF, WMF and PSD files are refused by their extension.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sources/page_table_reader.h"

namespace zendry {

// Open reads the image's header (a JPEG that can pass unchanged is checked
// whole), so a file that is no image we read, or whose header already
// fails, fails there; damage further in fails GetPage. Nothing is decoded,
// so a caller can refuse a page by its size first. GetPage decodes page 0
// (GIF: its first frame) and hands it over; asking again decodes the file
// again. It fails when the pixels cannot be decoded or disagree with the
// header's size.
class ImageReader final : public PageTableReader {
 public:
  ImageReader();

  // The file's exact bytes when it is a JPEG that InspectSourceJpeg accepts.
  bool GetSourceJpeg(int32_t index, SourceJpeg* out) override;

  struct State;

 private:
  ~ImageReader() override;
  bool OpenDocument(const std::string& path, std::vector<Entry>* pages) override;
  Ref<PageImage> DecodePage(int32_t index) override;

  std::unique_ptr<State> state_;  // while a document is open
};

}  // namespace zendry
