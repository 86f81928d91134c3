// What a reader's calls give, in the worker's replies and back: each Put
// writes one result, each Get reads it or fails on the reader's first
// fault (and then leaves *out partly filled; the caller drops it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/page_text.h"
#include "sources/document_reader.h"
#include "sources/remote/remote_wire.h"

namespace zendry::remote {

// A page's size and resolution, as the four per-page getters give them.
struct PageGeometry {
  int32_t width = 0;
  int32_t height = 0;
  double dpi_x = 0;
  double dpi_y = 0;
};

// The worker's first reply: how the document's Open went. It starts with
// the format's mark, so a worker of another version is refused.
struct Hello {
  int32_t status = 0;
  int32_t page_count = 0;
  std::string open_warning;
};

void Put(ReplyWriter& w, const Hello& hello);
void Put(ReplyWriter& w, const PageGeometry& geometry);
void Put(ReplyWriter& w, const SourceJpeg& jpeg);
void Put(ReplyWriter& w, const StoredLayers& layers);
void Put(ReplyWriter& w, const PageText& text);
void Put(ReplyWriter& w, const std::vector<PageLink>& links);
void Put(ReplyWriter& w, const DocumentMetadata& metadata);

bool Get(ReplyReader& r, Hello* out);
bool Get(ReplyReader& r, PageGeometry* out);
bool Get(ReplyReader& r, SourceJpeg* out);
bool Get(ReplyReader& r, StoredLayers* out);
bool Get(ReplyReader& r, PageText* out);
bool Get(ReplyReader& r, std::vector<PageLink>* out);
bool Get(ReplyReader& r, DocumentMetadata* out);

}  // namespace zendry::remote
