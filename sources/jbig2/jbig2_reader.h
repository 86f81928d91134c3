// Reads JBIG2 documents through libjbig2dec: files with the JBIG2 file
// header (sequential or random-access organisation) and bare embedded
// streams, whose shared segments are taken from `name.glob` beside
// `name.jb2` when that file exists. libjbig2dec's messages never reach the
// terminal; the first fatal one becomes the reason a call failed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sources/page_table_reader.h"

namespace zendry {

// Open reads the file and its segment headers, decoding nothing; it fails
// when no page can be decoded for a reason the headers tell (damage,
// missing shared segments, a page beyond the size limits). Sizes come from
// the page information, also for a page that cannot be decoded; a striped
// page whose height the file leaves open is decoded by the first question
// about it and kept for GetPage (height 0 when it cannot be decoded).
// Resolutions are the page information's, 300 when it says 0 (unknown).
// Pages are kind 3, 1 = black. Each page is decoded once when pages are
// asked for in order; any other page starts a new run of the decoder at
// that page.
class Jbig2Reader final : public PageTableReader {
 public:
  Jbig2Reader();

  struct State;

 private:
  ~Jbig2Reader() override;
  bool OpenDocument(const std::string& path, std::vector<Entry>* pages) override;
  Ref<PageImage> DecodePage(int32_t index) override;
  void LearnPage(int32_t index, Entry* entry) override;

  std::unique_ptr<State> state_;  // while a document is open
};

}  // namespace zendry
