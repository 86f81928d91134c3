// Reads PCX pictures (one page) and DCX documents (a table of PCX pages)
// with our own decoder; the file is recognised by its content, not its name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sources/page_table_reader.h"

namespace zendry {

// Open reads the page table and every page's header; it fails when no page
// has a header we can decode. A page whose header was refused has width and
// height 0 (GetPage then gives the reason); resolutions are the header's,
// 300 when it has none or gives a screen size (see PcxInfo). GetPage reads
// and decodes the page's bytes.
class PcxReader final : public PageTableReader {
 public:
  PcxReader();

  struct State;

 private:
  ~PcxReader() override;
  bool OpenDocument(const std::string& path, std::vector<Entry>* pages) override;
  Ref<PageImage> DecodePage(int32_t index) override;

  std::unique_ptr<State> state_;  // while a document is open
};

}  // namespace zendry
