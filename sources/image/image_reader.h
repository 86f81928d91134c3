// Reads a plain image file (JPEG, PNG, GIF, BMP; WebP, AVIF, JPEG XL and
// TIFF too, though no extension leads here) as a one-page document. The format is told by the
// bytes; ICO, EMF, WMF and PSD files are refused by their extension.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sources/document_reader.h"

namespace zendry {

class ImageReader final : public DocumentReader {
 public:
  ImageReader();

  // Reads the image's header (a JPEG that can pass unchanged is checked
  // whole), so a file that is no image we read, or whose header already
  // fails, fails here; damage further in fails GetPage. Nothing is decoded,
  // so a caller can refuse a page by its size first. A second Open replaces
  // the first file.
  int32_t Open(const std::string& path) override;
  // 1 once a file is open, else 0.
  int32_t PageCount() override;
  int32_t PageWidth(int32_t index) override;
  int32_t PageHeight(int32_t index) override;
  double ResolutionX(int32_t index) override;
  double ResolutionY(int32_t index) override;
  // The image of page 0 at scale 1 (GIF: its first frame), decoded now and
  // handed over to the caller; asking again decodes the file again. Fails
  // when the pixels cannot be decoded or disagree with the header's size.
  Ref<PageImage> GetPage(int32_t index, double scale) override;
  // The file's exact bytes when it is a JPEG that InspectSourceJpeg accepts.
  bool GetSourceJpeg(int32_t index, SourceJpeg* out) override;
  std::string LastError() const override;

  struct State;

 private:
  ~ImageReader() override;
  std::unique_ptr<State> state_;
};

}  // namespace zendry
