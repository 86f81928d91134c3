// Reads PCX pictures (one page) and DCX documents (a table of PCX pages)
// with our own decoder; the file is recognised by its content, not its name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sources/document_reader.h"

namespace zendry {

class PcxReader final : public DocumentReader {
 public:
  PcxReader();

  // Reads the page table and every page's header; a second Open replaces
  // the first file. Fails when no page has a header we can decode.
  int32_t Open(const std::string& path) override;
  int32_t PageCount() override;
  // 0 for a page whose header was refused (GetPage then gives the reason).
  int32_t PageWidth(int32_t index) override;
  int32_t PageHeight(int32_t index) override;
  // The header's resolution; 300 when it is missing or a screen size (see PcxInfo).
  double ResolutionX(int32_t index) override;
  double ResolutionY(int32_t index) override;
  // Reads and decodes the page's bytes; only scale 1 is offered.
  Ref<PageImage> GetPage(int32_t index, double scale) override;
  std::string LastError() const override;

  struct State;

 private:
  ~PcxReader() override;
  std::unique_ptr<State> state_;
};

}  // namespace zendry
