// A DjVu page's hidden text (out of our own decoding of its zones) and its
// hyperlinks (out of the library's s-expressions). Their coordinates run
// from the bottom-left corner of the page as stored, before the page's
// rotation; what comes out is in pixels of the page as shown, from its
// top-left corner, clamped to the page.
#pragma once

#include <libdjvu/miniexp.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/page_text.h"
#include "sources/djvu/djvu_text_zones.h"

namespace zendry {

struct StoredPageFrame {
  int32_t width = 0;  // as stored, before rotation
  int32_t height = 0;
  int rotation = 0;  // quarter turns counter-clockwise, 0 to 3
};

// Word zones give words, each line's words one line. A zone without
// children, or with character zones, holds its text whole: above the word
// level it gives lines and words cut from that text, their boxes shared out
// by character. Zones nested deeper than any real text are not followed,
// and the words of a page are bounded.
PageText TextFromZones(const TextLayer& layer, const StoredPageFrame& frame);

// `areas`: the page's hyperlinks, (maparea url comment shape ...) each.
// `resolve` turns a "#..." target into a page index, or −1.
std::vector<PageLink> LinksFromMapAreas(const std::vector<miniexp_t>& areas,
                                        const StoredPageFrame& frame,
                                        const std::function<int32_t(const std::string&)>& resolve);

}  // namespace zendry
