// Where each component file of an open DjVu document lies, so that our own
// chunk reader can find a page's chunks: the library's directory names the
// components, a bundle's directory chunk gives their offsets, and an
// indirect document keeps them beside its index.
#pragma once

#include <libdjvu/ddjvuapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sources/djvu/djvu_chunks.h"

namespace zendry {

class DjvuComponents {
 public:
  // Reads the directory of `document`, opened from `path` and fully
  // loaded; false with *why when its components cannot be placed.
  bool Load(ddjvu_document_t* document, const std::string& path, std::string* why);
  // The component of page `index`; false when the directory has none.
  bool Page(int32_t index, DjvuPlace* place) const;
  // The component an INCL chunk names; false when there is none.
  bool Included(const std::string& id, DjvuPlace* place) const;

 private:
  struct Entry {
    std::string id;
    int32_t page = -1;
    DjvuPlace place;
  };
  bool Beside(const std::string& id, DjvuPlace* place) const;

  std::string path_;
  bool single_ = false;
  std::vector<Entry> entries_;
};

}  // namespace zendry
