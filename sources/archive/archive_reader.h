// Reads comic archives (CBZ, CBR: zip, RAR 4 and 5, 7z, tar) through
// libarchive: every image entry is a page, in natural name order, and one
// that cannot be decoded fails alone, naming its entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sources/page_table_reader.h"

namespace zendry {

// Open lists the entries (no page is decoded); it fails on an unreadable,
// encrypted or page-less archive. A page's size and resolution come from
// its header alone, the first time it is asked about; its entry is then
// kept for GetPage, and a header that cannot be read gives 0 (with the
// reason in LastError). GetPage decodes the page and hands it over: asking
// for pages in order reads the archive once, however its entries are
// stored; a page asked for again after another reopens it. A page that
// failed once fails again at once.
class ArchiveReader final : public PageTableReader {
 public:
  ArchiveReader();

  // A JPEG entry's exact bytes when InspectSourceJpeg accepts them; nothing
  // is decoded to pixels. The bytes stay kept for a GetPage that follows.
  bool GetSourceJpeg(int32_t index, SourceJpeg* out) override;
  // One entry per folder holding pages when they sit in more than one
  // (see archive_outline.h); none otherwise.
  Ref<ReaderOutline> Outline() override;
  // The entry name of a page, as stored; empty for an index out of range.
  std::string PageName(int32_t index) const;

  struct State;

 private:
  ~ArchiveReader() override;
  bool OpenDocument(const std::string& path, std::vector<Entry>* pages) override;
  Ref<PageImage> DecodePage(int32_t index) override;
  void LearnPage(int32_t index, Entry* entry) override;

  std::unique_ptr<State> state_;  // while a document is open
};

}  // namespace zendry
