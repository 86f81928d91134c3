// Reads comic archives (CBZ, CBR: zip, RAR 4 and 5, 7z, tar) through
// libarchive: every image entry is a page, in natural name order, and one
// that cannot be decoded fails alone, naming its entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sources/document_reader.h"

namespace zendry {

class ArchiveReader final : public DocumentReader {
 public:
  ArchiveReader();

  // Lists the entries (no page is decoded). Fails on an unreadable, encrypted
  // or page-less archive; a second Open replaces the first file.
  int32_t Open(const std::string& path) override;
  int32_t PageCount() override;
  // Sizes and resolutions, from the page's header alone; its entry is then
  // kept for GetPage. 0 (and LastError) when the header cannot be read.
  int32_t PageWidth(int32_t index) override;
  int32_t PageHeight(int32_t index) override;
  double ResolutionX(int32_t index) override;
  double ResolutionY(int32_t index) override;
  // The page at scale 1, decoded now and handed over to the caller. Asking
  // for pages in order reads the archive once, however its entries are
  // stored; a page asked for again after another reopens it. A page that
  // failed once fails again at once.
  Ref<PageImage> GetPage(int32_t index, double scale) override;
  // A JPEG entry's exact bytes when InspectSourceJpeg accepts them; nothing
  // is decoded to pixels. The bytes stay kept for a GetPage that follows.
  bool GetSourceJpeg(int32_t index, SourceJpeg* out) override;
  // One entry per folder holding pages when they sit in more than one
  // (see archive_outline.h); none otherwise.
  Ref<ReaderOutline> Outline() override;
  std::string LastError() const override;
  // The entry name of a page, as stored; empty for an index out of range.
  std::string PageName(int32_t index) const;

  struct State;

 private:
  ~ArchiveReader() override;
  std::unique_ptr<State> state_;
};

}  // namespace zendry
