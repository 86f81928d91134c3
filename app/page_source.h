// A document's pages as the conversion reads them: the reader behind one
// opened document, its answers made safe to use (an index out of range, a
// reader's half-filled result), and another reader of the same document
// for each further thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/page_image.h"
#include "common/page_text.h"
#include "common/ref_counted.h"
#include "sources/document_reader.h"

namespace zendry {

struct PageInfo {
  int32_t width = 0;
  int32_t height = 0;
  double dpi_x = 0;
  double dpi_y = 0;
};

// Pages of one opened reader. A reader serves one thread at a time.
class PageSource final : public RefCounted {
 public:
  // Opens the same document again through a reader of its own; none when it
  // cannot.
  using Opener = std::function<Ref<DocumentReader>()>;

  explicit PageSource(Ref<DocumentReader> reader, Opener opener = nullptr);
  // Another source over the same document, for another thread; none when
  // this one has no opener or the document cannot be opened again.
  Ref<PageSource> OpenAnother() const;
  int32_t PageCount();
  // Leaves *info untouched when index is out of range.
  void GetPageInfo(int32_t index, PageInfo* info);
  // The page at scale 1.0; none when the reader cannot give it.
  Ref<PageImage> GetPageImage(int32_t index);
  // The reader's estimate of what decoding the page holds besides its image
  // (DocumentReader::PageDecodingBytes); 0 out of range.
  int64_t PageDecodingBytes(int32_t index, bool layers);
  // The reader's estimate of what the page's read gives (its layers when
  // `layers` and it stores them, else its image); 0 when it cannot tell or
  // out of range.
  int64_t PageResultBytes(int32_t index, bool layers);
  // The page's own JPEG stream when the reader has one to pass on unchanged.
  bool GetSourceJpeg(int32_t index, SourceJpeg* out);
  // The page's layers as its document stores them, when it has them; on
  // failure *out says only whether they were there but damaged.
  bool GetStoredLayers(int32_t index, StoredLayers* out);
  // The page's hidden text; false, *out empty, when it has none.
  bool GetPageText(int32_t index, PageText* out);
  DocumentMetadata Metadata();
  // The page's hyperlinks; false, *out empty, when it has none.
  bool GetPageLinks(int32_t index, std::vector<PageLink>* out);
  // The page's own title (DjVu page titles); empty when it has none.
  std::u16string PageTitle(int32_t index);
  // The reader's reason for the last failure.
  std::string LastError() const;
  // What reading a page of `page_bytes` holds besides the page itself (a
  // worker process's copy while it hands the page over).
  int64_t HandOverBytes(int64_t page_bytes) const;

 private:
  ~PageSource() override = default;
  Ref<DocumentReader> reader_;
  Opener opener_;
};

}  // namespace zendry
