// A DjVu page's hidden text and hyperlinks, out of the library's
// s-expressions. Their coordinates run from the bottom-left corner of the
// page as stored, before the page's rotation; what comes out is in pixels
// of the page as shown, from its top-left corner, clamped to the page.
#pragma once

#include <libdjvu/miniexp.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/page_text.h"

namespace zendry {

struct StoredPageFrame {
  int32_t width = 0;  // as stored, before rotation
  int32_t height = 0;
  int rotation = 0;  // quarter turns counter-clockwise, 0 to 3
};

// `text`: (page x0 y0 x1 y1 child...) as ddjvu_document_get_pagetext gives
// it. Zones below a line give words; a zone that holds its text as one
// string above the word level gives lines and words cut from it, their
// boxes shared out by character. Hostile nesting and sizes are bounded.
PageText TextFromExpression(miniexp_t text, const StoredPageFrame& frame);

// `areas`: the page's hyperlinks, (maparea url comment shape ...) each.
// `resolve` turns a "#..." target into a page index, or −1.
std::vector<PageLink> LinksFromMapAreas(const std::vector<miniexp_t>& areas,
                                        const StoredPageFrame& frame,
                                        const std::function<int32_t(const std::string&)>& resolve);

}  // namespace zendry
