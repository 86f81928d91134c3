// Reads JBIG2 documents through libjbig2dec: files with the JBIG2 file
// header (sequential or random-access organisation) and bare embedded
// streams, whose shared segments are taken from `name.glob` beside
// `name.jb2` when that file exists. libjbig2dec's messages never reach the
// terminal; the first fatal one becomes the reason a call failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sources/document_reader.h"

namespace zendry {

class Jbig2Reader final : public DocumentReader {
 public:
  Jbig2Reader();

  // Reads the file and decodes every page once to learn its size, keeping
  // none; a second Open replaces the first file.
  int32_t Open(const std::string& path) override;
  int32_t PageCount() override;
  int32_t PageWidth(int32_t index) override;
  int32_t PageHeight(int32_t index) override;
  // From the page information segment; 300 when it says 0 (unknown).
  double ResolutionX(int32_t index) override;
  double ResolutionY(int32_t index) override;
  // Kind 3, 1 = black. Pages asked for in order are decoded in one pass;
  // going back starts the decoding again. Only scale 1 is offered.
  Ref<PageImage> GetPage(int32_t index, double scale) override;
  std::string LastError() const override;

  struct State;

 private:
  ~Jbig2Reader() override;
  std::unique_ptr<State> state_;
};

}  // namespace zendry
