// What a document knows about its pages beyond their pixels: the hidden
// text a recogniser left (words with their boxes, in reading order), the
// hyperlinks, page titles and the document's own metadata. Boxes are in
// page pixels of the page as shown, from its top-left corner, right and
// bottom edges exclusive, and lie within the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zendry {

struct PageTextBox {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct PageTextWord {
  std::u16string text;  // never empty, no white space at either end
  PageTextBox box;
};

// Words read in this order; a line end follows the last of them.
struct PageTextLine {
  std::vector<PageTextWord> words;
};

struct PageText {
  std::vector<PageTextLine> lines;
  bool Empty() const { return lines.empty(); }
};

// An area of a page that leads elsewhere: another page of the document
// (page ≥ 0) or an address as the document wrote it (uri, page −1).
struct PageLink {
  PageTextBox box;
  int32_t page = -1;
  std::string uri;
};

struct DocumentMetadata {
  std::u16string title, author, subject, keywords;
};

}  // namespace zendry
