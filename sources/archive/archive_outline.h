// The outline of a comic archive that keeps its pages in more than one
// folder (a volume with a folder per chapter): an entry per folder that
// holds pages, nested as the folders nest, each pointing at the first page
// found in it. Plain functions of the page names, apart from any archive
// library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sources/document_reader.h"

namespace zendry {

// `pages` are the pages' entry names in page order; '/' and '\' separate
// folders, and empty or "." components name none. A folder that holds every
// page (the archive's own wrapper) gets no entry, so an archive whose pages
// all sit in one folder has no outline: none is returned. Entries among
// siblings come in the order of their first pages.
Ref<ReaderOutline> MakeFolderOutline(const std::vector<std::string_view>& pages);

}  // namespace zendry
