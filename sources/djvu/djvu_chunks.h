// DjVu files as IFF chunks, read straight from disk: a page's hidden-text
// chunk, through the shared components it includes, and the component
// offsets of a bundled document's directory. Only the chunks asked for are
// read; everything else is passed by its header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zendry {

// Where a component's FORM starts: a whole file (offset 0, an "AT&T" mark
// allowed first) or a place inside a bundle.
struct DjvuPlace {
  std::string path;
  int64_t offset = 0;
};

struct DjvuTextChunk {
  bool compressed = false;  // TXTz (BZZ) rather than TXTa
  std::vector<uint8_t> data;
};

// The component an INCL chunk names; false when the document has none.
using DjvuIncludeResolver = std::function<bool(const std::string& id, DjvuPlace* place)>;

// The first TXTa or TXTz of the page's own chunks, else of the components
// it includes (depth first, 8 levels at most, each component once). A chunk
// cut short by its file's end gives what is there. False when there is
// none: *why is then empty, or says what could not be read.
bool FindTextChunk(const DjvuPlace& page, const DjvuIncludeResolver& resolve, DjvuTextChunk* out,
                   std::string* why);

// The offsets of a bundled document's components in its directory's order;
// false with *why for a file that is no bundle or whose directory is cut
// short.
bool ReadBundleOffsets(const std::string& path, std::vector<int64_t>* offsets, std::string* why);

}  // namespace zendry
