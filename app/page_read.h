// One page read from its source as the conversion asks for it: its own
// JPEG stream, its stored layers or its image, and why what was not there is
// not. A page whose declared size passes the page limit is not decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/page_source.h"
#include "common/page_image.h"
#include "common/page_text.h"
#include "common/ref_counted.h"

namespace zendry {

struct ReadPage {
  PageInfo info;
  Ref<PageImage> image;  // none when the reader could not give it
  SourceJpeg jpeg;       // the page's own JPEG, read instead of the image when asked for
  StoredLayers layers;   // the page's stored layers, read instead of the image when asked for
  PageText text;         // the page's hidden text, when asked for and it has some
  std::u16string title;  // the page's own title; empty when it has none
  std::vector<PageLink> links;  // the page's hyperlinks
  std::string error;            // the reader's reason, taken when the read failed
  std::string layers_error;     // why stored layers that are there could not be read
  bool refused = false;         // over the page limit: not decoded, `error` says so
};

struct PageReadOptions {
  bool jpegs = false;   // a page the reader has as a JPEG stream to pass on comes as that stream
  bool layers = false;  // a page it stores as layers comes as those layers
  bool text = false;    // a page's hidden text comes with it
  // Pages whose declared width × height passes this are refused; 0: no limit.
  int64_t max_page_pixels = 0;
};

// The most bytes a page of `info` can take while it is read: `result`, the
// reader's estimate of what it gives (PageSource::PageResultBytes), or,
// when it cannot tell, four a pixel, the most any reader gives (a JPEG
// stream passed on is far smaller, but whether there is one is known only
// by asking); and `decoding`, what the reader says its decoding holds
// besides (PageSource::PageDecodingBytes). 0 for a page that is refused.
int64_t PageReadBytes(const PageInfo& info, const PageReadOptions& options, int64_t decoding = 0,
                      int64_t result = 0);

// What `page`, as read, holds: its image, layers or stream.
int64_t ReadPageBytes(const ReadPage& page);

// Reads page `index`, whose info is in page->info already, as `options` say.
void ReadPageContent(PageSource& source, int32_t index, const PageReadOptions& options,
                     ReadPage* page);

}  // namespace zendry
