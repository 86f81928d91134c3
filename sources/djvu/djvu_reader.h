// Reads DjVu documents (single page, bundled and indirect) through
// DjVuLibre's ddjvuapi: pages are decoded one at a time on demand and
// rendered at full resolution as the page is seen, its rotation applied;
// a compound page can also give its layers at their stored resolutions.
// The library's messages never reach the terminal; the first error of a
// failing call becomes its reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sources/page_table_reader.h"

namespace zendry {

// Open reads the document's directory only; a page's size is read from its
// information the first time it is asked about. Sizes are after the page's
// rotation, 0 for a page whose data cannot be read (a missing component of
// an indirect document); the resolution is the page's own dpi, 300 when it
// has none, the same along both axes. GetPage gives bitonal pages as kind
// 3, photo and compound pages as kind 1, flags 0.
class DjvuReader final : public PageTableReader {
 public:
  DjvuReader();

  // A compound page's mask (as GetPage gives a bitonal page), its background
  // at the stored background's size (kind 2 when that is grey; none when it
  // is white everywhere), and its text colour: one colour when every text
  // pixel is within 6 of their mean on each channel, otherwise an image at
  // the stored foreground's size (IW44) or in cells of a 150th of an inch (a
  // palette, a JPEG), each pixel the mean of the text pixels it covers when
  // stretched over the page. False for bitonal and photo pages and for
  // layers that cannot be decoded; *out is set only on success.
  bool GetStoredLayers(int32_t index, StoredLayers* out) override;
  // A cursor over a copy of the document's outline, which lives on after
  // the reader; none when the document has none.
  Ref<ReaderOutline> Outline() override;
  // Zones down to words, in the file's order; boxes in the page as shown.
  // Read by our own decoder: a damaged text layer gives what of it is
  // sound, or false with a reason.
  bool GetPageText(int32_t index, PageText* out) override;
  // Rectangles, ovals, polygons and text areas that lead to an address or
  // to a page of this document ("#12", "#name").
  bool GetPageLinks(int32_t index, std::vector<PageLink>* out) override;
  // The title the document's directory gives the page, when it is not
  // merely the page's file name.
  std::u16string PageTitle(int32_t index) override;
  DocumentMetadata Metadata() override;
  // From the page's chunks: its layers as the library keeps them decoded
  // and what its render of them draws whole.
  int64_t PageDecodingBytes(int32_t index, bool layers) override;
  // From the page's chunks: a mask at a byte a pixel, a background and
  // foreground at their stored sizes, a render at three bytes a pixel.
  int64_t PageResultBytes(int32_t index, bool layers) override;

  struct State;

 private:
  ~DjvuReader() override;
  bool OpenDocument(const std::string& path, std::vector<Entry>* pages) override;
  Ref<PageImage> DecodePage(int32_t index) override;
  void LearnPage(int32_t index, Entry* entry) override;
  const Entry* BudgetedEntry(int32_t index);

  std::unique_ptr<State> state_;  // from the first Open on
};

}  // namespace zendry
