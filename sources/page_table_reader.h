// What every reader of a paged document shares: the table of its pages'
// sizes and resolutions behind the per-page getters, and the checks a page
// request passes before anything is decoded (a document open, the index in
// range, scale 1). A reader opens its file into that table and decodes one
// page when asked; a page whose size only decoding (or a later read) tells
// is learnt the first time it is asked about.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "sources/document_reader.h"

namespace zendry {

class PageTableReader : public DocumentReader {
 public:
  // Forgets the document open before, then opens `path`: 0 on success;
  // otherwise no document is open and LastError() says why.
  int32_t Open(const std::string& path) final;
  // 0 while no document is open.
  int32_t PageCount() final;
  // As the page's entry gives them; 0 for an index out of range.
  int32_t PageWidth(int32_t index) final;
  int32_t PageHeight(int32_t index) final;
  double ResolutionX(int32_t index) final;
  double ResolutionY(int32_t index) final;
  // The page at scale 1; none with the reason in LastError() when no
  // document is open, the index is out of range, the scale is not 1 or
  // the page cannot be decoded.
  Ref<PageImage> GetPage(int32_t index, double scale) final;
  std::string LastError() const final;

 protected:
  struct Entry {
    int32_t width = 0;
    int32_t height = 0;
    double resolution_x = 0;
    double resolution_y = 0;
    // False when only LearnPage can tell the page's size.
    bool known = true;
  };

  // `kind` names the pages in the reason another scale is refused:
  // "TIFF" gives "TIFF pages are only delivered at scale 1".
  explicit PageTableReader(const char* kind);
  ~PageTableReader() override;

  // Reads `path`'s structure into one entry per page, in place of whatever
  // the reader held of an earlier document; false with the reason in
  // *ErrorOut(), and nothing of the file kept.
  virtual bool OpenDocument(const std::string& path, std::vector<Entry>* pages) = 0;
  // Page `index` of the open document (already checked) at scale 1; none
  // with the reason in *ErrorOut().
  virtual Ref<PageImage> DecodePage(int32_t index) = 0;
  // Completes an entry Open left not known, once: the first time a getter
  // asks about the page. The entry stays as left (0 where unknown) when the
  // page cannot tell; the default leaves it.
  virtual void LearnPage(int32_t index, Entry* entry);

  // A reader's state for the document being opened; none, with the reason
  // in *ErrorOut(), when memory runs out.
  template <class State, class... Args>
  std::unique_ptr<State> MakeState(Args&&... args) {
    std::unique_ptr<State> state(new (std::nothrow) State(std::forward<Args>(args)...));
    if (!state) error_ = "out of memory";
    return state;
  }

  bool IsOpen() const { return open_; }
  // True when a document is open and `index` is one of its pages; false,
  // with the reason in LastError(), otherwise.
  bool CheckPage(int32_t index);
  // Page `index`'s entry, learnt first when Open left it not known, for a
  // reader's own calls that need the page's size; none for an index out of
  // range.
  const Entry* EntryOf(int32_t index);
  // Where a failing call leaves its reason for LastError().
  std::string* ErrorOut() { return &error_; }

 private:
  const char* kind_;
  std::vector<Entry> pages_;
  bool open_ = false;
  std::string error_;
};

}  // namespace zendry
