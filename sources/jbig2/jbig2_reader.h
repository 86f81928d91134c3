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

  // Reads the file and its segment headers, decoding nothing; a second
  // Open replaces the first file. Fails when no page can be decoded for a
  // reason the headers tell (damage, missing shared segments, a page
  // beyond the size limits).
  int32_t Open(const std::string& path) override;
  int32_t PageCount() override;
  // From the page information, also for a page that cannot be decoded.
  int32_t PageWidth(int32_t index) override;
  // A striped page whose height the file leaves open is decoded by the
  // first call and kept for GetPage; 0 when it cannot be decoded.
  int32_t PageHeight(int32_t index) override;
  // From the page information segment; 300 when it says 0 (unknown).
  double ResolutionX(int32_t index) override;
  double ResolutionY(int32_t index) override;
  // Kind 3, 1 = black. Each page is decoded once when pages are asked for
  // in order; any other page starts a new run of the decoder at that page.
  // Only scale 1 is offered.
  Ref<PageImage> GetPage(int32_t index, double scale) override;
  std::string LastError() const override;

  struct State;

 private:
  ~Jbig2Reader() override;
  std::unique_ptr<State> state_;
};

}  // namespace zendry
